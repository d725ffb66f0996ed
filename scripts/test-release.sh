#!/usr/bin/env bash
# Runs the whole test suite on another Debian release, on this machine:
#
#   scripts/test-release.sh RELEASE [--keep] [--share DIR] [-- COMMAND [ARG...]]
#   make test-release RELEASE=trixie
#
# RELEASE is a codename or suite of the Debian archive that apt here uses:
# bookworm, trixie, forky, testing, ... As root, the script
#
# 1. makes a bare root file system of RELEASE with mmdebstrap: its apt variant
#    (the essential packages and apt), plus make and git, which make test needs
#    before its own scripts/install-deps.sh runs (and ca-certificates for an
#    https archive). It comes from this machine's Debian archive, as apt here
#    reads its sources (apt-get indextargets): the same URIs and components,
#    with RELEASE in place of this machine's codename, and RELEASE-updates and
#    RELEASE-security where this machine has those and the archive has them
#    for RELEASE. The bare root is cached as build/releases/RELEASE.tar, so
#    later runs do not download it again: delete that file for a newer one.
# 2. unpacks a fresh copy of it into build/releases/RELEASE.run.XXXXXX/root,
#    clones the checkout's committed HEAD into its /root/tarnwick, and runs
#    there, as root with a clean environment (PATH, HOME, LANG=C.UTF-8, TERM,
#    and CI when set), `make deps` (the packages, timed on their own) and then
#    `make test`. The exit status is make test's (make deps's if that fails).
# 3. removes that copy, however the run ends, but for SIGKILL, which leaves
#    it (with nothing mounted in it) for rm -rf --one-file-system. The cache
#    stays.
#
# Testing's Release file can be past its Valid-Until date for days. For
# testing alone (the Suite its Release file names), apt accepts that:
# Acquire::Check-Valid-Until "false", given to mmdebstrap, which also writes
# it into the root's /etc/apt/apt.conf.d/99mmdebstrap for the apt-get update
# of install-deps.sh.
#
# Every step that mounts runs in a mount and PID namespace of its own
# (unshare --mount --propagation private --pid): the mounts exist only there,
# and the kernel ends the run's processes and drops its mounts with it,
# however it ends (Ctrl-C, SIGTERM, SIGKILL, a failure). In the root:
#   /          the root bound onto itself: the end-to-end tests' unshare
#              --propagation private changes the propagation of /, which
#              must be a mount point for that;
#   /proc      of the run's PID namespace: ps, /proc/PID/fd, unshare;
#   /sys       this machine's: Qt lists the serial ports from /sys/class/tty;
#   /dev       this machine's, with its /dev/pts: /dev/ttyS0, over which the
#              tests bind a pseudo-terminal, and the pseudo-terminals that
#              /dev/ptmx makes, which appear in that /dev/pts;
#   /dev/shm, /tmp, /run   tmpfs of the run's own, as a booted machine has
#              them, with /run/lock (/var/lock), where Qt locks serial ports.
# Besides, the root gets this machine's /etc/resolv.conf (for apt), and an
# /etc/hosts and /etc/machine-id where it has none, as an installed system has.
#
# The removal. A removal that ran through a bound /dev or /sys would delete
# this machine's own device nodes, so: nothing is ever mounted under the run
# directory in this machine's mount namespace; the directory is removed only
# when /proc/self/mountinfo here shows nothing mounted at or under it; and
# with rm --one-file-system.
#
# For other jobs in a fresh root (scripts/build-deb.sh builds the Debian
# package so):
#   --share DIR    binds DIR of this machine at /srv/share in the root, for
#                  what the command reads and writes there
#
# For debugging:
#   --keep         keeps the run's directory (its path is printed at the end);
#                  remove it later with rm -rf --one-file-system PATH
#   -- COMMAND     runs COMMAND in the clone instead of make deps and make
#                  test, e.g. `-- bash` for a shell in a fresh root with every
#                  mount, or `-- bash -c 'make test; exec bash'`
# shellcheck disable=SC2317  # functions that run through timed and the traps
set -uo pipefail

say() { printf 'test-release: %s\n' "$*"; }
fail() {
  printf 'test-release: %s\n' "$*" >&2
  exit 2
}
minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
timed() {  # WHAT COMMAND...: runs COMMAND, then says how long it took
  local what=$1 start=$SECONDS status
  shift
  "$@"
  status=$?
  say "$what: $(minutes $((SECONDS - start))), status $status"
  return "$status"
}

# --- inside the run's namespace ------------------------------------------------

