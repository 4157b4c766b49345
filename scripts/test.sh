#!/usr/bin/env bash
# Runs every test: native unit tests, the import check of the shipping
# program, the Win32 platform under Wine, and the end-to-end tests of the
# setup program under Wine (with the x86_64 build configured as the shipping
# one, which must ignore the test switches). Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh

echo "== native unit tests"
ctest --test-dir build/native --output-on-failure -j"$(nproc)"

echo "== Windows XP SP2 import check of the shipping program"
python3 src/tests/tools/check_xp_imports.py --self-test
python3 src/tests/tools/check_xp_imports.py dist/SaunaSetup.exe

echo "== Authenticode signing of the setup program (throw-away certificate)"
bash src/tests/tools/test_sign_exe.sh dist/SaunaSetup.exe

echo "== Win32 platform under Wine"
bash src/platform/win32/tests/run_win32_platform_test.sh build/mingw64/win32_platform_test.exe

echo "== end-to-end tests under Wine"
# Named here, so that a missing shipping-configuration build fails the run
# instead of skipping its test.
E2E_SHIPPING_CONFIG_EXE=build/mingw64-shipping/SaunaSetup.exe \
  bash scripts/e2e.sh build/mingw64/SaunaSetup.exe build/mingw64/src/e2e/uidriver/uidriver.exe
