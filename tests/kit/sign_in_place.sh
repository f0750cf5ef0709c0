#!/bin/sh
# The kit test's sign command, standing in for a cloud signing client: signs the file in place.
#   sign_in_place.sh good|fail|unsigned <file>
# good signs with the PKCS#12 file KIT_SIGNER_PKCS12 (its password in KIT_SIGNER_PASSWORD),
# fail refuses with exit 3, unsigned exits 0 and leaves the file as it is.
set -eu
mode=$1
file=$2
case "$mode" in
    fail)
        echo "sign_in_place.sh: the signing service refused the request" >&2
        exit 3
        ;;
    unsigned)
        exit 0
        ;;
esac
printf '%s' "$KIT_SIGNER_PASSWORD" | osslsigncode sign -pkcs12 "$KIT_SIGNER_PKCS12" -readpass - \
    -h sha256 -n "Kit sign command" -in "$file" -out "$file.signed" >/dev/null
cmake -E rename "$file.signed" "$file"
