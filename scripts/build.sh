#!/usr/bin/env bash
# Builds the three builds:
#   build/native   Linux: portable logic, simulated PC, unit tests
#   build/mingw32  i686 Windows: the shipping program, copied to dist/SaunaSetup.exe
#   build/mingw64  x86_64 Windows: the same source, for the Wine tests (this
#                  machine's Wine runs 64-bit programs only), plus the UI driver
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
BUILD_TYPE=${BUILD_TYPE:-Release}

cmake -S . -B build/native -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build build/native -j"$JOBS"

for arch in i686:mingw32 x86_64:mingw64; do
  cmake -S . -B "build/${arch#*:}" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw-${arch%%:*}.cmake" \
    -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
  cmake --build "build/${arch#*:}" -j"$JOBS"
done

mkdir -p dist
cp build/mingw32/SaunaSetup.exe dist/SaunaSetup.exe
echo "Built dist/SaunaSetup.exe (i686, ships) and build/mingw64/SaunaSetup.exe (x86_64, Wine tests)"
