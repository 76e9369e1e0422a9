#!/bin/sh
# The upgrade flow's check of a firmware image: imgcheck verifies a sample
# signed image against its CRL file, then refuses a copy with one byte of
# its signed block changed. Prints "what|proof" lines.
#   image_check.sh BIN_DIR WORK_DIR
set -eu
BIN=$1
W=$2
REPO=$(cd "$(dirname "$0")/../.." && pwd)
F=$REPO/tests/imgcheck/fixtures/verify
mkdir -p "$W/varlog"
cp "$F/p1-crl-t.pem" "$W/"
sed 's/version=1.2.3/version=1.2.4/' "$F/content.ini" >"$W/tampered.ini"
/usr/bin/python3 "$REPO/tests/imgcheck/fixtures/make_image.py" -o "$W/signed.img" --body-len 0x3000 \
    --cms "$F/p1-sig.der" --ini "$F/content.ini" --crl "$F/p1-crl-t.der"
/usr/bin/python3 "$REPO/tests/imgcheck/fixtures/make_image.py" -o "$W/tampered.img" --body-len 0x3000 \
    --cms "$F/p1-sig.der" --ini "$W/tampered.ini" --crl "$F/p1-crl-t.der"

# The operation log goes to a private /var/log where mount namespaces allow.
run() {
    if unshare -m true 2>/dev/null; then
        unshare -m sh -c 'mount --bind "$1" /var/log && shift && exec "$@"' sh "$W/varlog" "$BIN/imgcheck" "$@"
    else
        "$BIN/imgcheck" "$@"
    fi
}
status=0
run 3 "$W/p1-crl-t.pem" "$W/signed.img" >/dev/null 2>&1 || status=$?
[ "$status" = 0 ] || { echo "imgcheck refused the signed image|FAILED: exit $status"; exit 1; }
echo "imgcheck verifies the signed image|imgcheck 3 p1-crl-t.pem signed.img: exit 0"
status=0
run 3 "$W/p1-crl-t.pem" "$W/tampered.img" >/dev/null 2>&1 || status=$?
[ "$status" != 0 ] || { echo "imgcheck accepted the tampered image|FAILED: exit 0"; exit 1; }
echo "imgcheck refuses the tampered copy|imgcheck 3 p1-crl-t.pem tampered.img: exit $status (one INI byte changed)"
