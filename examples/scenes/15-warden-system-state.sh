#!/bin/sh
# The system-state service drives a running warden: the process-manager
# stand-in starts warden and two resource managers that subscribe to system
# states; the operator's client announces a state and starts an application.
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
SRC=$(cd "$HERE/.." && pwd)
ROOT="$DEMO_WORK/ss-root"
EVENTS="$DEMO_WORK/ss.events"
mkdir -p "$ROOT"
: > "$EVENTS"
RESMGR="$SRC/tests/warden/support/ss_resmgr.py"
cat > "$ROOT/entry.yaml" <<YAML
startup_path_list:
  - $ROOT/apps.yaml
YAML
cat > "$ROOT/apps.yaml" <<YAML
devmgr:
  bin_path: /usr/bin/devmgr
  is_auto_boot: true
  restart: on-failure
netmgr:
  bin_path: /usr/bin/netmgr
  is_auto_boot: true
  restart: on-failure
logmgr:
  bin_path: /usr/bin/logmgr
  is_auto_boot: false
YAML
cat > "$ROOT/procmgr.json" <<JSON
{"apps": [
  {"name": "devmgr", "cmd": ["/usr/bin/python3", "$RESMGR", "--ready", "--subscribe"]},
  {"name": "netmgr", "cmd": ["/usr/bin/python3", "$RESMGR", "--ready", "--subscribe"]},
  {"name": "logmgr", "cmd": ["/usr/bin/python3", "$RESMGR", "--ready"]}]}
JSON
mkfifo "$DEMO_WORK/ss.stdin"
exec 3<>"$DEMO_WORK/ss.stdin"
WARDEN_FS_ROOT="$ROOT" WARDEN_LOG_FILE="$DEMO_WORK/ss-warden.log" IS_RESTART=1 \
    /usr/bin/python3 "$SRC/platform/procmgr/procmgr.py" --config "$ROOT/procmgr.json" --events "$EVENTS" \
    -- "$DEMO_BIN/warden" "$ROOT/entry.yaml" <&3 > /dev/null &
PM=$!
client() {
    WARDEN_FS_ROOT="$ROOT" /usr/bin/python3 "$SRC/platform/statebroker/tools/ss_client.py" "$@" 2>/dev/null
}
i=0
until grep -q "RegAllSystemState req netmgr" "$DEMO_WORK/ss-warden.log" 2>/dev/null &&
    grep -q "RegAllSystemState req devmgr" "$DEMO_WORK/ss-warden.log"; do
    i=$((i + 1))
    [ "$i" -lt 1000 ] || { echo "the resource managers did not subscribe"; kill "$PM"; exit 1; }
    sleep 0.01
done
echo "ss_client query -> $(client query || true)"
echo "ss_client state 258 -> $(client state 258 || true)"
echo "  bytes the subscribers received (\"2\", \"#\", 258 & 0xff, \"#\"):"
sed -n 's/^ss \(.*\) got \(.*\)$/    \1: \2/p' "$EVENTS" | sort
echo "ss_client change --start logmgr -> $(client change --start logmgr || true)"
echo "  the process manager was asked:"
sed -n 's/^recv type=0 text=\(.*logmgr.*\)$/    start request \1/p' "$EVENTS"
grep -o "^started logmgr" "$EVENTS" | sed 's/^/    /'
echo quit >&3
wait "$PM" 2>/dev/null || true
exit 0
