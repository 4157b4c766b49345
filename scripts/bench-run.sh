#!/usr/bin/env bash
# Benchmark of a whole setup run under Wine, as a store's run goes today:
# the typical choices (SQL Server 2014 engine with the database files, back
# office and POS, the KCP network module, .NET Framework 3.5 and its update
# as a bare Windows 7 needs them) started unattended
# (SaunaSetup.exe /silent /answers=) on a fresh Windows 7 prefix, against the
# local update server (nginx, update-server.sh) limited to a store's line
# with nginx's limit_rate: 20 Mbit/s, then 100 Mbit/s. The figures to compare
# a later run with (one that fetches the next packages while an installer runs).
#
# Sizes and installer times are a store's divided by one factor F (default
# 2; F=1 is a store's run itself, about 25 minutes for both lines); the line
# speeds stay real, so the shares of transfer and installer time are those
# a store sees, each F times shorter:
#   .NET Framework 3.5 231 MB (installs in 60 s), its update 10 MB (10 s),
#   the engine's two volumes 800 MB (its setup 300 s), the database archive
#   30 MB, the KCP module 8 MB, back office 40 MB, POS 30 MB; the rest as the
#   e2e tests serve it (7za.exe, the font, the product's small files).
# The packages are random bytes, listed in the signed SHA256SUMS as the e2e
# server's content is (make-manifest.sh); the stand-ins (mspackage.exe,
# sqlsetup.exe as the engine's Setup.exe, standin.exe as the programs) carry
# the padding appended after their image, or beside them in the archive, and
# work as in the tests. The installer stand-ins wait their time (Sleep: they
# use no CPU, unlike real installers) and record their start and end.
#
# Prints, per line speed, in seconds:
#   run         the unattended run, start to end (through `uidriver run-wait`)
#   transfers   the sum of the server's time on each request of the run
#               (nginx's $request_time, first byte read to last byte sent)
#   line        the bytes served over the line speed (nginx's limit_rate lets
#               the first second of each reply through at once, so the
#               transfers come out up to a second a file shorter than this)
#   installers  the sum of the installer stand-ins' times (.NET, its update,
#               the engine's setup), as they recorded them
#   ratio       run / the larger of transfers and installers; today's run
#               does one after the other, so it is about (transfers +
#               installers + the rest) / the larger; 1.00 is the floor
#   peak MiB    the setup process's peak memory (VmHWM, polled every 0.25 s)
# and the load average before and after (other jobs skew the figures).
# The setup's log, nginx's requests and the figures (figures.json) are kept
# in build/bench-run/.
#
# Usage: scripts/bench-run.sh                 (F=2, both line speeds)
#        F=4 MBITS="100" scripts/bench-run.sh
# Not part of scripts/test.sh: run it by hand. Needs about 3 GiB / F in TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

F=${F:-2}
MBITS=${MBITS:-"20 100"}
[[ $F =~ ^[1-9][0-9]*$ ]] || { echo "bench-run: F is a whole number of at least 1: $F" >&2; exit 2; }

for tool in 7zz nginx Xvfb /usr/lib/wine/wine64; do
  command -v "$tool" >/dev/null || { echo "bench-run: $tool is missing (scripts/deps.sh installs it)" >&2; exit 2; }
done

echo "== building the setup (x86_64), the UI driver and the stand-ins in build/mingw64"
if [[ ! -f build/mingw64/CMakeCache.txt ]]; then # as scripts/build.sh configures it
  cmake -S . -B build/mingw64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build/mingw64 -j"$(nproc)" --target SaunaSetup uidriver standin mspackage sqlsetup corvaltsign \
  framedyn mssqlstandin >/dev/null
out=build/mingw64
artifacts=build/bench-run
mkdir -p "$artifacts"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
# The driver stops what it started (Wine session, nginx, the engine's
# stand-in) itself, also when it fails or is interrupted.
args=()
for m in $MBITS; do args+=(--mbit "$m"); done
python3 src/e2e/bench/bench_run.py --factor "$F" "${args[@]}" \
  --setup "$out/SaunaSetup.exe" --uidriver "$out/src/e2e/uidriver/uidriver.exe" \
  --standin "$out/src/e2e/standin/standin.exe" --activex "$out/src/e2e/standin/CorvaltSign.ocx" \
  --sqlstandin "$out/src/e2e/sqlstandin/mssqlstandin.exe" \
  --artifacts "$artifacts" --json "$artifacts/figures.json"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
