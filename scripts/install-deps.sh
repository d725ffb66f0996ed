#!/usr/bin/env bash
# Installs every build, test and benchmark dependency from Debian packages.
# Idempotent, and quick when everything is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-serialport-dev libqt6serialport6 qt6-image-formats-plugins
  libboost1.81-dev libqrcodegencpp-dev
  # tests
  googletest libgtest-dev clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils zbar-tools socat curl iproute2 util-linux procps
  dbus at-spi2-core python3-pyatspi
  python3 python3-pil python3-xlib
  # benchmarks
  nginx-light wrk
  # packaging
  dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# nginx is only a benchmark peer: never leave it running as a service.
if command -v systemctl >/dev/null 2>&1; then systemctl disable --now nginx >/dev/null 2>&1 || true; fi
pkill -x nginx 2>/dev/null || true
