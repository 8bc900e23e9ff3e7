#!/bin/sh
# Installs what the build, the tests and the interop partners need (Debian 12). Quick when
# everything is already there.
set -e
PACKAGES="build-essential g++ clang libclang-rt-dev cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-svg-dev xvfb xauth zlib1g-dev libminiupnpc-dev libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 mktorrent transmission-cli transmission-daemon aria2 python3-libtorrent time
  microsocks dante-server tinyproxy miniupnpd miniupnpd-nftables miniupnpc nftables iproute2
  opentracker desktop-file-utils xdg-utils"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "setup: installing$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
