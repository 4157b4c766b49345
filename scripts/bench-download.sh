#!/usr/bin/env bash
# Download benchmark of the setup's own download call (HTTPDownload: probe,
# list of sums, .part, hash while the bytes arrive, rename) against its
# honest peers, on a local update server (nginx, see update-server.sh), for a
# 64 MiB and a 1 GiB file of random bytes, listed in the folder's SHA256SUMS.
#
#   native  curl -o file, then sha256sum file   versus the call with libcurl
#   Wine    a bare WinINet loop (1 MiB reads,   versus the call with WinINet
#           WriteFile, no hash)                 and the Win32 file system
#           and the same loop ending with FlushFileBuffers, as the call's
#           writer does (a file renamed into place must be on the disk)
#
# Prints, per size, the best of REPEAT runs (default 3) in seconds:
#   ratio     call / peer                  goal: native <= 1.00
#   /flush    under Wine: call / the loop with the flush     goal: <= 1.15
#   peak MiB  the call's peak memory (VmHWM natively, peak working set
#             under Wine), the largest of its runs   goal: < 32, flat in size
#   half      the call continuing a transfer broken at half of the file
#             (the kept half hashed from disk on its own thread while the
#             rest is fetched with Range; under Wine the broken call runs in
#             a process of its own before the timed one)
#   half/full that call's time over the whole call's  goal: <= 0.6
# and the load average before and after (other jobs skew the figures).
# Not part of scripts/test.sh: run it by hand. Needs about 4 GiB in TMPDIR
# and 1.5 GiB in /dev/shm (see settle_memory).
set -euo pipefail
cd "$(dirname "$0")/.."

REPEAT=${REPEAT:-3}
BUILD_TYPE=${BUILD_TYPE:-Release}
SIZES=${SIZES:-"64MiB 1GiB"}

