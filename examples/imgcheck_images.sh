# Sourced by the examples that run imgcheck on sample firmware images; the
# sourcing script sets REPO (the source tree).

# sample_images W: makes in W, from the test fixtures, signed.img (a CMS
# signature with time stamp over its INI block), tampered.img (one INI byte
# changed), the device CRL file p1-crl-t.pem, its newer generation
# p1-crl-t1.pem, and the folder varlog.
sample_images() {
    fixtures=$REPO/tests/imgcheck/fixtures/verify
    mkdir -p "$1/varlog"
    cp "$fixtures/p1-crl-t.pem" "$fixtures/p1-crl-t1.pem" "$1/"
    sed 's/version=1.2.3/version=1.2.4/' "$fixtures/content.ini" >"$1/tampered.ini"
    for kind in signed tampered; do
        ini=$fixtures/content.ini
        [ $kind = tampered ] && ini=$1/tampered.ini
        /usr/bin/python3 "$REPO/tests/imgcheck/fixtures/make_image.py" -o "$1/$kind.img" --body-len 0x3000 \
            --cms "$fixtures/p1-sig.der" --ini "$ini" --crl "$fixtures/p1-crl-t.der"
    done
}

# imgcheck_in W IMGCHECK ARGS...: runs IMGCHECK with ARGS; its operation log
# goes to W/varlog as a private /var/log where mount namespaces allow.
imgcheck_in() {
    varlog=$1/varlog
    program=$2
    shift 2
    if unshare -m true 2>/dev/null; then
        unshare -m sh -c 'mount --bind "$1" /var/log && shift && exec "$@"' sh "$varlog" "$program" "$@"
    else
        "$program" "$@"
    fi
}
