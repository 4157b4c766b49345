#!/usr/bin/env bash
# Runs win32_platform_test.exe (the x86_64 build) under Wine, HTTP checks
# included: starts http_fixture.py on 127.0.0.1, compiles a ko_KR.UTF-8
# locale for the Korean file names, makes a throw-away Wine prefix, runs the
# test and removes all of it again, also when something fails on the way.
#
# Usage: run_win32_platform_test.sh <win32_platform_test.exe>
# Exit status: the test's (non-zero when any check failed), or 2 when the
# surroundings could not be set up.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <win32_platform_test.exe>" >&2
  exit 2
fi
exe=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
wine=${WINE64:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}
time_limit=${WIN32_PLATFORM_TEST_TIMEOUT:-600}

work=$(mktemp -d -t corvalt-win32-test.XXXXXX)
server_pid=""
test_pid=""

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$test_pid" ] && kill -0 "$test_pid" 2>/dev/null; then
    kill "$test_pid" 2>/dev/null || true
    wait "$test_pid" 2>/dev/null || true
  fi
  # Ends every process of this prefix only, and its wineserver.
  if [ -d "$work/prefix" ]; then
    WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true
    WINEPREFIX="$work/prefix" "$wineserver" -w 2>/dev/null || true
  fi
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ "$status" -ne 0 ] && [ -s "$work/fixture.log" ]; then
    echo "---- http_fixture.py log (last 40 lines)"
    tail -n 40 "$work/fixture.log"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

started=$(date +%s%N)

# Korean file names under Wine need a compiled locale of the C library.
mkdir -p "$work/locale"
if ! localedef -i ko_KR -f UTF-8 "$work/locale/ko_KR.UTF-8" >"$work/localedef.log" 2>&1; then
  # localedef reports warnings with status 1 while still writing the locale.
  if [ ! -f "$work/locale/ko_KR.UTF-8/LC_CTYPE" ]; then
    cat "$work/localedef.log" >&2
    echo "cannot compile the ko_KR.UTF-8 locale" >&2
    exit 2
  fi
fi

mkdir -p "$work/site"
python3 "$here/http_fixture.py" --root "$work/site" --port-file "$work/ports" >"$work/fixture.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$work/ports" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "http_fixture.py ended before it listened" >&2
    exit 2
  fi
  sleep 0.1
done
if [ ! -s "$work/ports" ]; then
  echo "http_fixture.py did not start listening" >&2
  exit 2
fi
read -r http_port hole_port <"$work/ports"

# Korea's zone (UTC+9, no daylight saving) makes the local-time checks exact.
# The locale goes to Wine alone: this shell has no use for it.
prefix="$work/prefix"
mkdir -p "$prefix"
# Folder links for the path checks: Wine's CreateSymbolicLinkW makes nothing,
# but Unix links inside drive_c show to programs as links (reparse points).
mkdir -p "$prefix/drive_c/corvalt-links/deep"
ln -s ../windows "$prefix/drive_c/corvalt-links/winlink"
ln -s ../../ "$prefix/drive_c/corvalt-links/deep/drive"
ln -s ../winlink "$prefix/drive_c/corvalt-links/deep/relative"
set +e
env WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  LOCPATH="$work/locale" LC_ALL=ko_KR.UTF-8 TZ=Asia/Seoul \
  timeout -k 10 "$time_limit" "$wine" "$exe" "http://127.0.0.1:$http_port/" "http://127.0.0.1:$hole_port/" \
  >"$work/output.log" &
test_pid=$!
tail -n +1 -f --pid="$test_pid" "$work/output.log" &
tail_pid=$!
wait "$test_pid"
result=$?
test_pid=""
wait "$tail_pid"
set -e
# A program that crashes under Wine can end with status 0 (its debugger
# ends it): only the closing count of a run that got there is a pass.
if [ "$result" -eq 0 ] && ! grep -Eq '^[0-9]+ checks, 0 failed' "$work/output.log"; then
  echo "win32_platform_test: ended without its closing count (a crash?)" >&2
  result=1
fi

elapsed_ms=$((($(date +%s%N) - started) / 1000000))
printf 'win32_platform_test: exit %d after %d.%01d s (locale, server, Wine prefix and test)\n' "$result" \
  $((elapsed_ms / 1000)) $((elapsed_ms % 1000 / 100))
if [ "$result" -eq 124 ]; then
  echo "win32_platform_test: stopped after the time limit of $time_limit s" >&2
fi
exit "$result"
