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

WARDEN_FS_ROOT="$ROOT" WARDEN_LOG_FILE="$LOG" STUB_JOURNAL="$DEMO_WORK/warden.journal" IS_RESTART=1 \
    "$DEMO_BIN/warden" &
PID=$!
i=0
until grep -q "Warden starting finished" "$LOG"; do
    i=$((i + 1))
    [ "$i" -lt 500 ] || { echo "warden did not finish starting"; kill -9 "$PID"; exit 1; }
    sleep 0.01
done
echo "applications read from the start-up tree:"
sed -n 's/.* In file=.*\/\(.*\) read ResMgr name=\(.*\) success.\\n$/  \2 (from \1)/p' "$LOG"
grep -o "ResMgr=broken fail" "$LOG" | sed 's/^/  skipped: /'
echo "stale pipe file removed on restart: $([ -e "$ROOT/dev/shm/iam/pipelink/old_warden_pipe" ] && echo no || echo yes)"
grep -o "STAGE [A-Z]*: .*Managers\|Warden starting finished." "$LOG" | sed 's/^/  /'
kill -TERM "$PID"
status=0
wait "$PID" 2>/dev/null || status=$?
grep -o "recieve signal: [0-9]*" "$LOG" | sed "s/^/  /"
echo "after SIGTERM: exit status $status (128+15 = ended by SIGTERM); shutdown calls:"
sed 's/^/  /' "$DEMO_WORK/warden.journal" | grep -v RegisterSendHeartBeat || true
exit 0
