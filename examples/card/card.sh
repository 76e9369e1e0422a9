#!/bin/sh
# The simulated card: the process-manager stand-in starts warden on the
# sample card's start-up tree, warden boots the card's applications, and a
# scripted day runs on it, one line per step with what proves it.
#
#   examples/card/card.sh BUILD_DIR [--keep]
#
# Everything lives in one private folder (mktemp): the root folder warden
# sees (WARDEN_FS_ROOT), its pipe folders, logs and images. Outside it, only
# the machine's kernel log is written to: as root, the kmsgd step writes one
# test record ("cardPID: link down on port 3") into it. On exit, every
# process started here is stopped and the folder removed. With --keep the
# card stays up after the day until Ctrl-C or SIGTERM, which says what it
# stopped. As another user than root, the steps that need root (kmsgd,
# imgcheck) are left out, and it says so at the start.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
USAGE="usage: card.sh BUILD_DIR [--keep]"
case "$#:${2:-}" in
1: | 2:--keep) ;;
*)
    echo "$USAGE" >&2
    exit 2
    ;;
esac
BUILD=$(cd "$1" && pwd)
KEEP=0
[ "${2:-}" = "--keep" ] && KEEP=1
BIN=$BUILD/bin
PY=/usr/bin/python3
W=$(mktemp -d "${TMPDIR:-/tmp}/card.XXXXXX")
ROOT=$W/root
EVENTS=$W/events
WLOG=$W/warden.log
PM=""
DAEMON_PIDS=""
INTERRUPTED=0
PATH_RES=dp:/res/sample/data

# ---- stopping everything, whatever happened ----------------------------
# The card's programs that are up, by the process manager's records (a start
# not followed by that process's exit) and the daemons started here.
up_list() {
    list=""
    for name in $(sed -n 's/^started \([a-z]*\) pid=.*/\1/p' "$EVENTS" 2>/dev/null); do
        case " $list " in *" $name "*) continue ;; esac
        grep -q "^exited $name pid=$(pid_of "$name") " "$EVENTS" || list="$list $name"
    done
    [ -z "$DAEMON_PIDS" ] || list="$list foreman opdriver flowgate"
    echo "$list" | sed 's/^ //; s/ /, /g'
}
cleanup() {
    status=$?
    trap - EXIT INT TERM
    up=""
    [ "$INTERRUPTED" = 0 ] || up=$(up_list)
    exec 3>&- 2>/dev/null || true
    if [ -n "$PM" ] && kill -0 "$PM" 2>/dev/null; then
        kill -TERM "$PM" 2>/dev/null || true # kills its children, then ends
        wait "$PM" 2>/dev/null || true
    fi
    for pid in $DAEMON_PIDS; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$W"
    [ "$INTERRUPTED" = 0 ] || echo "interrupted: stopped ${up:-nothing (nothing was up)}; removed $W"
    exit "$status"
}
trap cleanup EXIT
trap 'INTERRUPTED=1; exit 130' INT
trap 'INTERRUPTED=1; exit 143' TERM

n=0
# One step: what happened, then its proof.
step() {
    n=$((n + 1))
    printf '%2d. %-44s %s\n' "$n" "$1" "$2"
}
fail() {
    echo "FAILED: $*" >&2
    # What the card's processes did, for finding out why.
    tail -n 30 "$EVENTS" 2>/dev/null | sed 's/^/    events: /' >&2
    tail -n 15 "$WLOG" 2>/dev/null | cut -c1-200 | sed 's/^/    warden: /' >&2
    exit 1
}
note() { printf '    %s\n' "$*"; }
# Waits (up to 10 s) until the file has a line matching the regex.
wait_for() {
    i=0
    until grep -q -- "$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 1000 ] || fail "$3"
        sleep 0.01
    done
}
# Waits until the file has at least $3 lines matching the regex $2.
wait_count() {
    i=0
    until [ "$(grep -c -- "$2" "$1" 2>/dev/null || true)" -ge "$3" ]; do
        i=$((i + 1))
        [ "$i" -lt 1000 ] || fail "$4"
        sleep 0.01
    done
}
last() { grep -- "$2" "$1" | tail -n 1; }
pid_of() { sed -n "s/^started $1 pid=\([0-9]*\)\$/\1/p" "$EVENTS" | tail -n 1; }
pm() { echo "$*" >&3; }
ss_client() {
    WARDEN_FS_ROOT="$ROOT" "$PY" "$REPO/platform/statebroker/tools/ss_client.py" --timeout 5000 "$@" 2>&1 || true
}

