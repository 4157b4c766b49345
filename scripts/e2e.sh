#!/usr/bin/env bash
# End-to-end tests of the setup program under Wine (wine64, Xvfb).
#
#   scripts/e2e.sh SETUP.exe UIDRIVER.exe [options]
#       runs the setup tests (src/e2e/tests) against the x86_64 setup build;
#       the stand-in program they put into the setup run is standin.exe from
#       the uidriver's build folder (<build>/src/e2e/standin/), or
#       $E2E_STANDIN_EXE, or else it is built here into build/e2e-standin/;
#       the sample product's ActiveX control CorvaltSign.ocx likewise (or
#       $E2E_ACTIVEX_OCX); the shipping configuration's test takes the x86_64
#       build configured as the shipping one from $E2E_SHIPPING_CONFIG_EXE or
#       <SETUP's build folder>/../mingw64-shipping/SaunaSetup.exe
#   scripts/e2e.sh --self-test [UIDRIVER.exe] [options]
#       builds fake_setup.exe (and uidriver.exe unless given) with MinGW and
#       runs the driver's own tests, the setup tests against the stand-in and
#       the check that those tests fail on a misbehaving stand-in
#
# options go to src/e2e/run.py: --artifacts DIR (default build/e2e-artifacts),
# -k NAME (only matching tests), -v, --keep-temp.
# Exit status: 0 passed, 1 a test failed, 2 could not run.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runner=(python3 "$root/src/e2e/run.py")

