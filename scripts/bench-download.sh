#!/usr/bin/env bash
# Download benchmark: big files from a local update server (nginx, see
# update-server.sh), fetched by curl and by our libcurl client.
#
# Prints, per file size, the best of REPEAT runs (default 3) of each way:
#   to null     curl -s -o /dev/null, and download_bench writing to /dev/null:
#               the cost of the transfer alone
#   to file     both writing a file, as the setup does (the disk dominates)
#   ratio       ours / curl                        goal <= 1.25
#   peak MiB    our process's peak RSS (VmHWM), the largest of all its runs
#                                                  goal < 32, flat in size
# The downloaded file is compared with the served one once per size.
#
# Needs about 3 GiB free in TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

REPEAT=${REPEAT:-3}
BUILD_TYPE=${BUILD_TYPE:-Release}

work=$(mktemp -d)
server_started=0
cleanup() {
  if ((server_started)); then bash scripts/update-server.sh stop "$work/state" >/dev/null || true; fi
  if [[ -d $work/wineprefix ]]; then WINEPREFIX="$work/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building download_bench ($BUILD_TYPE)"
cmake -S . -B build/native -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build build/native --target download_bench -j"$(nproc)" >/dev/null
bench=build/native/download_bench

echo "== making the files"
mkdir -p "$work/content/bench"
head -c 64M /dev/urandom >"$work/content/bench/64MiB.bin"
# 1 GiB of real (random) data: 16 copies of the 64 MiB file.
for _ in $(seq 16); do cat "$work/content/bench/64MiB.bin"; done >"$work/content/bench/1GiB.bin"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
bash scripts/update-server.sh start "$work/content" "$port" "$work/state" >/dev/null
server_started=1
base="http://127.0.0.1:$port/bench"

# Smallest of the numbers on standard input.
best() { sort -g | head -n 1; }

# Runs one download REPEAT times; prints the best seconds. Ours also appends
# its peak RSS (KiB) to $work/rss.
curl_best() {
  local i
  for ((i = 0; i < REPEAT; i++)); do curl -s -f -o "$2" -w '%{time_total}\n' "$1"; done | best
}
# Each client: "<client> <url> <target>" prints seconds, bytes and peak MiB.
native_client() {
  local seconds bytes rss_kib
  read -r _ seconds _ bytes _ rss_kib < <("$bench" "$1" "$2")
  echo "$seconds $bytes $(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')"
}
wine_client() {
  local seconds bytes ws_mib target=$2
  [[ $target == - ]] || target="Z:$(printf '%s' "$target" | tr / '\\')"
  read -r _ seconds _ bytes _ ws_mib < <(win build/mingw64/download_bench_win.exe "$1" "$target" 2>/dev/null)
  echo "$seconds $bytes $ws_mib"
}
# Runs a client REPEAT times (url target size); prints the best seconds and
# appends its peak memory to $work/peak.
ours_best() {
  local client=$1 i seconds bytes mib
  for ((i = 0; i < REPEAT; i++)); do
    read -r seconds bytes mib < <("$client" "$2" "$3")
    [[ $bytes == "$4" ]] || { echo "$client received $bytes of $4 bytes" >&2; return 1; }
    echo "$mib" >>"$work/peak"
    echo "$seconds"
  done | best
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# One table: curl against a client, body thrown away (null target) and to a file.
compare() {  # client name null-target null-label
  local client=$1 label=$2 null_target=$3 null_label=$4 name url source size
  printf '%-6s | %8s %8s %6s | %8s %8s %6s | %8s\n' size "curl" "$label" ratio "curl" "$label" ratio "peak"
  printf '%-6s | %24s | %24s | %8s\n' "" "$null_label" "to a file" "MiB"
  for name in 64MiB 1GiB; do
    url="$base/$name.bin"
    source="$work/content/bench/$name.bin"
    size=$(stat -c %s "$source")
    : >"$work/peak"
    curl_null=$(curl_best "$url" /dev/null)
    ours_null=$(ours_best "$client" "$url" "$null_target" "$size")
    curl_file=$(curl_best "$url" "$work/download.bin")
    ours_file=$(ours_best "$client" "$url" "$work/download.bin" "$size")
    cmp -s "$work/download.bin" "$source" || { echo "$name: the downloaded file differs" >&2; exit 1; }
    rm -f "$work/download.bin"
    printf '%-6s | %8.3f %8.3f %6s | %8.3f %8.3f %6s | %8s\n' "$name" "$curl_null" "$ours_null" \
      "$(ratio "$ours_null" "$curl_null")" "$curl_file" "$ours_file" "$(ratio "$ours_file" "$curl_file")" \
      "$(sort -g "$work/peak" | tail -n 1)"
  done
}

echo
echo "== native: curl versus CurlHttpClient (seconds, best of $REPEAT)"
compare native_client ours /dev/null "to /dev/null"

echo
echo "== Wine: curl versus WinInetHttpClient (seconds, best of $REPEAT)"
cmake --build build/mingw64 --target download_bench_win -j"$(nproc)" >/dev/null
prefix="$work/wineprefix"
mkdir -p "$prefix"
win() { env WINEPREFIX="$prefix" WINEDEBUG=-all /usr/lib/wine/wine64 "$@"; }
win build/mingw64/download_bench_win.exe "$base/64MiB.bin" - >/dev/null 2>&1 || true  # creates the prefix
compare wine_client wininet - "body dropped"
