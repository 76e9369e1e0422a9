# The task-scheduling daemon and the worker launchers it hosts, sourced by
# card.sh: foreman runs the daemon library (stand-in), opdriver and flowgate
# wait on the daemon's event client, which reads the daemon's events from a
# control FIFO each; event 32 has opdriver host the queue-schedule module,
# event 30 has flowgate host the AI-CPU scheduler module; "shutdown" ends
# each in order.
L=$W/launchers
LAUNCHER_WAIT_MS=20000
[ "$KEEP" = 1 ] && LAUNCHER_WAIT_MS=3600000 # the stand-ins' longest wait: one hour

# Starts one program with its control FIFO "$L/NAME.ctl" held open on a
# descriptor of this shell, so events wait in the FIFO until it reads them.
launch() {
    name=$1
    shift
    mkfifo "$L/$name.ctl"
    STUB_JOURNAL="$L/$name.journal" STUB_CONTROL="$L/$name.ctl" STUB_WAIT_MS=$LAUNCHER_WAIT_MS \
        TROVE_LOG_FILE="$L/$name.log" LD_LIBRARY_PATH="$BUILD/lib" "$@" >/dev/null 2>&1 &
    eval "${name}_pid=$!"
    DAEMON_PIDS="$DAEMON_PIDS $!"
}

start_launchers() {
    mkdir -p "$L"
    launch foreman "$BIN/foreman" --vfId=40 --schedPolicy=1
    launch opdriver "$BIN/opdriver" --deviceId=0 --pid=4242 --pidSign=card --groupNameNum=1 --groupNameList=grp0 \
        --logLevelInPid=101
    launch flowgate "$BIN/flowgate" --deviceId=0 --pid=4242 --vfId=0 --pidSign=card --qsInitGroupName=qs0 \
        --logLevelInPid=101
    exec 4<>"$L/foreman.ctl" 5<>"$L/opdriver.ctl" 6<>"$L/flowgate.ctl"
    wait_for "$L/foreman.journal" "^foreman Start .* rc=0" "foreman did not start the daemon"
    step "foreman runs the task-scheduling daemon" "pid $foreman_pid: $(grep '^foreman Start ' "$L/foreman.journal" | sed 's/ hdc=[0-9a-f]*//')"
    wait_for "$L/opdriver.journal" "^fmdnotify WaitForShutDown" "opdriver did not reach the daemon's wait"
    wait_for "$L/flowgate.journal" "^fmdnotify FmdWaitForShutdown" "flowgate did not reach the daemon's wait"
    echo "event 32" >&5
    echo "event 30" >&6
    wait_for "$L/opdriver.journal" "^fmdnotify EventDone event=32 rc=0" "opdriver did not host the queue-schedule module"
    wait_for "$L/flowgate.journal" "^fmdnotify EventDone event=30 rc=0" "flowgate did not host the AI-CPU module"
    step "launchers host each other's modules" "event 32 -> opdriver (pid $opdriver_pid) StartQueueScheduleModule; event 30 -> flowgate (pid $flowgate_pid) StartOpdriverModule"
}

stop_launchers() {
    for fd in 5 6 4; do echo shutdown >&"$fd"; done
    codes=""
    for name in opdriver flowgate foreman; do
        eval "pid=\$${name}_pid"
        rc=0
        wait "$pid" || rc=$?
        codes="$codes $name=$rc"
    done
    exec 4>&- 5>&- 6>&-
    DAEMON_PIDS=""
    unloaded=$(cat "$L/opdriver.journal" "$L/flowgate.journal" | grep -c "ModuleUnloaded" || true)
    step "the daemon's shutdown order ends them" "exit codes:$codes; $unloaded modules stopped and unloaded"
}
