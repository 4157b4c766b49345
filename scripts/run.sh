#!/usr/bin/env bash
# Builds the setup program and runs it under Wine (x86_64 build, Korean
# Windows) against the sample update server src/e2e/server, served here on a
# free port of 127.0.0.1. Never contacts the real update server.
#
#   scripts/run.sh
#   scripts/run.sh --typical [win7|win10|winxp]
#
# --typical shows the end-to-end test's typical run instead (default win10):
# a fresh prefix set to that Windows version, both programs, the KCP network,
# the engine, the database files into D:\CorvaltPOS\Sauna\, the checks of the
# whole PC and the removal, worked by the UI driver on $DISPLAY when there is
# one (else on a private Xvfb); screenshots and the diffs go to
# build/e2e-artifacts/ (another version than win7: its subfolder).
#
# With a usable $DISPLAY the setup opens there and the script waits until it
# is closed. Without one it starts its own Xvfb, takes a short tour of the
# program (main window, DB 엔진 with the 2014 engine, the licence, declining
# it, closing), prints the screenshots' paths (build/run-artifacts/) and ends.
# Everything started here (nginx, Xvfb, Wine) is stopped on the way out.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh

if [ "${1:-}" = "--typical" ]; then
  version=${2:-win10}
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    export E2E_DISPLAY=$DISPLAY
  fi
  exec bash scripts/e2e.sh build/mingw64/SaunaSetup.exe build/mingw64/src/e2e/uidriver/uidriver.exe \
    -k test_typical_run --windows "$version" -v
fi

state=$(mktemp -d /tmp/corvalt-run-XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  bash scripts/update-server.sh stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT

# The served copy's lists are signed afresh (serial: now, expiry: 90 days)
# with the TEST-ONLY key, which the x86_64 build trusts when the harness's key
# setting names it.
cp -r src/e2e/server "$state/content"
bash scripts/make-manifest.sh "$state/content" src/tests/keys/TEST-ONLY-signing-key.pem >/dev/null

started=
for _ in 1 2 3; do  # a free port may be taken before nginx binds it
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  if bash scripts/update-server.sh start "$state/content" "$port" "$state"; then
    started=1
    break
  fi
done
[ -n "$started" ] || { echo "run: the update server did not start" >&2; exit 2; }

args=(--server-host "127.0.0.1:$port")
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  args+=(--display "$DISPLAY")
else
  echo "run: no usable display: a look around on a private Xvfb"
fi

# lookaround.py ends Wine and Xvfb itself; pass signals on and wait for it.
python3 src/e2e/lookaround.py "${args[@]}" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' INT TERM HUP
while :; do
  rc=0
  wait "$pid" || rc=$?
  kill -0 "$pid" 2>/dev/null || break
done
pid=
exit "$rc"
