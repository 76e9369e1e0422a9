#!/bin/sh
# foreman: starts the task-scheduling daemon (stand-in library) with its two
# options, shows what it parsed and logged, then stops it over the stand-in's
# control channel; a bad option ends it with status 255 before the start.
set -eu
W="$DEMO_WORK/foreman"
mkdir -p "$W"
export STUB_JOURNAL="$W/journal" TROVE_LOG_FILE="$W/device.log" STUB_CONTROL="$W/control" STUB_WAIT_MS=5000
mkfifo "$STUB_CONTROL"
exec 3<>"$STUB_CONTROL"

echo "\$ foreman --vfId=40 --schedPolicy=1 &"
"$DEMO_BIN/foreman" --vfId=40 --schedPolicy=1 &
pid=$!
# Wait (bounded) until the daemon is started and parked in JoinProcess.
i=0
while ! grep -q "^foreman Start " "$STUB_JOURNAL" 2>/dev/null && [ $i -lt 100 ]; do
    sleep 0.05
    i=$((i + 1))
done
echo "daemon started with: $(grep '^foreman Start ' "$STUB_JOURNAL" | sed 's/^foreman Start //; s/ hdc=.*//')"
echo "sending the shutdown order"
echo shutdown >&3
status=0
wait "$pid" || status=$?
echo "exit status $status; daemon calls:"
grep -E '^foreman (SetLogLevel|Start|JoinProcess|Destroy)' "$STUB_JOURNAL" | sed 's/ hdc=[0-9a-f-]*//; s/^/  /'
echo "device log:"
sed 's/^/  /' "$TROVE_LOG_FILE"

: >"$TROVE_LOG_FILE"
echo "\$ foreman --vfId=64"
status=0
"$DEMO_BIN/foreman" --vfId=64 || status=$?
echo "exit status $status; errors:"
grep '^\[3\]' "$TROVE_LOG_FILE" | sed 's/^/  /'
exec 3>&-
exit 0
