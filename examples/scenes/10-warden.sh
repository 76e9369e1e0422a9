#!/bin/sh
# warden reads the example start-up tree, logs its applications, waits, and
# stops in order on SIGTERM, ending by that signal.
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
ROOT="$DEMO_WORK/warden-root"
LOG="$DEMO_WORK/warden.log"
"$HERE/warden/stage.sh" "$ROOT"
mkdir -p "$ROOT/dev/shm/iam/pipelink"
: > "$ROOT/dev/shm/iam/pipelink/old_warden_pipe"
: > "$LOG"

# A Python process manager: connects to "PROCMGR" once warden opens it,
# reads warden's reports and sends one application-state list back.
printf '%s\n' "connect PROCMGR 1 10000" recv recv recv recv "piece 4 2#devmgr#101#0#0#0#logmgr#102#0#4#1#" |
    WARDEN_FS_ROOT="$ROOT" python3 "$HERE/../platform/pipelink/tools/pipelink_peer.py" > "$DEMO_WORK/pm.out" &
PM=$!

WARDEN_FS_ROOT="$ROOT" WARDEN_LOG_FILE="$LOG" STUB_JOURNAL="$DEMO_WORK/warden.journal" IS_RESTART=1 \
    "$DEMO_BIN/warden" &
PID=$!
# Waits (up to 5 s) until warden's log holds the text.
wait_for_log() {
    i=0
    until grep -q "$1" "$LOG"; do
        i=$((i + 1))
        [ "$i" -lt 500 ] || { echo "$2"; kill -9 "$PID"; exit 1; }
        sleep 0.01
    done
}
wait_for_log "Warden starting finished" "warden did not finish starting"
echo "applications read from the start-up tree:"
sed -n 's/.* In file=.*\/\(.*\) read ResMgr name=\(.*\) success.\\n$/  \2 (from \1)/p' "$LOG"
grep -o "ResMgr=broken fail" "$LOG" | sed 's/^/  skipped: /'
echo "stale pipe file removed on restart: $([ -e "$ROOT/dev/shm/iam/pipelink/old_warden_pipe" ] && echo no || echo yes)"
grep -o "STAGE [A-Z]*: .*Managers\|Warden starting finished." "$LOG" | sed 's/^/  /'
wait "$PM" || true
echo "the process manager received (piece type: text):"
sed -n 's/^request .* type=\([0-9]*\) textlen=[0-9]* text=\(.*\)$/  \1: \2/p' "$DEMO_WORK/pm.out"
wait_for_log "App logmgr pid=102" "the state list did not arrive"
echo "its state list reached warden's callback:"
sed -n 's/.* \(App .* from [A-Z_]*\)\.\\n$/  \1/p' "$LOG"
kill -TERM "$PID"
status=0
wait "$PID" 2>/dev/null || status=$?
grep -o "recieve signal: [0-9]*" "$LOG" | sed "s/^/  /"
echo "after SIGTERM: exit status $status (128+15 = ended by SIGTERM); shutdown calls:"
sed 's/^/  /' "$DEMO_WORK/warden.journal" | grep -v "RegisterSendHeartBeat\|pipelink" || true
exit 0
