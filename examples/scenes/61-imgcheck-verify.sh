#!/bin/sh
# imgcheck: verifies a signed firmware image against a CRL file (operation 3),
# then a tampered copy, and compares two generations of a CRL file
# (operation 1). The operation log goes to a private /var/log when mount
# namespaces are available.
set -eu
REPO=$(cd "$(dirname "$0")/../.." && pwd)
W=$DEMO_WORK/imgcheck-verify
. "$REPO/examples/imgcheck_images.sh"
sample_images "$W"
echo "images: signed.img (CMS signature with time stamp over its INI block) and tampered.img (one INI byte changed)"

run() { imgcheck_in "$W" "$DEMO_BIN/imgcheck" "$@"; }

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
