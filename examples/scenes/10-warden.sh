#!/bin/sh
# The process-manager stand-in starts warden on the example start-up tree;
# warden boots the applications (test resource managers) in priority order,
# follows their heartbeats, restarts one by policy, and stops in order on
# SIGTERM, ending by that signal.
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
ROOT="$DEMO_WORK/warden-root"
LOG="$DEMO_WORK/warden.log"
EVENTS="$DEMO_WORK/procmgr.events"
JOURNAL="$DEMO_WORK/warden.journal"
"$HERE/warden/stage.sh" "$ROOT"
# The demo runs as whoever runs it: give the applications that user's group.
sed -i "s/^  gid: [0-9][0-9]*\$/  gid: $(id -g)/" "$ROOT"/etc/kvt/base-plat/qelservice/apps/*.yaml
mkdir -p "$ROOT/dev/shm/iam/pipelink"
: > "$ROOT/dev/shm/iam/pipelink/old_warden_pipe"
: > "$LOG"
RM="$DEMO_BIN/test_resmgr"
cat > "$DEMO_WORK/procmgr.json" <<EOF
{"apps": [
  {"name": "devmgr", "cmd": ["$RM"], "boot": true},
  {"name": "netmgr", "cmd": ["$RM", "--subscribe"]},
  {"name": "logmgr", "cmd": ["$RM"], "so": true},
  {"name": "sensormgr", "cmd": ["$RM"]}
]}
EOF

# The stand-in reads commands from a FIFO that this script holds open.
mkfifo "$DEMO_WORK/procmgr.in"
WARDEN_FS_ROOT="$ROOT" WARDEN_LOG_FILE="$LOG" STUB_JOURNAL="$JOURNAL" IS_RESTART=1 PULSECHECK_LOSS_MS=600 \
    /usr/bin/python3 "$HERE/../platform/procmgr/procmgr.py" --config "$DEMO_WORK/procmgr.json" --events "$EVENTS" \
    -- "$DEMO_BIN/warden" < "$DEMO_WORK/procmgr.in" > "$DEMO_WORK/procmgr.out" &
PM=$!
exec 3> "$DEMO_WORK/procmgr.in"

# Says why the scene stops, with what warden and the process manager wrote.
fail() {
    echo "$1"
    echo "  warden's log (last lines):"
    tail -n 5 "$LOG" | sed 's/^/    /'
    echo "  the process manager's events (last lines):"
    tail -n 5 "$EVENTS" 2>/dev/null | sed 's/^/    /'
    echo quit >&3
    exit 1
}
# Waits (up to 20 s) until the file holds the text.
wait_for() {
    deadline=$(($(date +%s) + 20))
    until grep -q "$2" "$1" 2>/dev/null; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "$3"
        sleep 0.01
    done
}
pid_of() { sed -n "s/^started $1 pid=\([0-9]*\)\$/\1/p" "$EVENTS" | tail -n 1; }

wait_for "$LOG" "Warden starting finished" "warden did not finish starting"
echo "applications read from the start-up tree:"
sed -n 's/.* In file=.*\/\(.*\) read ResMgr name=\(.*\) success.\\n$/  \2 (from \1)/p' "$LOG"
grep -o "ResMgr=broken fail" "$LOG" | sed 's/^/  skipped: /'
echo "stale pipe file removed on restart: $([ -e "$ROOT/dev/shm/iam/pipelink/old_warden_pipe" ] && echo no || echo yes)"
echo "boot as the process manager saw it (devmgr is the priority application):"
grep -E "^(recv|started|asking-ready)" "$EVENTS" | sed 's/^/  /'

echo "devmgr stops beating (SIGSTOP), then beats again (SIGCONT):"
DEVMGR=$(pid_of devmgr)
kill -STOP "$DEVMGR"
wait_for "$JOURNAL" "halSensorNodeUpdateState dev=0 handle=[0-9]* state=0" "no heartbeat loss seen"
kill -CONT "$DEVMGR"
wait_for "$JOURNAL" "halSensorNodeUpdateState dev=0 handle=[0-9]* state=2" "no heartbeat recovery seen"
grep "halSensorNode" "$JOURNAL" | sed 's/^/  /'

echo "netmgr (restart: On-Forever) is killed and started again:"
OLD=$(pid_of netmgr)
echo "kill netmgr KILL" >&3
wait_for "$EVENTS" "^ready netmgr pid=[0-9]* rc=0" "netmgr did not come up"
i=0
until [ "$(grep -c '^ready netmgr ' "$EVENTS")" -ge 2 ]; do
    i=$((i + 1)); [ "$i" -lt 2000 ] || fail "netmgr was not restarted"; sleep 0.01
done
echo "  old pid $OLD, new pid $(pid_of netmgr)"
grep -E "^(exited netmgr|recv type=0 text=1#netmgr)" "$EVENTS" | sed 's/^/  /'

WARDEN=$(pid_of warden)
kill -TERM "$WARDEN"
wait_for "$EVENTS" "^exited warden" "warden did not end"
grep -o "recieve signal: [0-9]*" "$LOG" | sed "s/^/  /"
echo "after SIGTERM: $(sed -n 's/^exited warden pid=[0-9]* //p' "$EVENTS") (15 = ended by SIGTERM); shutdown calls:"
sed -n '/DisableAllCheckHeartBeat/,$p' "$JOURNAL" | grep -v "pipelink" | sed 's/^/  /'
echo quit >&3
wait "$PM" || true
exit 0
