#!/usr/bin/env bash
# Installs every build, test, packaging and benchmark dependency from Debian
# packages. Idempotent, quick when everything is already there, and needs no
# root then. Without root it names what is missing and the command that
# installs it, and fails.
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
  # packaging, and its test
  dpkg-dev file lintian appstream
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  {
    echo "Missing Debian packages: ${missing[*]}"
    echo "Install them with:"
    echo "  sudo apt-get install ${missing[*]}"
  } >&2
  exit 1
fi

# nginx is only a benchmark peer, which the benchmarks start themselves. When
# this run brings in its service (nginx-common ships it), keep the service
# from starting while the packages install, and leave it disabled. An nginx
# that was here before belongs to someone else and is left alone.
installs_nginx_service=0
installed nginx-common || installs_nginx_service=1
policy=/usr/sbin/policy-rc.d
own_policy=0
remove_own_policy() {
  if [ "$own_policy" -eq 1 ]; then rm -f "$policy"; fi
}
trap remove_own_policy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# A policy already in place is the administrator's: it stays as it is.
if [ "$installs_nginx_service" -eq 1 ] && [ ! -e "$policy" ]; then
  own_policy=1
  printf '%s\n' '#!/bin/sh' '# Written by install-deps.sh for the length of its install.' \
    'case "$1" in nginx | nginx.service) exit 101 ;; esac' 'exit 0' >"$policy"
  chmod 0755 "$policy"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

if [ "$installs_nginx_service" -eq 1 ] && installed nginx-common && [ -d /run/systemd/system ]; then
  systemctl disable --now nginx.service >/dev/null 2>&1 || true
fi
