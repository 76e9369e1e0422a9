#!/bin/sh
# imgcheck: verifies a signed firmware image against a CRL file (operation 3),
# then a tampered copy, and compares two generations of a CRL file
# (operation 1). The operation log goes to a private /var/log when mount
# namespaces are available.
set -eu
REPO=$(cd "$(dirname "$0")/../.." && pwd)
F=$REPO/tests/imgcheck/fixtures/verify
W=$DEMO_WORK/imgcheck-verify
mkdir -p "$W/varlog"
cp "$F/p1-crl-t.pem" "$F/p1-crl-t1.pem" "$W/"
sed 's/version=1.2.3/version=1.2.4/' "$F/content.ini" >"$W/tampered.ini"
for kind in signed tampered; do
    ini=$F/content.ini
    [ $kind = tampered ] && ini=$W/tampered.ini
    /usr/bin/python3 "$REPO/tests/imgcheck/fixtures/make_image.py" -o "$W/$kind.img" --body-len 0x3000 \
        --cms "$F/p1-sig.der" --ini "$ini" --crl "$F/p1-crl-t.der"
done
echo "images: signed.img (CMS signature with time stamp over its INI block) and tampered.img (one INI byte changed)"

run() {
    if unshare -m true 2>/dev/null; then
        unshare -m sh -c 'mount --bind "$1" /var/log && shift && exec "$@"' sh "$W/varlog" "$DEMO_BIN/imgcheck" "$@"
    else
        "$DEMO_BIN/imgcheck" "$@"
    fi
}

for kind in signed tampered; do
    status=0
    run 3 "$W/p1-crl-t.pem" "$W/$kind.img" || status=$?
    echo "op 3 (verify $kind.img with the CRL file): exit $status"
done
status=0
run 1 "$W/p1-crl-t1.pem" "$W/p1-crl-t.pem" || status=$?
echo "op 1 (update CRL of 2025-02-01 against device CRL of 2025-01-01): exit $status (1: the update is newer)"
status=0
run 2 "$W/p1-crl-t.pem" || status=$?
echo "op 2 (check the device CRL file): exit $status"
exit 0
