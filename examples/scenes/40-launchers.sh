#!/bin/sh
# The worker launchers against the platform stand-ins: the stand-in daemon
# (its event client reads orders from a FIFO) has opdriver host the
# queue-schedule module and flowgate the AI-CPU module, then orders each
# shutdown; the journals show each call the launchers made, in order.
set -eu
W="$DEMO_WORK/launchers"
mkdir -p "$W"
export LD_LIBRARY_PATH="$DEMO_LIB" STUB_CONTROL="$W/control" STUB_WAIT_MS=5000

show() {
    # Log lines in plain text, the other stand-in calls as recorded.
    sed -e 's/\\s/ /g' \
        -e 's/^trove Dlog\([A-Za-z]*\)Inner module=[0-9]* level=[0-9] text=\[[^]]*\]\[\([^]]*\)\]\[tid:[0-9]*\]/  log \1 [\2]/' \
        -e 's/^trove Dlog\([A-Za-z]*\)Inner module=[0-9]* level=[0-9] text=/  log \1 /' \
        -e '/^trove /d' -e 's/^\([a-z]\)/  \1/' "$1"
}

mkfifo "$W/control"
exec 3<>"$W/control" # held open: orders wait in the FIFO until the launcher reads them
printf 'event 32\nshutdown\n' >&3
rc=0
STUB_JOURNAL="$W/opdriver.journal" "$DEMO_BIN/opdriver" --deviceId=0 --pid=4242 --pidSign=demo \
    --groupNameNum=1 --groupNameList=grp0 --logLevelInPid=101 || rc=$?
echo "opdriver --deviceId=0 --pid=4242 ...: daemon sent event 32 (host the module), then shutdown; exit $rc"
show "$W/opdriver.journal"

printf 'shutdown\n' >&3
rc=0
STUB_JOURNAL="$W/opforge.journal" "$DEMO_BIN/opforge" --deviceId=0 --pid=4242 --pidSign=demo \
    --custSoPath=/opt/cust/libcust.so --aicpuPid=4300 --groupNameNum=1 --groupNameList=grp0 || rc=$?
echo "opforge --deviceId=0 --pid=4242 ...: exit $rc after the shutdown order; calls made:"
grep -v '^trove' "$W/opforge.journal" | sed 's/^/  /'

printf 'event 30\nshutdown\n' >&3
rc=0
STUB_JOURNAL="$W/flowgate.journal" "$DEMO_BIN/flowgate" --deviceId=0 --pid=4242 --vfId=0 --pidSign=demo \
    --qsInitGroupName=qs0 --logLevelInPid=101 || rc=$?
echo "flowgate --deviceId=0 --pid=4242 ...: daemon sent event 30 (host the AI-CPU module), then shutdown; exit $rc"
grep -v '^trove' "$W/flowgate.journal" | sed 's/^/  /'

# ryco_service joins its cgroup through "sudo"; a stand-in sudo shows the command.
mkdir -p "$W/bin"
printf '#!/bin/sh\necho "sudo $* (in $(pwd))" >> "$STUB_JOURNAL"\n' > "$W/bin/sudo"
chmod +x "$W/bin/sudo"
printf 'shutdown\n' >&3
rc=0
PATH="$W/bin:$PATH" CARDDRV_DEV_NUM=4 STUB_JOURNAL="$W/ryco.journal" \
    "$DEMO_BIN/ryco_service" --deviceId=1 --pid=4242 --x --logLevelInPid=101 || rc=$?
echo "ryco_service --deviceId=1 --pid=4242 --x --logLevelInPid=101: exit $rc after the shutdown order"
show "$W/ryco.journal"
exec 3>&-
exit 0
