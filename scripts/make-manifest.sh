#!/usr/bin/env bash
# Writes SHA256SUMS in each folder of an update server's content, listing
# every file below that folder (paths with "/", as the setup requests them).
# Usage: scripts/make-manifest.sh <content-root>   (the folder holding FTP/)
set -euo pipefail
root=${1:?usage: make-manifest.sh <content-root>}
for folder in "$root/FTP/Update/Common/Setup" "$root/FTP/Update/Sauna/Setup"; do
  [ -d "$folder" ] || continue
  tmp=$(mktemp)
  (
    cd "$folder"
    find . -type f ! -name SHA256SUMS ! -name '*.part' -printf '%P\n' | LC_ALL=C sort |
      while IFS= read -r f; do sha256sum -- "$f"; done >"$tmp"
  )
  mv "$tmp" "$folder/SHA256SUMS"
  chmod 644 "$folder/SHA256SUMS"
  echo "$folder/SHA256SUMS: $(wc -l <"$folder/SHA256SUMS") files"
done
