#!/usr/bin/env bash
# Builds the four builds:
#   build/native   Linux: portable logic, simulated PC, unit tests
#   build/mingw32  i686 Windows: the shipping program, copied to dist/SaunaSetup.exe
#   build/mingw64  x86_64 Windows: the same source, for the Wine tests (this
#                  machine's Wine runs 64-bit programs only), plus the UI driver
#   build/mingw64-shipping
#                  x86_64 Windows configured as the shipping build
#                  (CORVALT_SHIPPING_CONFIG: no test switches, no test hooks),
#                  the setup program alone, trusting only a key pair made for
#                  that build folder (shipping-config-key.pem and its key file,
#                  made once, never committed): the Wine test that the
#                  shipping program ignores the test switches signs its server
#                  with that private key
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

shipping=build/mingw64-shipping
mkdir -p "$shipping"
if [ ! -s "$shipping/shipping-config-key.pem" ] || [ ! -s "$shipping/shipping-config-keys.txt" ]; then
  openssl genpkey -algorithm ed25519 -out "$shipping/shipping-config-key.pem.new"
  {
    echo "# The one key build/mingw64-shipping trusts, made by scripts/build.sh for that"
    echo "# build folder; its private half is shipping-config-key.pem beside this file."
    openssl pkey -in "$shipping/shipping-config-key.pem.new" -pubout -outform DER | tail -c 32 | xxd -p -c 64
  } >"$shipping/shipping-config-keys.txt"
  mv "$shipping/shipping-config-key.pem.new" "$shipping/shipping-config-key.pem"
fi
cmake -S . -B "$shipping" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
  -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DCORVALT_SHIPPING_CONFIG=ON \
  -DCORVALT_SIGNING_KEYS_FILE="$PWD/$shipping/shipping-config-keys.txt" >/dev/null
cmake --build "$shipping" -j"$JOBS" --target SaunaSetup

mkdir -p dist
cp build/mingw32/SaunaSetup.exe dist/SaunaSetup.exe
echo "Built dist/SaunaSetup.exe (i686, ships), build/mingw64/SaunaSetup.exe (x86_64, Wine tests)" \
  "and build/mingw64-shipping/SaunaSetup.exe (x86_64 configured as the shipping build, Wine test)"