# ---- the card's files ----------------------------------------------------
mkdir -p "$ROOT/proc" "$ROOT/dev/shm/iam/pipelink" "$ROOT/dev/shm/iam/pipelink_peer" "$W/kmsgd/ws"
cp -R "$HERE/etc" "$ROOT/"
find "$ROOT/etc" -name '*.yaml' -exec sed -i "s#/etc/kvt/#$ROOT/etc/kvt/#g" {} +
# No "qelmode" on this card's command line: one OS domain, no peer.
echo "console=ttyAMA0 root=/dev/ram0" >"$ROOT/proc/cmdline"
IMGCHECK=1
[ "$(id -u)" = 0 ] || IMGCHECK=0
KMSG=1
if ! [ -r /dev/kmsg ] || ! [ -w /dev/kmsg ]; then
    KMSG=0
    sed -i '/kmsgd.yaml/d' "$ROOT/etc/kvt/base-plat/qelservice/IAM_server_startup.yaml"
fi
printf 'logWorkspace=%s\nlogAgentFileDir=%s\n' "$W/kmsgd/ws" "$W/kmsgd/log" >"$W/kmsgd/trove.conf"
cat >"$W/procmgr.json" <<EOF
{"apps": [
  {"name": "prioritymgr", "cmd": ["$BIN/sample_resmgr", "--system-states"], "boot": true},
  {"name": "kmsgd", "cmd": ["$BIN/kmsgd", "-n"],
   "env": {"KMSGD_CONFIG_PATH": "$W/kmsgd/trove.conf", "KMSGD_LOG_ROOT": "$W/kmsgd/log",
           "TROVE_LOG_FILE": "$W/device.log"}},
  {"name": "samplemgr", "cmd": ["$BIN/sample_resmgr", "--serve", "$PATH_RES"]},
  {"name": "sampleapp", "cmd": ["$BIN/sample_app", "--open", "$PATH_RES"]}
]}
EOF
: >"$EVENTS"
: >"$WLOG"

echo "the sample card in $W"
[ "$KMSG" = 1 ] || echo "    /dev/kmsg is not readable and writable here (needs root): the card runs without kmsgd"
[ "$IMGCHECK" = 1 ] || echo "    not root: imgcheck runs as root only, so its image check is left out"

# ---- the steps -----------------------------------------------------------
# warden's log line: level, type, source, line, text.
said() { last "$WLOG" "$1" | sed 's/^[0-9]* [0-9]* [A-Za-z_]* [0-9]* //; s/\\n$//'; }
line_of() { grep -n -- "$1" "$EVENTS" | head -n 1 | cut -d: -f1; }

power_on() {
    mkfifo "$W/procmgr.in"
    WARDEN_FS_ROOT="$ROOT" WARDEN_LOG_FILE="$WLOG" STUB_JOURNAL="$W/warden.journal" \
        "$PY" "$REPO/platform/procmgr/procmgr.py" --config "$W/procmgr.json" --events "$EVENTS" \
        -- "$BIN/warden" <"$W/procmgr.in" >"$W/procmgr.out" 2>"$W/procmgr.err" &
    PM=$!
    exec 3>"$W/procmgr.in"
    wait_for "$WLOG" "Warden starting finished" "warden did not finish starting"
    wait_for "$EVENTS" "^sampleapp ready rc=0" "sampleapp did not start"
    # The priority application is started on "configuration loaded", before
    # warden's one start request for the others.
    [ "$(line_of "^started prioritymgr")" -lt "$(line_of "^recv type=0 ")" ] ||
        fail "warden asked for the others before prioritymgr ran"
    order=$(sed -n 's/^started \([a-z]*\) pid=.*/\1/p' "$EVENTS" | tr '\n' ' ')
    step "boot in priority order" "started: $order(prioritymgr pid $(pid_of prioritymgr) first, then warden asked: $(sed -n 's/^recv type=0 text=//p' "$EVENTS" | head -n 1))"
    if [ "$KMSG" = 1 ]; then
        wait_for "$WLOG" "Get app kmsgd's ready msg" "warden did not get kmsgd's ready"
        step "kmsgd ready through the client library" "pid $(pid_of kmsgd); warden: \"$(said "Get app kmsgd's ready msg")\""
    fi
}

resources_and_open() {
    wait_for "$EVENTS" "^samplemgr registered $PATH_RES result=0" "samplemgr did not register $PATH_RES"
    wait_for "$EVENTS" "^sampleapp status all 0" "sampleapp did not hear that its resources are ready"
    step "resources ready" "samplemgr registered $PATH_RES; sampleapp heard: all ready (status 0)"
    wait_for "$EVENTS" "^sampleapp opened $PATH_RES result=0" "sampleapp's open was not answered"
    step "sampleapp's open routed and answered" "answer: \"$(last "$EVENTS" "^sampleapp opened" | sed 's/.* answer=//')\""
}

kernel_record() {
    tag="card$$"
    printf '<12>%s: link down on port 3\n' "$tag" >/dev/kmsg
    wait_for "$W/device.log" "$tag" "the kernel record did not reach the device log"
    step "kernel record -> kmsgd -> device log" "$(grep "$tag" "$W/device.log" | head -n 1 | cut -c1-100)"
}

