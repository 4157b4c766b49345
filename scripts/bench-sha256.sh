#!/usr/bin/env bash
# SHA-256 throughput of the setup's former hand-written code (with and
# without the SHA instructions) against libgcrypt's, which it uses now, on one file of random bytes (default
# 256 MiB) hashed in memory: natively, and under Wine with the x86_64
# Windows build (this machine's Wine runs 64-bit programs only; the i686
# build runs where a 32-bit Wine or Windows is at hand:
# build/mingw32/sha256_bench.exe <file>). Prints MiB/s, the best of
# ROUNDS (default 3), and the load average (other jobs skew the figures).
# Not part of scripts/test.sh: run it by hand after scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MIB=${SIZE_MIB:-256}
ROUNDS=${ROUNDS:-3}
file=$(mktemp)
trap 'rm -f "$file"' EXIT
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$file"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== native (build/native)"
build/native/sha256_bench "$file" "$ROUNDS"
if [ -x /usr/lib/wine/wine64 ] && [ -f build/mingw64/sha256_bench.exe ]; then
  echo "== Wine, x86_64 Windows build"
  prefix=$(mktemp -d)
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" /usr/lib/wine/wine64 \
    build/mingw64/sha256_bench.exe "Z:${file//\//\\}" "$ROUNDS" || true
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
