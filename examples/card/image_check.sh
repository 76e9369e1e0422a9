#!/bin/sh
# The upgrade flow's check of a firmware image: imgcheck verifies a sample
# signed image against its CRL file, then refuses a copy with one byte of
# its signed block changed. Prints "what|proof" lines.
#   image_check.sh BIN_DIR WORK_DIR
set -eu
BIN=$1
W=$2
REPO=$(cd "$(dirname "$0")/../.." && pwd)
. "$REPO/examples/imgcheck_images.sh"
sample_images "$W"
run() { imgcheck_in "$W" "$BIN/imgcheck" "$@"; }
status=0
run 3 "$W/p1-crl-t.pem" "$W/signed.img" >/dev/null 2>&1 || status=$?
[ "$status" = 0 ] || { echo "imgcheck refused the signed image|FAILED: exit $status"; exit 1; }
echo "imgcheck verifies the signed image|imgcheck 3 p1-crl-t.pem signed.img: exit 0"
status=0
run 3 "$W/p1-crl-t.pem" "$W/tampered.img" >/dev/null 2>&1 || status=$?
[ "$status" != 0 ] || { echo "imgcheck accepted the tampered image|FAILED: exit 0"; exit 1; }
echo "imgcheck refuses the tampered copy|imgcheck 3 p1-crl-t.pem tampered.img: exit $status (one INI byte changed)"
