#!/usr/bin/env bash
# Builds the Debian source package and binary packages of the checkout's
# committed HEAD in a fresh root of a Debian release, checks them with that
# release's lintian, and runs their autopkgtest in another fresh root:
#
#   scripts/build-deb.sh RELEASE [--twice]
#   make deb RELEASE=trixie          make package (this machine's release)
#
# The roots are scripts/test-release.sh's (its cached bare root of RELEASE,
# build/releases/RELEASE.tar); the packages, lintian's report and the test's
# log land in build/deb/RELEASE/. As root. In the first root:
#
# 1. the committed tree (git archive) becomes /build/tarnwick-VERSION, and
#    apt-get build-dep installs what debian/control asks for, choosing among
#    alternatives as the release's archive has them;
# 2. dpkg-buildpackage builds it as an unprivileged user, in a network
#    namespace of its own where only the loopback interface is up (as
#    sbuild's unshare mode builds), which also runs the tests of the
#    "standalone" label (dh_auto_test);
# 3. lintian --pedantic passes the source and the binary packages, failing
#    on any error or warning;
# 4. with --twice, the same source is built again, varying what reprotest
#    varies: the build path, the user, the umask, the locale, the time zone
#    and the clock (faketime a year and more ahead), and without the tests
#    (nocheck, which must not change the packages either; the first build
#    ran them); every package of the two builds must be the same bytes, or
#    diffoscope's report of the difference is in build/deb/RELEASE/diffoscope.txt.
# The second root holds only the release's essential packages, apt and
# autopkgtest: autopkgtest installs the built package there with what it
# depends on, and runs debian/tests as an unprivileged user, in a network
# namespace of its own again (the test's isolation-container: port 8888).
# The exit status is the first failing step's.
set -uo pipefail

say() { printf 'build-deb: %s\n' "$*"; }
fail() {
  printf 'build-deb: %s\n' "$*" >&2
  exit 2
}
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
# COMMAND... in a network namespace of its own, with its loopback interface up.
own_network() {
  unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
}
as_user() {  # USER: in $as_user, the command that runs a command as USER, in a clean environment
  as_user=(setpriv --reuid "$1" --regid "$1" --init-groups --
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="/home/$1" USER="$1" LOGNAME="$1"
    LANG="${LANG:-C.UTF-8}" ${TZ:+TZ="$TZ"} ${LC_ALL:+LC_ALL="$LC_ALL"}
    ${DEB_BUILD_OPTIONS:+DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS"})
}

# --- in the release's root (through scripts/test-release.sh) -----------------

# DIR USER UMASK [WRAPPER...]: dpkg-buildpackage of the committed tree in
# DIR/tarnwick-VERSION, as USER, with UMASK, under WRAPPER (faketime).
build_once() {
  local dir=$1 user=$2 umask=$3 source=$1/tarnwick-$version
  shift 3
  useradd --create-home "$user" || return
  mkdir -p "$source" && git archive HEAD | tar -x -C "$source" && chown -R "$user:" "$dir" || return
  as_user "$user"
  # shellcheck disable=SC2016  # the inner shell's own arguments
  (cd "$source" && own_network "${as_user[@]}" \
    sh -c 'umask "$1" && shift && exec "$@"' sh "$umask" "$@" dpkg-buildpackage -us -uc)
}

build() {  # [--twice]
  say "apt-get build-dep (Debian $(cat /etc/debian_version))"
  apt-get update -qq && apt_install dpkg-dev iproute2 lintian passwd &&
    DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq ./ >/dev/null || return
  version=$(dpkg-parsechangelog -S Version)
  dpkg-query -W -f '${db:Status-Abbrev} ${Package} ${Version}\n' 'libboost*-dev' cmake debhelper \
    qt6-base-dev appstream 2>/dev/null | awk '$1 == "ii" { print "  " $2 " " $3 }'
  say "dpkg-buildpackage in /build/a, as the user builder"
  build_once /build/a builder 0022 || return
  local packages=(/build/a/*.changes)
  say "lintian $(dpkg-query -W -f '${Version}' lintian) --pedantic on ${packages[*]##*/}"
  as_user builder
  (cd /build/a && "${as_user[@]}" bash "tarnwick-$version/scripts/lintian-pedantic.sh" \
    "${packages[@]##*/}") 2>&1 | tee "$results/lintian.txt"
  local status=${PIPESTATUS[0]}
  cp /build/a/*.changes /build/a/*.buildinfo /build/a/*.dsc /build/a/*.tar.* /build/a/*.deb \
    "$results/" || return
  [ "$status" -eq 0 ] || return "$status"
  [ "${1-}" = --twice ] || return 0

  apt_install faketime locales || return
  sed -i 's/^# *\(fr_CH.UTF-8\)/\1/' /etc/locale.gen && locale-gen >/dev/null || return
  say "dpkg-buildpackage again in /build/other/path, as the user someone, umask 0002, fr_CH.UTF-8, UTC+14, 398 days ahead, without the tests"
  DEB_BUILD_OPTIONS=nocheck LANG=fr_CH.UTF-8 LC_ALL=fr_CH.UTF-8 TZ='<+14>-14' \
    build_once /build/other/path someone 0002 faketime -f +398d || return
  compare /build/a /build/other/path
}

compare() {  # DIR DIR: the packages of two builds, byte for byte
  local file differ=0
  for file in "$1"/*.deb "$1"/*.dsc "$1"/*.tar.*; do
    if cmp -s "$file" "$2/${file##*/}"; then
      say "same bytes: ${file##*/}"
    else
      say "DIFFERENT: ${file##*/}"
      differ=1
    fi
  done
  [ "$differ" = 1 ] || return 0
  apt_install diffoscope-minimal || return
  diffoscope --text "$results/diffoscope.txt" "$1"/*.changes "$2"/*.changes
  say "diffoscope's report: build/deb/${results##*/}/diffoscope.txt"
  return 1
}

