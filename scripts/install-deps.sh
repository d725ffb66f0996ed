#!/usr/bin/env bash
# Installs every build, test, packaging and benchmark dependency from Debian
# packages, on Debian 12 and every release since. Idempotent, quick when
# everything is already there, and needs no root then. Without root it names
# what is missing and the command that installs it, and fails.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-serialport-dev libqt6serialport6 qt6-image-formats-plugins
  libqrcodegencpp-dev
  # tests (clang and the sanitizer runtime of the release's default clang)
  googletest libgtest-dev clang libclang-rt-dev
  xvfb xauth xdotool x11-utils zbar-tools socat curl iproute2 util-linux mount procps
  dbus at-spi2-core python3-pyatspi
  weston qt6-wayland
  # gpsd's daemon alone, a peer that the tests start themselves (its client
  # tools, gpsd-clients, stay out)
  gpsd
  python3 python3-pil python3-xlib
  # the track and the record as GDAL and gpxpy read them
  gdal-bin python3-gpxpy
  # the suite on another release (make test-release)
  mmdebstrap git
  # benchmarks
  nginx-light wrk
  # packaging, and its test
  dpkg-dev file lintian appstream
)
boost_min=1.81
# GNOME's compositor for the Wayland tests at fractional scales, where the
# release's mutter has gdctl to set them (mutter 48, Debian 13, on): headless
# mutter, PipeWire for its screenshots, and GStreamer to take one frame.
mutter_min=48
mutter_packages=(mutter mutter-common-bin pipewire wireplumber gstreamer1.0-pipewire
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good)
# KDE's compositor for the Wayland tests at fractional scales, where the
# release has KWin 6 (Debian 13 on; Debian 12's Qt 6.4 knows no fractional
# scales): kwin_wayland, whose X11 backend draws into an Xvfb window for the
# tests' screenshots, kscreen-doctor to set the scale, and Breeze's window
# decorations, which KWin draws, as in a Plasma session.
kwin_min=4:6
kwin_packages=(kwin-wayland libkscreen-bin kwin-style-breeze)

# The candidate version of a package in the archive's lists, if they have it.
candidate() {
  apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1
}

