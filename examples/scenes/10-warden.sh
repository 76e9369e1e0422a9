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

PM_OUT="$DEMO_WORK/pm.out"
: > "$PM_OUT"
PID=""

# Says why the scene stops, with what warden and the process manager wrote.
fail() {
    echo "$1"
    [ -z "$PID" ] || kill -9 "$PID" 2>/dev/null || true
    kill "$PM" 2>/dev/null || true
    echo "  warden's log (last lines):"
    tail -n 5 "$LOG" | sed 's/^/    /'
    echo "  the process manager's output:"
    sed 's/^/    /' "$PM_OUT"
    exit 1
}
# Waits (up to 20 s) until the file holds the text.
wait_for() {
    deadline=$(($(date +%s) + 20))
    until grep -q "$1" "$2"; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "$3"
        sleep 0.01
    done
}
wait_for_log() {
    wait_for "$1" "$LOG" "$2"
}

# A Python process manager: connects to "PROCMGR" once warden opens it,
# reads warden's reports and sends one application-state list back. warden
# waits only 2 s for it, so it must be up before warden starts.
printf '%s\n' "connect PROCMGR 1 10000" recv recv recv recv "piece 4 2#devmgr#101#0#0#0#logmgr#102#0#4#1#" |
    WARDEN_FS_ROOT="$ROOT" /usr/bin/python3 "$HERE/../platform/pipelink/tools/pipelink_peer.py" > "$PM_OUT" &
PM=$!
wait_for "^ready pid=" "$PM_OUT" "the Python process manager did not start"

WARDEN_FS_ROOT="$ROOT" WARDEN_LOG_FILE="$LOG" STUB_JOURNAL="$DEMO_WORK/warden.journal" IS_RESTART=1 \
    "$DEMO_BIN/warden" &
PID=$!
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
