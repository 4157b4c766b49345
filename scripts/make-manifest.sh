#!/usr/bin/env bash
# Writes SHA256SUMS in each folder of an update server's content, listing
# every file below that folder (paths with "/", as the setup requests them),
# and signs it: SHA256SUMS.sig holds one Ed25519 signature (64 bytes) by each
# key given, one after the other, of the statement (three lines, each ending
# in a line feed):
#   corvalt-sha256sums-v2
#   <the folder's URL path, e.g. /FTP/Update/Sauna/Setup/>
#   <the SHA-512 of SHA256SUMS, 128 lower-case hex digits>
# The list is signed through its SHA-512 so that the signed statement stays
# small however many files a folder holds (the setup's verifier, libgcrypt,
# takes no datum of 64 KiB or more); the setup takes lists of up to 4 MiB.
# The list starts with its serial, its expiry and each file's
# length, as comment lines that `sha256sum -c` skips:
#   # serial: 202612150130
#   # expires: 2027-03-15T01:30:00Z
#   # size: 1234 Config.ini
# Usage: scripts/make-manifest.sh [--serial N] [--expires YYYY-MM-DDThh:mm:ssZ | --days N]
#                                 <content-root> <private-key.pem> [<private-key.pem> ...]
#   --serial N         the lists' serial (digits, at most 18); default the current UTC time as YYYYMMDDhhmm.
#                      A setup refuses a list whose serial is below the highest it accepted for the folder.
#   --expires TIME     when the lists stop counting (UTC, e.g. 2027-03-15T00:00:00Z)
#   --days N           or that many days from now (default 90); at most 400 days ahead
#   <content-root>     the folder holding FTP/
#   <private-key.pem>  Ed25519 keys (openssl genpkey -algorithm ed25519); several while keys change. See the README.
set -euo pipefail
usage="usage: make-manifest.sh [--serial N] [--expires YYYY-MM-DDThh:mm:ssZ | --days N] <content-root> <private-key.pem> [<private-key.pem> ...]"
serial=$(date -u +%Y%m%d%H%M)
expires=
days=90
while [ $# -gt 0 ]; do
  case $1 in
    --serial) serial=${2:?$usage}; shift 2 ;;
    --expires) expires=${2:?$usage}; shift 2 ;;
    --days) days=${2:?$usage}; shift 2 ;;
    --) shift; break ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
root=${1%/}
shift
keys=("$@")
[[ $serial =~ ^[0-9]{1,18}$ ]] || { echo "make-manifest.sh: the serial is 1 to 18 digits: $serial" >&2; exit 2; }
if [ -z "$expires" ]; then
  [[ $days =~ ^[0-9]{1,5}$ ]] && [ "$days" -gt 0 ] || { echo "make-manifest.sh: --days takes a number of days: $days" >&2; exit 2; }
  expires=$(date -u -d "+$days days" +%Y-%m-%dT%H:%M:%SZ)
fi
[[ $expires =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] && date -u -d "${expires%Z}" >/dev/null 2>&1 ||
  { echo "make-manifest.sh: the expiry is a UTC time YYYY-MM-DDThh:mm:ssZ: $expires" >&2; exit 2; }
if [ "$(date -u -d "${expires%Z}Z" +%s)" -le "$(date -u +%s)" ]; then
  echo "make-manifest.sh: the expiry $expires is past" >&2
  exit 2
fi
# A setup refuses a list whose expiry lies more than 400 days ahead of its clock.
if [ "$(date -u -d "${expires%Z}Z" +%s)" -gt $(($(date -u +%s) + 400 * 86400)) ]; then
  echo "make-manifest.sh: the expiry $expires is more than 400 days ahead (a setup refuses such a list)" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in "${!keys[@]}"; do
  openssl pkey -in "${keys[$i]}" -noout 2>/dev/null || { echo "make-manifest.sh: ${keys[$i]} is no private key" >&2; exit 1; }
  openssl pkey -in "${keys[$i]}" -pubout -out "$work/pub$i.pem"
done
for path in /FTP/Update/Common/Setup/ /FTP/Update/Sauna/Setup/; do
  folder=$root${path%/}
  [ -d "$folder" ] || continue
  list=$work/list
  (
    cd "$folder"
    find . -type f ! -name SHA256SUMS ! -name SHA256SUMS.sig ! -name '*.part' -printf '%P\n' | LC_ALL=C sort >"$work/names"
    if grep -q '\\' "$work/names"; then
      echo "make-manifest.sh: a file name with a backslash cannot be listed: $(grep '\\' "$work/names" | head -1)" >&2
      exit 1
    fi
    printf '# serial: %s\n# expires: %s\n' "$serial" "$expires"
    while IFS= read -r f; do printf '# size: %s %s\n' "$(stat -c %s -- "$f")" "$f"; done <"$work/names"
    while IFS= read -r f; do sha256sum -- "$f"; done <"$work/names"
  ) >"$list"
  statement=$work/statement
  if [ "$(stat -c %s "$list")" -gt $((4 * 1024 * 1024)) ]; then
    echo "make-manifest.sh: $folder: the list is larger than the 4 MiB a setup takes" >&2
    exit 1
  fi
  { printf 'corvalt-sha256sums-v2\n%s\n' "$path"; sha512sum <"$list" | cut -c1-128; } >"$statement"
  : >"$work/sig"
  for i in "${!keys[@]}"; do
    openssl pkeyutl -sign -inkey "${keys[$i]}" -rawin -in "$statement" -out "$work/one.sig"
    openssl pkeyutl -verify -pubin -inkey "$work/pub$i.pem" -rawin -in "$statement" -sigfile "$work/one.sig" >/dev/null
    cat "$work/one.sig" >>"$work/sig"
  done
  tmp=$(mktemp "$folder/.SHA256SUMS.XXXXXX")
  cp "$list" "$tmp"
  chmod 644 "$tmp"
  mv "$tmp" "$folder/SHA256SUMS"
  tmp=$(mktemp "$folder/.SHA256SUMS.sig.XXXXXX")
  cp "$work/sig" "$tmp"
  chmod 644 "$tmp"
  mv "$tmp" "$folder/SHA256SUMS.sig"
  echo "$folder/SHA256SUMS: $(grep -vc '^#' "$folder/SHA256SUMS") files, serial $serial, expires $expires, signed by ${#keys[@]} key(s)"
done