# The Boost headers package, 1.81 or later: the release's default where it is
# new enough (Debian 13 on), else the newest versioned one (Debian 12 has
# 1.74 as its default and 1.81 beside it). Empty if the lists hold neither.
boost_package() {
  local version newest
  version=$(candidate libboost-dev)
  if [ -n "$version" ] && dpkg --compare-versions "$version" ge "$boost_min"; then
    echo libboost-dev
    return
  fi
  newest=$(apt-cache pkgnames libboost 2>/dev/null | grep -E '^libboost[0-9]+\.[0-9]+-dev$' |
    sort -V | tail -n 1)
  version=${newest#libboost}
  version=${version%-dev}
  if [ -n "$newest" ] && dpkg --compare-versions "$version" ge "$boost_min"; then
    echo "$newest"
  fi
}

# A Boost headers package with the compiled libraries the program links
# beside it, of the same version: libboost-dev with libboost-json-dev and
# libboost-url-dev, or libboost1.81-dev with libboost-json1.81-dev and so on.
boost_set() {
  local suffix=${1#libboost}
  echo "$1 libboost-json$suffix libboost-url$suffix"
}

# Whether a Boost set new enough is installed (asking dpkg alone, which is
# quicker than a look at the archive).
boost_installed() {
  local name version status part complete
  while read -r name version status; do
    [[ $name =~ ^libboost([0-9]+\.[0-9]+)?-dev$ && $status == "install ok installed" ]] &&
      dpkg --compare-versions "$version" ge "$boost_min" || continue
    complete=1
    for part in $(boost_set "$name"); do installed "$part" || complete=0; done
    [ "$complete" = 1 ] && return 0
  done < <(dpkg-query -W -f='${Package} ${Version} ${Status}\n' 'libboost*-dev' 2>/dev/null)
  return 1
}

# The parts of a Boost set that are not installed.
boost_missing() {
  local part
  for part in $(boost_set "$1"); do installed "$part" || echo "$part"; done
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The mutter set's packages that are missing, where this release's mutter is
# new enough: as dpkg has it installed, else as the archive's lists (empty
# before an update) offer it.
mutter_missing() {
  local version p
  if installed mutter-common-bin; then
    version=$(dpkg-query -W -f='${Version}' mutter-common-bin)
  else
    version=$(candidate mutter-common-bin)
  fi
  [ -n "$version" ] && dpkg --compare-versions "$version" ge "$mutter_min" || return 0
  for p in "${mutter_packages[@]}"; do installed "$p" || echo "$p"; done
}

# The KWin set's packages that are missing, where this release's KWin is new
# enough (as for mutter's).
kwin_missing() {
  local version p
  if installed kwin-wayland; then
    version=$(dpkg-query -W -f='${Version}' kwin-wayland)
  else
    version=$(candidate kwin-wayland)
  fi
  [ -n "$version" ] && dpkg --compare-versions "$version" ge "$kwin_min" || return 0
  for p in "${kwin_packages[@]}"; do installed "$p" || echo "$p"; done
}

# One question to dpkg for the whole list: quick when everything is here.
declare -A present=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && present[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null)
missing=()
for p in "${packages[@]}"; do
  [ -n "${present[$p]:-}" ] || missing+=("$p")
done
mapfile -t -O "${#missing[@]}" missing < <(mutter_missing)
mapfile -t -O "${#missing[@]}" missing < <(kwin_missing)
# A fresh system's lists may be empty: then Boost is looked up after the update.
boost_unknown=0
if ! boost_installed; then
  boost=$(boost_package)
  if [ -z "$boost" ]; then
    boost_unknown=1
    missing+=("libboost-dev")
  else
    mapfile -t -O "${#missing[@]}" missing < <(boost_missing "$boost")
  fi
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  {
    echo "Missing Debian packages: ${missing[*]}"
    [ "$boost_unknown" = 0 ] || echo "(libboost-dev stands for Boost $boost_min or later: run apt-get update to find its name)"
    echo "Install them with:"
    echo "  sudo apt-get install ${missing[*]}"
  } >&2
  exit 1
fi

# nginx and gpsd are only peers of the benchmarks and the tests, which start
# them themselves. When this run brings in their services (nginx-common ships
# nginx's, gpsd its socket and service), keep them from starting while the
# packages install, and leave them disabled. An nginx or a gpsd that was here
# before belongs to someone else and is left alone.
installs_nginx_service=0
installed nginx-common || installs_nginx_service=1
installs_gpsd_service=0
installed gpsd || installs_gpsd_service=1
policy=/usr/sbin/policy-rc.d
own_policy=0
remove_own_policy() {
  if [ "$own_policy" -eq 1 ]; then rm -f "$policy"; fi
}
trap remove_own_policy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# A policy already in place is the administrator's: it stays as it is.
if [ "$installs_nginx_service$installs_gpsd_service" != 00 ] && [ ! -e "$policy" ]; then
  own_policy=1
  printf '%s\n' '#!/bin/sh' '# Written by install-deps.sh for the length of its install.' \
    'case "$1" in nginx | nginx.service | gpsd | gpsd.service | gpsd.socket) exit 101 ;; esac' \
    'exit 0' >"$policy"
  chmod 0755 "$policy"
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
if [ "$boost_unknown" = 1 ]; then
  boost=$(boost_package)
  if [ -z "$boost" ]; then
    echo "This release's archive has no Boost $boost_min or later (libboost-dev, libboostX.Y-dev)." >&2
    exit 1
  fi
  others=()
  for p in "${missing[@]}"; do [ "$p" = libboost-dev ] || others+=("$p"); done
  missing=("${others[@]}")
  mapfile -t -O "${#missing[@]}" missing < <(boost_missing "$boost")
  [ ${#missing[@]} -eq 0 ] && exit 0
fi
# Looked up again in the fresh lists; each package named once.
mapfile -t -O "${#missing[@]}" missing < <(mutter_missing)
mapfile -t -O "${#missing[@]}" missing < <(kwin_missing)
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
echo "Installing: ${missing[*]}"
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

if [ "$installs_nginx_service" -eq 1 ] && installed nginx-common && [ -d /run/systemd/system ]; then
  systemctl disable --now nginx.service >/dev/null 2>&1 || true
fi
# The socket first: a client's connection to it would start the service again.
if [ "$installs_gpsd_service" -eq 1 ] && installed gpsd && [ -d /run/systemd/system ]; then
  systemctl disable --now gpsd.socket gpsd.service >/dev/null 2>&1 || true
fi
