#!/bin/sh
# Waits until each FILE holds its TEXT (a fixed string), for at most
# AWAIT_SECONDS (default 30) seconds, and gives up at once when one of the
# processes PIDS (a blank-separated list: the stand-ins) has ended. It says
# in one line why it ended, and ends with 0 when every text is there, 1
# when a process has ended, 124 when the time ran out.
#
#   examples/warden/await.sh "PIDS" FILE TEXT [FILE TEXT]...
set -u
if [ $# -lt 3 ] || [ $(($# % 2)) -ne 1 ]; then
    echo 'usage: await.sh "PIDS" FILE TEXT [FILE TEXT]...' >&2
    exit 2
fi
PIDS=$1
shift
LIMIT=${AWAIT_SECONDS:-30}
DEADLINE=$(($(date +%s) + LIMIT))

# The first pair whose text is not in its file yet, as "'TEXT' in FILE".
missing() {
    while [ $# -ge 2 ]; do
        grep -qsF -- "$2" "$1" || {
            echo "'$2' in $1"
            return
        }
        shift 2
    done
}
# A process that has ended but was not reaped yet (a zombie) counts as ended.
alive() {
    state=$(sed -n 's/^.*) \(.\) .*$/\1/p' "/proc/$1/stat" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ]
}

while :; do
    left=$(missing "$@")
    if [ -z "$left" ]; then
        echo "await: every line is there"
        exit 0
    fi
    for pid in $PIDS; do
        if ! alive "$pid"; then
            echo "await: process $pid has ended; no $left"
            exit 1
        fi
    done
    if [ "$(date +%s)" -ge "$DEADLINE" ]; then
        echo "await: $LIMIT s passed; no $left"
        exit 124
    fi
    sleep 0.1
done