usage() {
  sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

for tool in python3 Xvfb import /usr/lib/wine/wine64; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "e2e: $tool is missing (apt-get install wine64 xvfb imagemagick fonts-nanum)" >&2
    exit 2
  fi
done

build_exe() {  # build_exe OUT SOURCE [extra flags...]
  local out=$1 src=$2
  shift 2
  if [ ! -f "$out" ] || [ "$src" -nt "$out" ]; then
    x86_64-w64-mingw32-g++ -std=c++17 -O1 -municode -Wall -Wextra \
      -DUNICODE -D_UNICODE "$@" -static -static-libgcc -static-libstdc++ \
      -o "$out" "$src" || return 1
  fi
}

[ $# -ge 1 ] || usage
if [ "$1" = "--self-test" ]; then
  shift
  out="$root/build/e2e-selftest"
  mkdir -p "$out"
  command -v x86_64-w64-mingw32-g++ >/dev/null ||
    { echo "e2e: x86_64-w64-mingw32-g++ is missing" >&2; exit 2; }
  if [ $# -ge 1 ] && [ "${1#-}" = "$1" ]; then
    uidriver=$1
    shift
  else
    uidriver="$out/uidriver.exe"
    build_exe "$uidriver" "$root/src/e2e/uidriver/uidriver.cpp" || exit 2
  fi
  build_exe "$out/fake_setup.exe" "$root/src/e2e/fixtures/fake_setup.cpp" -mwindows || exit 2
  args=(--uidriver "$uidriver" --fixture "$out/fake_setup.exe" --self-check "$@")
else
  [ $# -ge 2 ] || usage
  # standin.exe and, beside it, sqlsetup.exe (the engine setup of the
  # sample packages).
  standin_dir="$root/src/e2e/standin"
  standin=${E2E_STANDIN_EXE:-$(dirname "$2")/../standin/standin.exe}
  sqlsetup="$(dirname "$standin")/sqlsetup.exe"
  mspackage="$(dirname "$standin")/mspackage.exe"
  stale() {  # stale EXE: missing or older than a source of the stand-ins
    [ ! -f "$1" ] || [ "$standin_dir/standin.cpp" -nt "$1" ] || [ "$standin_dir/sqlsetup.cpp" -nt "$1" ] ||
      [ "$standin_dir/mspackage.cpp" -nt "$1" ] || [ "$standin_dir/record.h" -nt "$1" ]
  }
  if [ -z "${E2E_STANDIN_EXE:-}" ] && { stale "$standin" || stale "$sqlsetup" || stale "$mspackage"; }; then
    # Not built (or older than their sources) next to the driver: build our own.
    command -v x86_64-w64-mingw32-g++ >/dev/null ||
      { echo "e2e: no standin.exe and no x86_64-w64-mingw32-g++ to build it" >&2; exit 2; }
    mkdir -p "$root/build/e2e-standin"
    standin="$root/build/e2e-standin/standin.exe"
    rm -f "$standin" "$root/build/e2e-standin/sqlsetup.exe" "$root/build/e2e-standin/mspackage.exe"
    build_exe "$standin" "$standin_dir/standin.cpp" -mwindows || exit 2
    build_exe "$root/build/e2e-standin/sqlsetup.exe" "$standin_dir/sqlsetup.cpp" -mwindows || exit 2
    build_exe "$root/build/e2e-standin/mspackage.exe" "$standin_dir/mspackage.cpp" -mwindows -ladvapi32 || exit 2
  fi
  # The WMI framework library's stand-in the session puts into the prefix.
  framedyn_src="$standin_dir/framedyn.cpp"
  framedyn=${E2E_FRAMEDYN_DLL:-$(dirname "$standin")/framedyn.dll}
  if [ ! -f "$framedyn" ] || [ "$framedyn_src" -nt "$framedyn" ]; then
    command -v x86_64-w64-mingw32-g++ >/dev/null ||
      { echo "e2e: no framedyn.dll and no x86_64-w64-mingw32-g++ to build it" >&2; exit 2; }
    mkdir -p "$root/build/e2e-standin"
    framedyn="$root/build/e2e-standin/framedyn.dll"
    x86_64-w64-mingw32-g++ -O1 -Wall -Wextra -shared -static -static-libgcc -o "$framedyn" "$framedyn_src" || exit 2
  fi
  export E2E_FRAMEDYN_DLL=$framedyn
  # The DLL the planting test puts beside the setup under system DLLs' names.
  planted_src="$standin_dir/planted.cpp"
  planted=${E2E_PLANTED_DLL:-$root/build/e2e-standin/planted.dll}
  if [ ! -f "$planted" ] || [ "$planted_src" -nt "$planted" ]; then
    command -v x86_64-w64-mingw32-g++ >/dev/null ||
      { echo "e2e: no planted.dll and no x86_64-w64-mingw32-g++ to build it" >&2; exit 2; }
    mkdir -p "$root/build/e2e-standin"
    planted="$root/build/e2e-standin/planted.dll"
    x86_64-w64-mingw32-g++ -O1 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -shared -static -static-libgcc \
      -o "$planted" "$planted_src" || exit 2
  fi
  export E2E_PLANTED_DLL=$planted
  activex_src="$root/src/e2e/standin/activex.cpp"
  activex=${E2E_ACTIVEX_OCX:-$(dirname "$2")/../standin/CorvaltSign.ocx}
  if [ -z "${E2E_ACTIVEX_OCX:-}" ] && { [ ! -f "$activex" ] || [ "$activex_src" -nt "$activex" ]; }; then
    command -v x86_64-w64-mingw32-g++ >/dev/null ||
      { echo "e2e: no CorvaltSign.ocx and no x86_64-w64-mingw32-g++ to build it" >&2; exit 2; }
    mkdir -p "$root/build/e2e-standin"
    activex="$root/build/e2e-standin/CorvaltSign.ocx"
    x86_64-w64-mingw32-g++ -std=c++17 -O1 -Wall -Wextra -DUNICODE -D_UNICODE -shared \
      -static -static-libgcc -static-libstdc++ -o "$activex" "$activex_src" -ladvapi32 || exit 2
  fi
  # The SQL Server engine's service stand-in, the same way.
  sql_src="$root/src/e2e/sqlstandin/mssqlstandin.cpp"
  sqlstandin=${E2E_SQLSTANDIN_EXE:-$(dirname "$2")/../sqlstandin/mssqlstandin.exe}
  if [ -z "${E2E_SQLSTANDIN_EXE:-}" ] && { [ ! -f "$sqlstandin" ] || [ "$sql_src" -nt "$sqlstandin" ]; }; then
    command -v x86_64-w64-mingw32-g++ >/dev/null ||
      { echo "e2e: no mssqlstandin.exe and no x86_64-w64-mingw32-g++ to build it" >&2; exit 2; }
    mkdir -p "$root/build/e2e-standin"
    sqlstandin="$root/build/e2e-standin/mssqlstandin.exe"
    build_exe "$sqlstandin" "$sql_src" || exit 2
  fi
  args=(--setup "$1" --uidriver "$2" --standin "$standin" --activex "$activex" --sqlstandin "$sqlstandin")
  # The x86_64 build configured as the shipping one, for test_shipping_config:
  # $E2E_SHIPPING_CONFIG_EXE (which must exist), or the one beside SETUP's
  # build folder (build/mingw64-shipping/) where it is built; else that test
  # is skipped.
  shipping=${E2E_SHIPPING_CONFIG_EXE:-$(dirname "$1")/../mingw64-shipping/SaunaSetup.exe}
  if [ -n "${E2E_SHIPPING_CONFIG_EXE:-}" ] || [ -f "$shipping" ]; then
    args+=(--shipping-config "$shipping")
  else
    echo "e2e: no $shipping (scripts/build.sh builds it): test_shipping_config is skipped" >&2
  fi
  shift 2
  args+=("$@")
fi

# The runner owns Xvfb, the wineserver and the programs, and ends them in
# its own clean-up; pass signals on to it and wait until it has done so.
"${runner[@]}" "${args[@]}" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' INT TERM HUP
while :; do
  wait "$pid"
  rc=$?
  kill -0 "$pid" 2>/dev/null || break
done
exit "$rc"
