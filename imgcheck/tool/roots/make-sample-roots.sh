#!/bin/sh
# Makes the two SAMPLE root certificates that imgcheck embeds by default
# (signature type 0: sha256WithRSAEncryption; type 1: RSASSA-PSS with
# SHA-256, MGF1-SHA-256, salt 32), with fixed validity 2024-2044. A product
# build passes its own roots with -DIMGCHECK_ROOT_PKCS1_DER= and
# -DIMGCHECK_ROOT_PSS_DER=. The keys are kept beside them so that tests can
# sign sample material; they protect nothing.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/ca.cnf" <<'CNF'
[ca]
default_ca = sample
[sample]
database = $ENV::WORK/index.txt
new_certs_dir = $ENV::WORK
serial = $ENV::WORK/serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
organizationName = optional
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[root_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

make_root() { # name, subject, extra signing options...
    name=$1 subject=$2
    shift 2
    : > "$work/index.txt"
    echo 01 > "$work/serial"
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$name.key.pem" 2>/dev/null
    WORK=$work openssl req -new -config "$work/ca.cnf" -key "$name.key.pem" -subj "$subject" -out "$work/$name.csr"
    WORK=$work openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$name.key.pem" \
        -in "$work/$name.csr" -out "$work/$name.pem" -notext -extensions root_ext \
        -startdate 20240101000000Z -enddate 20440101000000Z "$@" 2>/dev/null
    openssl x509 -in "$work/$name.pem" -outform DER -out "$name.der"
}

make_root sample-root-pkcs1 "/O=Sample Signing Org/CN=imgcheck sample root PKCS1"
make_root sample-root-pss "/O=Sample Signing Org/CN=imgcheck sample root PSS" \
    -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256
ls -l sample-root-*.der
