#!/bin/bash
# Whole-process A/B comparisons of imgcheck's operation 3, each pair run
# back to back in alternating order (A B, B A, ...), the ratio taken pair by
# pair and reported as min/median/max:
#   1. imgcheck 3 on the sample image (1 MiB body) against `openssl cms
#      -verify` on the same CMS and INI block with the same root and CRL set.
#      The whole script runs in one private mount namespace with its own
#      /var/log, so each timed command is the bare process on both sides.
#      Note that `openssl cms -verify` does not check the RFC 3161 time-stamp
#      token that imgcheck checks (bench/imgcheck/imgcheck_vs_openssl_bench
#      does).
#   2. imgcheck 3 on a 64 MiB image against the same signature in a 90 KiB
#      image.
# and the peak memory of operation 3 on each image against `imgcheck --help`.
# Usage: bench/imgcheck-vs-openssl.sh [BUILD_DIR] [PAIRS]  (default build/release, 31)
set -eu
# One private mount namespace for the whole run (imgcheck's operation log
# goes to /var/log), made once so that no wrapper is timed with either side.
if [ -z "${IMGCHECK_BENCH_PRIVATE_NS:-}" ]; then
    IMGCHECK_BENCH_PRIVATE_NS=1 exec unshare -m --propagation private "$0" "$@"
fi
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$REPO/build/release}
PAIRS=${2:-31}
BIN=$BUILD/bin/imgcheck
F=$REPO/tests/imgcheck/fixtures/verify
PY=/usr/bin/python3
[ -x "$BIN" ] || { echo "no imgcheck in $BUILD/bin (build it first)" >&2; exit 1; }
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/varlog"
image() { # name body-length
    "$PY" "$REPO/tests/imgcheck/fixtures/make_image.py" -o "$W/$1" --body-len "$2" \
        --cms "$F/p1-sig.der" --ini "$F/content.ini" --crl "$F/p1-crl-t.der"
}
image sample.img 0x100000
image small.img 0x6000
image large.img 0x3fe0000
openssl x509 -inform DER -in "$REPO/imgcheck/tool/roots/sample-root-pkcs1.der" >"$W/trust.pem"
cat "$F/p1-crl-t.pem" >>"$W/trust.pem"
cp "$F/p1-crl-t.pem" "$W/crl.pem"

# A private /var/log keeps the operation log out of the machine's own.
mount --bind "$W/varlog" /var/log
op3() { "$BIN" 3 "$W/crl.pem" "$W/$1"; }
openssl_verify() {
    openssl cms -verify -binary -inform DER -in "$F/p1-sig.der" -content "$F/content.ini" \
        -CAfile "$W/trust.pem" -crl_check_all -purpose any -out /dev/null
}

us_of() { # command...: wall time in microseconds (the shell's own clock: no process)
    start=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=${EPOCHREALTIME/./}
    echo $((end - start))
}

# pairs NAME_A NAME_B "command A" "command B": ratio A/B per pair.
pairs() {
    : >"$W/ratios"
    i=0
    while [ $i -lt "$PAIRS" ]; do
        if [ $((i % 2)) -eq 0 ]; then
            a=$(us_of $3)
            b=$(us_of $4)
        else
            b=$(us_of $4)
            a=$(us_of $3)
        fi
        echo "$a $b" >>"$W/ratios"
        i=$((i + 1))
    done
    awk -v an="$1" -v bn="$2" '{r[NR] = $1 / $2; a[NR] = $1; b[NR] = $2}
        function med(v, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
            if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t } return v[int((n + 1) / 2)] }
        END { n = NR; ma = med(a, n); mb = med(b, n); mr = med(r, n)
              printf "%s / %s over %d interleaved pairs: ratio min %.2f median %.2f max %.2f", an, bn, n, r[1], mr, r[n]
              printf " (medians %d us / %d us)\n", ma, mb }' "$W/ratios"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
pairs "imgcheck 3 (1 MiB image)" "openssl cms -verify" "op3 sample.img" "openssl_verify"
pairs "imgcheck 3 (64 MiB image)" "imgcheck 3 (90 KiB image)" "op3 large.img" "op3 small.img"
if [ -x /usr/bin/time ]; then
    rss() { { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -n 1; }
    help=$(rss "$BIN" --help)
    for img in small.img sample.img large.img; do
        echo "peak RSS: imgcheck 3 on $img ($(($(wc -c <"$W/$img") / 1024)) KiB): $(rss "$BIN" 3 "$W/crl.pem" "$W/$img") KiB; imgcheck --help: $help KiB"
    done
fi