autopkgtest_run() {
  say "autopkgtest $(cd "$results" && echo tarnwick_*.deb tarnwick_*.dsc)"
  apt-get update -qq && apt_install autopkgtest dpkg-dev iproute2 passwd && useradd --create-home tester ||
    return
  dpkg-query -W -f '  ${Package} ${Version}\n' autopkgtest
  # Downloaded here, for autopkgtest to install without a network.
  local needs
  needs=$(awk '/^[^ \t#]/ { depends = tolower($1) == "depends:"; if (depends) sub(/^[^:]*:/, "") }
    depends { gsub(/,/, " "); print }' debian/tests/control | tr -s ' \t' '\n' | grep -vx -e '' -e tarnwick)
  # shellcheck disable=SC2086  # one package a word
  DEBIAN_FRONTEND=noninteractive apt-get install --download-only -y -qq --no-install-recommends \
    $needs "$results"/tarnwick_*.deb >/dev/null || return
  # The network namespace is the container that isolation-container asks for.
  own_network autopkgtest --user tester --ignore-restrictions=isolation-container \
    "$results"/tarnwick_*.deb "$results"/tarnwick_*.dsc -- null 2>&1 | tee "$results/autopkgtest.log"
  return "${PIPESTATUS[0]}"
}

# In the root: --build RELEASE [--twice] or --test RELEASE. What they make
# goes to build/deb/RELEASE; the packages they download stay in
# build/deb/apt/RELEASE for the next run.
if [ "${1-}" = --build ] || [ "${1-}" = --test ]; then
  results=/srv/share/$2
  mkdir -p "/srv/share/apt/$2/partial" || exit 2
  echo "Dir::Cache::Archives \"/srv/share/apt/$2/\";" >/etc/apt/apt.conf.d/90build-deb-cache
  # A root for one run: dpkg need not sync every file it unpacks.
  echo force-unsafe-io >/etc/dpkg/dpkg.cfg.d/90build-deb
fi
case ${1-} in
  --build)
    shift 2
    build "$@"
    exit
    ;;
  --test)
    autopkgtest_run
    exit
    ;;
esac

# --- on this machine --------------------------------------------------------------
cd "$(dirname "$0")/.." || exit 2
release=${1-}
case $release in '' | -* | *[!a-z0-9.-]*) fail "usage: scripts/build-deb.sh RELEASE [--twice]" ;; esac
shift
case ${1-} in '' | --twice) ;; *) fail "usage: scripts/build-deb.sh RELEASE [--twice]" ;; esac
out=build/deb/$release
rm -rf "$out" && mkdir -p "$out" || exit 2
started=$SECONDS
bash scripts/test-release.sh "$release" --share build/deb -- bash scripts/build-deb.sh --build "$release" "$@" ||
  fail "the build in Debian $release failed (lintian's report, if it ran: $out/lintian.txt)"
bash scripts/test-release.sh "$release" --share build/deb -- bash scripts/build-deb.sh --test "$release" ||
  fail "autopkgtest failed in Debian $release ($out/autopkgtest.log)"
say "Debian $release: built, lintian and autopkgtest passed, in $(((SECONDS - started) / 60))m$(((SECONDS - started) % 60))s:"
ls -l "$out"
