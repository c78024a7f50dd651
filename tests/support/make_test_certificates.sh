#!/usr/bin/env bash
# Makes throw-away certificates for TLS tests on loopback with the openssl command line tool.
# Usage: tests/support/make_test_certificates.sh DIR
# Writes into DIR (PEM, valid for 2 days; the authorities' keys RSA 2048, the leaves' EC P-256):
#   ca.pem, ca.key                 a test CA, to be trusted by the test
#   server.pem, server.key         leaf for IP 127.0.0.1 and DNS localhost, signed by ca
#   wronghost.pem, wronghost.key   leaf for DNS wrong-host.example only, signed by ca
#   rogue-ca.pem, rogue-ca.key     a second CA that the test never trusts
#   untrusted.pem, untrusted.key   leaf for 127.0.0.1 and localhost, signed by rogue-ca
# A server presents e.g. server.pem + server.key (see scripted_http_server.py --tls).
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"

# The authorities sign with RSA: Wine's crypt32 hands an ECDSA signature's r and s to BCrypt
# without the leading zero bytes that DER leaves off, so that one EC signature in about 128 (r or
# s below 2^248) fails to verify there, and WinINet refuses the chain (12045, an unknown
# authority). An RSA signature always has its key's length.
ca() { # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 \
        -subj "/CN=$2" -keyout "$1.key" -out "$1.pem" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        2>/dev/null
}
leaf() { # name issuer subjectAltName
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=$1" -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

ca ca "Loopback Test CA"
ca rogue-ca "Rogue Test CA"
leaf server ca "IP:127.0.0.1,DNS:localhost"
leaf wronghost ca "DNS:wrong-host.example"
leaf untrusted rogue-ca "IP:127.0.0.1,DNS:localhost"
rm -f ./*.srl
