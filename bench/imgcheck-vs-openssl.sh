#!/bin/sh
# Times imgcheck's operation 3 on a sample image against `openssl cms -verify`
# on the same CMS and INI block (with the same CRL set), several runs each,
# and prints the medians, their ratio and imgcheck's peak memory.
# Usage: bench/imgcheck-vs-openssl.sh [BUILD_DIR] [RUNS]  (default build/release, 15)
set -eu
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$REPO/build/release}
RUNS=${2:-15}
BIN=$BUILD/bin/imgcheck
F=$REPO/tests/imgcheck/fixtures/verify
[ -x "$BIN" ] || { echo "no imgcheck in $BUILD/bin (build it first)" >&2; exit 1; }
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/varlog"
python3 "$REPO/tests/imgcheck/fixtures/make_image.py" -o "$W/image.img" --body-len 0x100000 \
    --cms "$F/p1-sig.der" --ini "$F/content.ini" --crl "$F/p1-crl-t.der"
openssl x509 -inform DER -in "$REPO/imgcheck/tool/roots/sample-root-pkcs1.der" >"$W/trust.pem"
cat "$F/p1-crl-t.pem" >>"$W/trust.pem"
cp "$F/p1-crl-t.pem" "$W/crl.pem"

# Runs a command RUNS times; prints the median wall time in microseconds.
median_us() {
    i=0
    : >"$W/times"
    while [ $i -lt "$RUNS" ]; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        end=$(date +%s%N)
        echo $(((end - start) / 1000)) >>"$W/times"
        i=$((i + 1))
    done
    sort -n "$W/times" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}

# A private /var/log keeps the operation log out of the machine's own; the
# cost of that wrapper is measured alone and taken off.
in_private_log() {
    unshare -m sh -c 'mount --bind "$1" /var/log && shift && exec "$@"' sh "$W/varlog" "$@"
}
imgcheck_op3() {
    in_private_log "$BIN" 3 "$W/crl.pem" "$W/image.img"
}
openssl_verify() {
    openssl cms -verify -binary -inform DER -in "$F/p1-sig.der" -content "$F/content.ini" -CAfile "$W/trust.pem" \
        -crl_check_all -purpose any -out /dev/null
}

wrapped=$(median_us imgcheck_op3)
wrapper=$(median_us in_private_log true)
ours=$((wrapped - wrapper))
theirs=$(median_us openssl_verify)
echo "image: $(wc -c <"$W/image.img") bytes; runs: $RUNS each"
echo "imgcheck operation 3: median ${ours} us (${wrapped} us less ${wrapper} us of the private-log wrapper)"
echo "openssl cms -verify:  median ${theirs} us"
awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "ratio imgcheck/openssl: %.2f\n", a / b}'
if [ -x /usr/bin/time ]; then
    peak=$( { in_private_log /usr/bin/time -f %M "$BIN" 3 "$W/crl.pem" "$W/image.img" >/dev/null; } 2>&1 | tail -n 1)
    echo "imgcheck peak memory: ${peak} KiB (image $(($(wc -c <"$W/image.img") / 1024)) KiB)"
fi