work=$(mktemp -d)
server_started=0
cleanup() {
  if ((server_started)); then bash scripts/update-server.sh stop "$work/state" >/dev/null || true; fi
  if [[ -d $work/wineprefix ]]; then WINEPREFIX="$work/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building download_bench ($BUILD_TYPE) and download_bench_win"
cmake -S . -B build/native -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build build/native --target download_bench -j"$(nproc)" >/dev/null
cmake -S . -B build/mingw64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
  -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build build/mingw64 --target download_bench_win -j"$(nproc)" >/dev/null
bench=build/native/download_bench
bench_win=build/mingw64/download_bench_win.exe

echo "== making the files"
mkdir -p "$work/content/bench" "$work/sim" "$work/wine-dl"
head -c 64M /dev/urandom >"$work/content/bench/64MiB.bin"
if [[ " $SIZES " == *" 1GiB "* ]]; then
  # 1 GiB of real (random) data: 16 copies of the 64 MiB file.
  for _ in $(seq 16); do cat "$work/content/bench/64MiB.bin"; done >"$work/content/bench/1GiB.bin"
fi
# The list with the serial and expiry lines a list needs to count, and each
# file's length, as make-manifest.sh writes it (the call holds the transfer to it).
(cd "$work/content/bench" &&
  { printf '# serial: %s\n# expires: %s\n' "$(date -u +%Y%m%d%H%M%S)" "$(date -u -d '+1 day' +%Y-%m-%dT%H:%M:%SZ)"
    sha256sum -- *.bin
    for f in *.bin; do printf '# size: %s %s\n' "$(stat -c %s -- "$f")" "$f"; done; } >SHA256SUMS.new &&
  mv SHA256SUMS.new SHA256SUMS)
# Signed as the setup requires (the folder's URL path, a line break, the
# list), with the TEST-ONLY key, which the benchmark programs trust.
{ printf 'corvalt-sha256sums-v2\n/bench/\n'; sha512sum <"$work/content/bench/SHA256SUMS" | cut -c1-128; } >"$work/statement"
openssl pkeyutl -sign -inkey src/tests/keys/TEST-ONLY-signing-key.pem -rawin -in "$work/statement" \
  -out "$work/content/bench/SHA256SUMS.sig"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
bash scripts/update-server.sh start "$work/content" "$port" "$work/state" >/dev/null
server_started=1
base="http://127.0.0.1:$port/bench/"

prefix="$work/wineprefix"
mkdir -p "$prefix"
win() { env WINEPREFIX="$prefix" WINEDEBUG=-all /usr/lib/wine/wine64 "$@"; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
win "$bench_win" client "${base}64MiB.bin" - >/dev/null 2>&1 || true # creates the prefix

# This machine is a VM whose balloon hands memory freed by the guest back to
# the host within about a second; writing into such memory again costs about
# 0.8 ms per MiB (dd of 512 MiB into a file: 0.09 s right after other memory
# was freed, 0.4 s a second later), which no PC without a balloon pays. So
# every timed run starts alike: 1.5 GiB touched and freed just before it
# (in /dev/shm, so nothing goes to the disk). BENCH_MEMORY=cold waits 3 s
# instead, so that every run pays for it.
settle_memory() {
  if [[ ${BENCH_MEMORY:-warm} == cold ]]; then
    sleep 3
  else
    head -c 1536M /dev/zero >/dev/shm/corvalt-bench-warm
    rm -f /dev/shm/corvalt-bench-warm
  fi
}
best() { sort -g | head -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
seconds_of() { awk '{ print $2 }'; }
memory_of() { awk '{ printf "%.1f\n", ($6 ~ /\./) ? $6 : $6 / 1024 }'; }

# Runs "$@" REPEAT times; every run prints the bench line. Prints the best
# seconds; appends each peak memory (MiB) to $work/peak. Checks the size.
repeat_bench() {
  local size=$1 i line
  shift
  for ((i = 0; i < REPEAT; i++)); do
    line=$("$@")
    [[ $(awk '{ print $4 }' <<<"$line") == "$size" ]] || { echo "short download: $line" >&2; return 1; }
    memory_of <<<"$line" >>"$work/peak"
    seconds_of <<<"$line"
  done | best
}
# curl -o followed by sha256sum, timed together.
curl_sha() {
  local start end
  settle_memory
  start=$(date +%s.%N)
  curl -s -f -o "$work/curl.bin" "$1"
  sha256sum "$work/curl.bin" >/dev/null
  end=$(date +%s.%N)
  rm -f "$work/curl.bin"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
native_call() {
  settle_memory
  TMPDIR="$work/sim" "$bench" call "$base" "$1" ${2:+"$2"}
}
# With "half", a first process breaks at half of the file (not timed) and
# the timed one continues the kept part: the broken request ends with its
# process, as a dead link leaves nothing running beside the next call.
wine_call() {
  if [[ ${2:-} == half ]]; then
    win "$bench_win" call "$base" "$1" "$(winpath "$work/wine-dl")" break >/dev/null 2>&1
  fi
  settle_memory
  win "$bench_win" call "$base" "$1" "$(winpath "$work/wine-dl")" 2>/dev/null
  rm -f "$work/wine-dl/"*
}
wine_bare() {
  settle_memory
  win "$bench_win" bare "$base$1" "$(winpath "$work/bare.bin")" ${2:+"$2"} 2>/dev/null
  rm -f "$work/bare.bin"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
echo
echo "== native: the download call (libcurl) versus curl -o + sha256sum (seconds, best of $REPEAT)"
printf '%-6s | %8s %8s %6s | %8s | %8s %9s\n' size "curl+sum" call ratio "peak MiB" half half/full
for name in $SIZES; do
  size=$(stat -c %s "$work/content/bench/$name.bin")
  peer=$(for ((i = 0; i < REPEAT; i++)); do curl_sha "$base$name.bin"; done | best)
  : >"$work/peak"
  call=$(repeat_bench "$size" native_call "$name.bin")
  half=$(repeat_bench "$size" native_call "$name.bin" half)
  printf '%-6s | %8.3f %8.3f %6s | %8s | %8.3f %9s\n' "$name" "$peer" "$call" "$(ratio "$call" "$peer")" \
    "$(sort -g "$work/peak" | tail -n 1)" "$half" "$(ratio "$half" "$call")"
done
echo "goals: ratio <= 1.00, peak < 32 MiB and flat, half/full <= 0.6"

echo
echo "== Wine: the download call (WinINet) versus a bare WinINet loop with 1 MiB reads (seconds, best of $REPEAT)"
printf '%-6s | %8s %8s %8s %6s %6s | %8s | %8s %9s\n' size bare "+flush" call ratio "/flush" "peak MiB" half \
  half/full
for name in $SIZES; do
  size=$(stat -c %s "$work/content/bench/$name.bin")
  : >"$work/peak"
  peer=$(repeat_bench "$size" wine_bare "$name.bin")
  flushed=$(repeat_bench "$size" wine_bare "$name.bin" flush)
  : >"$work/peak"
  call=$(repeat_bench "$size" wine_call "$name.bin")
  half=$(repeat_bench "$size" wine_call "$name.bin" half)
  printf '%-6s | %8.3f %8.3f %8.3f %6s %6s | %8s | %8.3f %9s\n' "$name" "$peer" "$flushed" "$call" \
    "$(ratio "$call" "$peer")" "$(ratio "$call" "$flushed")" "$(sort -g "$work/peak" | tail -n 1)" "$half" \
    "$(ratio "$half" "$call")"
done
echo "goals: /flush <= 1.15, peak < 32 MiB and flat, half/full <= 0.6"
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
