#!/bin/sh
# imgcheck: reads a firmware image's anti-rollback counter (operation 4) and
# extracts the CRL the image carries (operation 0). The operation log goes to
# a private /var/log when mount namespaces are available.
set -eu
REPO=$(cd "$(dirname "$0")/../.." && pwd)
W=$DEMO_WORK/imgcheck
mkdir -p "$W/varlog"
/usr/bin/python3 "$REPO/tests/imgcheck/fixtures/make_image.py" -o "$W/firmware.img" --body-len 0x3000 \
    --crl "$REPO/tests/imgcheck/fixtures/sample-crl.der" --body-counter 0x5a5aa5a5:7
echo "sample image: $(wc -c < "$W/firmware.img") bytes, counter 7 at the body's end, a CRL block at its end"
: > "$W/nvcnt.txt"
: > "$W/image.crl"

run() {
    if unshare -m true 2>/dev/null; then
        unshare -m sh -c 'mount --bind "$1" /var/log && shift && exec "$@"' sh "$W/varlog" "$DEMO_BIN/imgcheck" "$@"
    else
        "$DEMO_BIN/imgcheck" "$@"
    fi
}

run 4 0 "$W/firmware.img" "$W/nvcnt.txt" && echo "op 4 (counter): exit 0, wrote: $(cat "$W/nvcnt.txt")"
run 0 "$W/firmware.img" "$W/image.crl" && echo "op 0 (image CRL): exit 0, wrote $(wc -c < "$W/image.crl") bytes"
openssl crl -inform DER -in "$W/image.crl" -noout -issuer -lastupdate | sed 's/^/    /'
status=0
run 4 1 "$W/firmware.img" "$W/nvcnt.txt" || status=$?
echo "op 4 with image type 1 (no counter at the file's end): exit $status"
if [ -f "$W/varlog/upgradetool/upgrade_crl.log" ]; then
    echo "operation log (last lines):"
    grep -v '^$' "$W/varlog/upgradetool/upgrade_crl.log" | tail -3 | cut -c1-150 | sed 's/^/    /'
fi
exit 0
