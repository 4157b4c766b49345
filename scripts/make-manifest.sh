#!/usr/bin/env bash
# Writes SHA256SUMS in each folder of an update server's content, listing
# every file below that folder (paths with "/", as the setup requests them),
# and signs it: SHA256SUMS.sig is the Ed25519 signature (64 bytes) of the
# folder's URL path, a line break and the list, made with the private key.
# Usage: scripts/make-manifest.sh <content-root> <private-key.pem>
#   <content-root>     the folder holding FTP/
#   <private-key.pem>  an Ed25519 key (openssl genpkey -algorithm ed25519); see the README
set -euo pipefail
root=${1:?usage: make-manifest.sh <content-root> <private-key.pem>}
key=${2:?usage: make-manifest.sh <content-root> <private-key.pem>}
root=${root%/}
openssl pkey -in "$key" -noout 2>/dev/null || { echo "make-manifest.sh: $key is no private key" >&2; exit 1; }
pub=$(mktemp)
trap 'rm -f "$pub"' EXIT
openssl pkey -in "$key" -pubout -out "$pub"
for path in /FTP/Update/Common/Setup/ /FTP/Update/Sauna/Setup/; do
  folder=$root${path%/}
  [ -d "$folder" ] || continue
  tmp=$(mktemp)
  (
    cd "$folder"
    find . -type f ! -name SHA256SUMS ! -name SHA256SUMS.sig ! -name '*.part' -printf '%P\n' | LC_ALL=C sort |
      while IFS= read -r f; do sha256sum -- "$f"; done >"$tmp"
  )
  statement=$(mktemp)
  { printf '%s\n' "$path"; cat "$tmp"; } >"$statement"
  openssl pkeyutl -sign -inkey "$key" -rawin -in "$statement" -out "$tmp.sig"
  openssl pkeyutl -verify -pubin -inkey "$pub" -rawin -in "$statement" -sigfile "$tmp.sig" >/dev/null
  rm -f "$statement"
  mv "$tmp" "$folder/SHA256SUMS"
  mv "$tmp.sig" "$folder/SHA256SUMS.sig"
  chmod 644 "$folder/SHA256SUMS" "$folder/SHA256SUMS.sig"
  echo "$folder/SHA256SUMS: $(wc -l <"$folder/SHA256SUMS") files, signed"
done