resmgr_restart() {
    old=$(pid_of samplemgr)
    starts=$(grep -c "^started samplemgr pid=" "$EVENTS" || true)
    fails=$(grep -c "^sampleapp status all 1" "$EVENTS" || true)
    opens=$(grep -c "^sampleapp opened $PATH_RES result=0" "$EVENTS" || true)
    pm "kill samplemgr KILL"
    wait_count "$EVENTS" "^started samplemgr pid=" $((starts + 1)) "warden did not restart samplemgr"
    wait_for "$EVENTS" "^samplemgr ready rc=0 pid=$(pid_of samplemgr)" "the new samplemgr was not ready"
    wait_count "$EVENTS" "^sampleapp status all 1" $((fails + 1)) "sampleapp did not hear its resource fail"
    wait_count "$EVENTS" "^sampleapp opened $PATH_RES result=0" $((opens + 1)) "sampleapp did not open $PATH_RES again"
    step "samplemgr killed, restarted by its policy" \
        "pid $old -> $(pid_of samplemgr) (on-failure); sampleapp heard: status 1 (fail), 0 (ready); opened again"
}

state_broker() {
    answer=$(ss_client state 258)
    wait_for "$EVENTS" "^prioritymgr system-state " "prioritymgr did not get the system state"
    step "system state 258 through the state broker" "ss_client: \"$answer\"; prioritymgr got bytes $(last "$EVENTS" "^prioritymgr system-state " | sed 's/.* //') (\"2#\", 258 & 0xff, \"#\")"
    app_old=$(pid_of sampleapp)
    starts=$(grep -c "^started sampleapp pid=" "$EVENTS" || true)
    opens=$(grep -c "^sampleapp opened $PATH_RES result=0" "$EVENTS" || true)
    answer=$(ss_client change --stop sampleapp)
    wait_for "$EVENTS" "^exited sampleapp pid=$app_old " "sampleapp did not stop"
    step "sampleapp stopped through the state broker" "ss_client: \"$answer\"; $(last "$EVENTS" "^exited sampleapp")"
    answer=$(ss_client change --start sampleapp)
    wait_count "$EVENTS" "^started sampleapp pid=" $((starts + 1)) "sampleapp did not start again"
    wait_count "$EVENTS" "^sampleapp opened $PATH_RES result=0" $((opens + 1)) "the new sampleapp did not open $PATH_RES"
    step "sampleapp started through the state broker" \
        "ss_client: \"$answer\"; pid $(pid_of sampleapp), opened $PATH_RES again"
}

image_check() {
    sh "$HERE/image_check.sh" "$BIN" "$W/imgcheck" >"$W/imgcheck.steps" || {
        cat "$W/imgcheck.steps" >&2
        fail "imgcheck's check went wrong"
    }
    while IFS='|' read -r what proof; do step "$what" "$proof"; done <"$W/imgcheck.steps"
}

keep_up() {
    echo
    echo "The card is up; Ctrl-C stops it. To talk to it:"
    echo "  state broker:    WARDEN_FS_ROOT=$ROOT $PY $REPO/platform/statebroker/tools/ss_client.py query"
    echo "                   (also: state N; change --stop A --start B --restart C)"
    echo "  process manager: echo 'kill samplemgr KILL' > $W/procmgr.in   (answers in $W/procmgr.out)"
    echo "  logs:            warden $WLOG"
    echo "                   processes $EVENTS"
    echo "                   stand-in calls $W/warden.journal"
    [ "$KMSG" = 0 ] || echo "                   device log (kmsgd) $W/device.log"
    echo "  daemon events:   echo 'event 34' > $W/launchers/flowgate.ctl   (journals in $W/launchers/)"
    while :; do sleep 1; done
}

power_off() {
    wpid=$(pid_of warden)
    pm "kill warden TERM"
    wait_for "$EVENTS" "^exited warden pid=$wpid" "warden did not stop on SIGTERM"
    step "warden stopped by SIGTERM" "$(last "$EVENTS" "^exited warden") ($(grep -c "recieve signal: 15" "$WLOG") \"recieve signal: 15\" in its log)"
    pids=$(sed -n 's/^started \([a-z]*\) pid=\([0-9]*\)$/\2/p' "$EVENTS" | tr '\n' ' ')
    pm quit
    wait "$PM" 2>/dev/null || true
    PM=""
    left=""
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && left="$left $pid"; done
    [ -z "$left" ] || fail "processes left:$left"
    step "the process manager ended the rest" "no process of the card is left"
}

# ---- the day -------------------------------------------------------------
. "$HERE/launchers.sh"
power_on
start_launchers
resources_and_open
[ "$KMSG" = 0 ] || kernel_record
resmgr_restart
state_broker
[ "$IMGCHECK" = 0 ] || image_check
[ "$KEEP" = 0 ] || keep_up
stop_launchers
power_off