mount_machine() {  # ROOT SHARE: what a booted machine has mounted (see the header), and SHARE
  local root=$1 share=$2
  mount --bind "$root" "$root" || return
  # Onto the root's own mount, which the chroot sees.
  if [ -n "$share" ]; then
    mkdir -p "$root/srv/share" && mount --bind "$share" "$root/srv/share" || return
  fi
  mount -t proc proc "$root/proc" &&
    mount --rbind /sys "$root/sys" &&
    mount --rbind /dev "$root/dev" &&
    mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm" &&
    mount -t tmpfs -o nosuid,nodev,mode=1777 tmp "$root/tmp" &&
    mount -t tmpfs -o nosuid,nodev,mode=0755 run "$root/run" &&
    mkdir -m 1777 "$root/run/lock"
}

in_root() {  # ROOT COMMAND...: COMMAND in the clone, as root, in a clean environment
  local root=$1
  shift
  local env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
    LANG=C.UTF-8 "TERM=${TERM:-dumb}")
  if [ -n "${CI+set}" ]; then env+=("CI=$CI"); fi
  chroot "$root" /usr/bin/env -i "${env[@]}" /bin/sh -c 'cd /root/tarnwick && exec "$@"' sh "$@"
}

inside() {  # ROOT SHARE [COMMAND...]: the run, as the first process of its namespace
  local root=$1 share=$2
  shift 2
  # Only as the first process of a namespace of its own: never mount here.
  [ "$$" -eq 1 ] || fail "--inside runs only in the run's namespace"
  mount_machine "$root" "$share" || return 2
  if [ $# -gt 0 ]; then
    in_root "$root" "$@"
    return
  fi
  timed "make deps (filling the root)" in_root "$root" make deps || return
  timed "make test" in_root "$root" make test
}

# --- on this machine -------------------------------------------------------------

in_namespace() {  # COMMAND...: COMMAND in a mount and PID namespace of its own
  # In the background, so that the signal traps below run while it goes on;
  # with SIGINT as it should be (bash has a background job ignore it), so
  # that Ctrl-C in a shell inside still stops what runs there. If this
  # script dies, unshare gets SIGKILL, and so the namespace's first process,
  # and with it every other (--kill-child).
  env --default-signal=INT,QUIT setpriv --pdeathsig KILL -- \
    unshare --mount --propagation private --pid --fork --kill-child -- "$@" &
  namespace=$!
  wait "$namespace"
  local status=$?
  namespace=
  return "$status"
}

mounts_under() {  # DIR: the mount points at or under DIR that this namespace has
  # mountinfo writes a space, tab, newline and backslash in a path as octal escapes.
  local escaped
  escaped=$(printf '%s' "$1" | sed 's/\\/\\134/g; s/ /\\040/g; s/\t/\\011/g')
  DIR=$escaped awk '$5 == ENVIRON["DIR"] || index($5, ENVIRON["DIR"] "/") == 1 { print $5 }' \
    /proc/self/mountinfo
}

remove_run() {
  local mounted
  mounted=$(mounts_under "$run")
  if [ -n "$mounted" ]; then
    printf 'test-release: still mounted, so %s stays:\n%s\n' "$run" "$mounted" >&2
    return 1
  fi
  rm -rf --one-file-system -- "$run"
}

finish() {
  local status=$?
  if [ -n "$namespace" ]; then kill -KILL "$namespace" 2>/dev/null; fi
  { wait; } 2>/dev/null
  if [ -n "$run" ] && [ -d "$run" ]; then
    if [ "$keep" = 1 ]; then
      say "kept $run (rm -rf --one-file-system it when done)"
    else
      remove_run || status=1
    fi
  fi
  exit "$status"
}

on_signal() {  # NAME STATUS
  say "$1: ending the run"
  exit "$2"
}

this_machines_archive() {  # RELEASE: "deb SITE SUITE COMPONENT..." for RELEASE
  # This machine's Debian entries, as apt reads its sources, with RELEASE in
  # place of this machine's codename. An entry whose Release file apt has read
  # names its Origin; one it has not read yet shows the field's name instead.
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
  apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT) $(ORIGIN)' \
    'Identifier: Packages' 'Target-Of: deb' "Architecture: $(dpkg --print-architecture)" |
    awk -v c="$codename" -v r="$1" '
      ($2 == c || $2 == c "-updates" || $2 == c "-security") && ($4 == "Debian" || $4 == "$(ORIGIN)") {
        key = $1 " " r substr($2, length(c) + 1)
        if (!(key in components)) order[n++] = key
        if (index(components[key] " ", " " $3 " ") == 0) components[key] = components[key] " " $3
      }
      END { for (i = 0; i < n; i++) print "deb " order[i] components[order[i]] }'
}

release_file() {  # SITE SUITE: the archive's Release file of SUITE, if it has one
  curl -fsS --max-time 60 "$1/dists/$2/Release" 2>/dev/null
}

