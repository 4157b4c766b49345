#!/usr/bin/env bash
# Installs what building and testing the setup program needs (Debian, as root).
# Quick when everything is there already.
set -euo pipefail

PACKAGES=(
  cmake make g++ libgtest-dev libgmock-dev          # native build and unit tests
  libcurl4-openssl-dev nginx curl                   # HTTP client tests, update server, download benchmark
  libgcrypt20-dev libgcrypt-mingw-w64-dev openssl   # signature checks (native, Windows), signing the server
  g++-mingw-w64-i686 g++-mingw-w64-x86-64          # the Windows builds
  wine64 xvfb fonts-nanum imagemagick x11-utils     # running the program under Wine, screenshots
  python3 procps locales                            # the end-to-end harness (ko_KR locale for Wine)
  unixodbc unixodbc-dev tdsodbc                     # the database client on Linux and under Wine (FreeTDS)
  krb5-kdc krb5-admin-server krb5-user python3-gssapi  # Windows authentication against the SQL Server stand-in
  7zip                                              # the engine packages the Wine tests make
  osslsigncode                                      # Authenticode signature of the setup program
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm fetches the real 7za.exe (package 7zip-bin) for the Wine tests; a
# Node.js installed another way brings its own npm, which Debian's conflicts with.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
