#!/bin/sh
# kmsgd copies kernel log records into the device log: run it in the
# foreground for a moment, log a few kernel records and show what arrived.
set -eu
W="$DEMO_WORK/kmsgd"
mkdir -p "$W/ws"
printf 'logWorkspace=%s\nlogAgentFileDir=%s/log\n' "$W/ws" "$W" >"$W/trove.conf"
if ! [ -r /dev/kmsg ] || ! [ -w /dev/kmsg ]; then
    echo "kmsgd: /dev/kmsg is not readable and writable here (needs root); scene skipped"
    exit 0
fi
export KMSGD_CONFIG_PATH="$W/trove.conf" KMSGD_LOG_ROOT="$W/log" TROVE_LOG_FILE="$W/device.log"
export STUB_JOURNAL="$W/journal" TROVE_LOG_LEVEL=1
# No warden runs in this scene: the client library answers kmsgd's readiness itself.
export STUB_RC_IAMResMgrReady=0 STUB_RC_IAMRetrieveService=0 PIPELINK_DIR="$W/pipes/"
"$DEMO_BIN/kmsgd" -n &
pid=$!
i=0
until grep -q "kmsgd process started" "$W/log/troved/trovedlog" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 200 ] || { kill $pid; echo "kmsgd did not start"; exit 1; }
    sleep 0.05
done
tag="demo$$"
for rec in "<14>$tag: link up, 1000 Mbps" "<12>$tag: temperature above threshold" \
           "<13>$tag: firmware loaded" "<11>$tag: DMA timeout on queue 3"; do
    printf '%s\n' "$rec" >/dev/kmsg   # one open per record
done
i=0
while n=$(grep -c "$tag" "$W/device.log" 2>/dev/null || true); [ "${n:-0}" -lt 4 ]; do
    i=$((i + 1)); [ $i -lt 200 ] || break
    sleep 0.05
done
kill -TERM $pid
status=0; wait $pid || status=$?
echo "device log (level module [klogd.c:line][kernel time] text):"
grep "$tag" "$W/device.log" | sed 's/^/  /'
echo "kmsgd exit status: $status; its self-log ends with:"
tail -n 2 "$W/log/troved/trovedlog" | sed 's/^/  /'
echo "  service handed back to warden: $(grep -c IAMRetrieveService "$W/journal") time(s)"
exit 0