release_sources() {  # RELEASE: "have LINE" for each line of this_machines_archive whose
  # suite the archive has; "unreachable SITE WHY" for each archive that did not answer
  local line fields error
  while read -r line; do
    read -ra fields <<<"$line"
    error=$(curl -fsS --max-time 60 -o /dev/null "${fields[1]}/dists/${fields[2]}/Release" 2>&1)
    case $? in
      0) echo "have $line" ;;
      # The archive answered, without that suite (a missing file, for file:
      # sources). Unstable, for one, has no -updates or -security suite.
      22 | 37) ;;
      *) echo "unreachable ${fields[1]} ${error#curl: }" ;;
    esac
  done < <(this_machines_archive "$1")
}

make_base() {  # RELEASE CACHE: mmdebstrap's bare root of RELEASE, as a tarball
  local sources=() options=() includes=make,git kind rest
  while read -r kind rest; do
    case $kind in
      have) sources+=("$rest") ;;
      unreachable) fail "the Debian archive at ${rest%% *} could not be reached: ${rest#* }" ;;
    esac
  done < <(release_sources "$1")
  if [ ${#sources[@]} -eq 0 ]; then
    fail "no suite $1 in the Debian archive of this machine's apt sources (apt-get indextargets)"
  fi
  printf 'test-release:   %s\n' "${sources[@]}"
  case "${sources[*]}" in *https://*) includes+=,ca-certificates ;; esac
  local line fields site=
  for line in "${sources[@]}"; do
    read -ra fields <<<"$line"
    if [ "${fields[2]}" = "$1" ]; then site=${fields[1]}; fi
  done
  [ -n "$site" ] || fail "the archive has no suite $1"
  if [ "$(release_file "$site" "$1" | sed -n 's/^Suite: //p')" = testing ]; then
    say "$1 is testing: apt, here and in the root, accepts its Release file past Valid-Until"
    options+=(--aptopt='Acquire::Check-Valid-Until "false"')
  fi
  if ! TMPDIR=$run in_namespace mmdebstrap --variant=apt --include="$includes" --format=tar \
    "${options[@]}" "$1" "$run/base.tar" "${sources[@]}" >"$run/mmdebstrap.log" 2>&1; then
    cat "$run/mmdebstrap.log" >&2
    fail "mmdebstrap failed"
  fi
  mv "$run/base.tar" "$2"
}

make_root() {  # CACHE ROOT: a fresh root from the cache, with a clone of the checkout
  local root=$2
  if ! { mkdir "$root" &&
    tar -C "$root" -xf "$1" &&
    git clone --quiet --no-hardlinks "$top" "$root/root/tarnwick" &&
    rm -f "$root/etc/resolv.conf" &&
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"; }; then
    fail "could not make the root in $root"
  fi
  if [ ! -s "$root/etc/hosts" ]; then
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  fi
  if [ ! -s "$root/etc/machine-id" ]; then
    od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$root/etc/machine-id"
    echo >>"$root/etc/machine-id"
  fi
}

usage() {
  fail "usage: scripts/test-release.sh RELEASE [--keep] [--share DIR] [-- COMMAND [ARG...]]  (RELEASE: trixie, forky, testing, bookworm, ...)"
}

if [ "${1-}" = --inside ]; then  # from the in_namespace call below
  shift
  inside "$@"
  exit
fi

cd "$(dirname "$0")/.." || exit 2
top=$(pwd -P)
script=$top/scripts/test-release.sh
run=
keep=0
share=
namespace=
release=${1-}
case $release in '' | -* | *[!a-z0-9.-]*) usage ;; esac
shift
command=()
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --share)
      if [ $# -lt 2 ] || [ ! -d "$2" ]; then fail "--share takes an existing directory"; fi
      share=$(realpath "$2")
      shift
      ;;
    --) shift; command=("$@"); break ;;
    *) usage ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || fail "needs root: it mounts, and chroots into the release's root"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (apt-get install mmdebstrap)"

trap finish EXIT
trap 'on_signal SIGINT 130' INT
trap 'on_signal SIGTERM 143' TERM
trap 'on_signal SIGHUP 129' HUP
started=$SECONDS
mkdir -p "$top/build/releases" || exit 2
cache=$top/build/releases/$release.tar
run=$(mktemp -d "$top/build/releases/$release.run.XXXXXX") || exit 2
note=
[ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] || note=" (uncommitted changes are not in it)"
say "Debian $release, commit $(git -C "$top" rev-parse --short HEAD)$note"
if [ -f "$cache" ]; then
  say "bare root: $cache (cached; delete it for a newer one)"
else
  say "making the bare root $cache from:"
  timed "making the bare root" make_base "$release" "$cache" || exit
fi
timed "unpacking the root and cloning the checkout" make_root "$cache" "$run/root"
say "root: $run/root, with the clone in /root/tarnwick"
in_namespace bash "$script" --inside "$run/root" "$share" "${command[@]}"
status=$?
say "$release: status $status, $(minutes $((SECONDS - started))) in all"
exit "$status"
