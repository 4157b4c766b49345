#!/usr/bin/env bash
# Signs the setup program with Authenticode (osslsigncode, SHA-256).
#
#   scripts/sign-exe.sh [options] [EXE]
#     EXE                 the program to sign in place (default dist/SaunaSetup.exe)
#     --pkcs12 FILE       certificate and key in one PKCS#12 file
#     --pass-file FILE    its password (or the PEM key's), first line of FILE
#     --cert FILE --key FILE
#                         certificate (PEM; with its chain) and key (PEM) instead
#     --timestamp URL     RFC 3161 time-stamp server (e.g. http://timestamp.digicert.com);
#                         without it the signature carries no time stamp and
#                         stops verifying when the certificate expires
#     --out FILE          write the signed program there instead of in place
#
# The signed program is checked with `osslsigncode verify` against the
# certificate's own chain before it replaces EXE; nothing is changed when
# signing or that check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

exe=dist/SaunaSetup.exe pkcs12="" pass_file="" cert="" key="" timestamp="" out=""
while [ $# -gt 0 ]; do
  case $1 in
    --pkcs12) pkcs12=$2; shift 2 ;;
    --pass-file) pass_file=$2; shift 2 ;;
    --cert) cert=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "sign-exe: unknown option $1" >&2; usage ;;
    *) exe=$1; shift ;;
  esac
done
command -v osslsigncode >/dev/null || { echo "sign-exe: osslsigncode is missing (apt-get install osslsigncode)" >&2; exit 2; }
[ -f "$exe" ] || { echo "sign-exe: no such program: $exe" >&2; exit 2; }
if [ -n "$pkcs12" ]; then
  [ -z "$cert$key" ] || { echo "sign-exe: give --pkcs12 or --cert/--key, not both" >&2; exit 2; }
  signer=(-pkcs12 "$pkcs12")
elif [ -n "$cert" ] && [ -n "$key" ]; then
  signer=(-certs "$cert" -key "$key")
else
  echo "sign-exe: a certificate and key are needed (--pkcs12, or --cert and --key)" >&2
  usage
fi
[ -z "$pass_file" ] || signer+=(-readpass "$pass_file")

work=$(mktemp -d -t corvalt-sign.XXXXXX)
trap 'rm -rf "$work"' EXIT
signed="$work/signed.exe"
args=(sign "${signer[@]}" -h sha256 -n "CorvaltPOS Sauna Setup" -i "http://www.corvaltpos.co.kr/")
[ -z "$timestamp" ] || args+=(-ts "$timestamp")
osslsigncode "${args[@]}" -in "$exe" -out "$signed" >"$work/sign.log" 2>&1 ||
  { cat "$work/sign.log" >&2; echo "sign-exe: signing failed" >&2; exit 1; }

# The chain the signature names: trusted for this check only.
chain="$work/chain.pem"
if [ -n "$pkcs12" ]; then
  passin=(-passin pass:)
  [ -z "$pass_file" ] || passin=(-passin "file:$pass_file")
  openssl pkcs12 -in "$pkcs12" "${passin[@]}" -nokeys -out "$chain" 2>/dev/null ||
    openssl pkcs12 -legacy -in "$pkcs12" "${passin[@]}" -nokeys -out "$chain"
else
  cp "$cert" "$chain"
fi
verify=(verify -in "$signed" -CAfile "$chain")
[ -z "$timestamp" ] || verify+=(-TSA-CAfile /etc/ssl/certs/ca-certificates.crt)
osslsigncode "${verify[@]}" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log" >&2; echo "sign-exe: the signed program does not verify" >&2; exit 1; }

target=${out:-$exe}
cp "$signed" "$target.signing" && mv "$target.signing" "$target"
echo "sign-exe: signed $target ($(stat -c %s "$target") bytes)"
