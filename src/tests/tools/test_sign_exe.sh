#!/usr/bin/env bash
# Checks scripts/sign-exe.sh: a throw-away self-signed code-signing
# certificate made here signs a copy of the program (PEM pair and PKCS#12),
# `osslsigncode verify` accepts it with that certificate as its root, and a
# copy with one byte changed, or a program signed by another certificate,
# does not verify.
#   test_sign_exe.sh EXE
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
exe=${1:?usage: test_sign_exe.sh EXE}
work=$(mktemp -d -t corvalt-sign-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

make_cert() {  # make_cert NAME: NAME.key NAME.pem, self-signed, for code signing
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1 (test only)" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
}
make_cert signer
make_cert stranger
printf 'secret\n' >"$work/pass"
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -passout pass:secret \
  -out "$work/signer.p12" 2>/dev/null

verifies() {  # verifies EXE CA
  osslsigncode verify -in "$1" -CAfile "$2" >"$work/verify.log" 2>&1
}

cp "$exe" "$work/pem.exe"
bash "$root/scripts/sign-exe.sh" --cert "$work/signer.pem" --key "$work/signer.key" "$work/pem.exe" >/dev/null
verifies "$work/pem.exe" "$work/signer.pem" || { cat "$work/verify.log"; fail "signed with the PEM pair, does not verify"; }
grep -q "Signature verification: ok" "$work/verify.log" || fail "no 'Signature verification: ok'"
[ "$(stat -c %s "$work/pem.exe")" -gt "$(stat -c %s "$exe")" ] || fail "signed program is not larger"

bash "$root/scripts/sign-exe.sh" --pkcs12 "$work/signer.p12" --pass-file "$work/pass" --out "$work/p12.exe" "$exe" \
  >/dev/null
verifies "$work/p12.exe" "$work/signer.pem" || { cat "$work/verify.log"; fail "signed with PKCS#12, does not verify"; }
cmp -s "$exe" "$work/pem.exe" && fail "the program was not signed in place"

# Another root: not trusted.
verifies "$work/pem.exe" "$work/stranger.pem" && fail "verifies against a certificate that did not sign it"

# One byte changed in the program's code (the middle of the file): refused.
cp "$work/pem.exe" "$work/changed.exe"
size=$(stat -c %s "$work/changed.exe")
offset=$((size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 "$work/changed.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of="$work/changed.exe" bs=1 seek="$offset" conv=notrunc status=none
cmp -s "$work/pem.exe" "$work/changed.exe" && fail "the byte was not changed"
verifies "$work/changed.exe" "$work/signer.pem" && fail "a changed program still verifies"
grep -qi "mismatch\|failed" "$work/verify.log" || { cat "$work/verify.log"; fail "no mismatch reported"; }

# No certificate: refused, nothing written.
cp "$exe" "$work/none.exe"
bash "$root/scripts/sign-exe.sh" "$work/none.exe" 2>/dev/null && fail "signed without a certificate"
cmp -s "$exe" "$work/none.exe" || fail "a refused signing changed the program"
echo "sign-exe test passed"
