#!/usr/bin/env bash
# scripts/install-deps.sh as root on a machine of stubs: dpkg-query answers
# from a list of missing packages, apt-cache from the archive of a release of
# each kind, apt-get "installs" them and notes which policy-rc.d was in place
# meanwhile, systemctl notes what it was asked. All
# of it in a mount namespace of its own, with an empty /usr/sbin (where
# policy-rc.d lives) and /run of its own and the stubs mounted over the real
# commands: the machine's policy and packages are out of reach.
#   tests/packaging/install_deps_test.sh
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh

if [ -z "${TARNWICK_OUTER_MOUNTS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then own_user=; else own_user=--map-root-user; fi
  TARNWICK_OUTER_MOUNTS=$(readlink /proc/self/ns/mnt) exec unshare --mount \
    --propagation private $own_user -- bash "$0" "$@"
fi
if [ "$(readlink /proc/self/ns/mnt)" = "$TARNWICK_OUTER_MOUNTS" ]; then
  echo "not in a mount namespace of its own: refusing to run" >&2
  exit 1
fi

policy=/usr/sbin/policy-rc.d
stubs=/run/tarnwick-stubs
state=/run/tarnwick-state
mount -t tmpfs tarnwick-run /run
mount -t tmpfs tarnwick-sbin /usr/sbin
mkdir -p /run/systemd/system "$stubs"

cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/bash
# dpkg-query -W -f=FORMAT PACKAGE...: installed unless listed as missing, at
# the archive's version; a pattern ("libboost*-dev") matches the archive's
# packages that are installed.
format=${2#-f=}
shift 2
status=0
for arg in "$@"; do
  if [[ $arg == *'*'* ]]; then
    names=()
    while read -r name _; do
      # shellcheck disable=SC2053
      [[ $name == $arg ]] && ! grep -qxF -- "$name" "$STATE/missing" && names+=("$name")
    done <"$STATE/archive"
  elif grep -qxF -- "$arg" "$STATE/missing"; then
    echo "dpkg-query: no packages found matching $arg" >&2
    status=1
    continue
  else
    names=("$arg")
  fi
  for name in "${names[@]}"; do
    version=$(awk -v p="$name" '$1 == p { print $2 }' "$STATE/archive")
    line=${format//'${Package}'/$name}
    line=${line//'${Version}'/${version:-1.0}}
    printf '%b' "${line//'${Status}'/install ok installed}"
  done
done
exit "$status"
EOF
cat >"$stubs/apt-cache" <<'EOF'
#!/bin/bash
# apt-cache show --no-all-versions PACKAGE, apt-cache pkgnames PREFIX: from the
# archive's lists, lines of "package version".
case $1 in
  show)
    version=$(awk -v p="${!#}" '$1 == p { print $2 }' "$STATE/lists")
    [ -n "$version" ] || { echo "E: No packages found" >&2; exit 100; }
    printf 'Package: %s\nVersion: %s\n\n' "${!#}" "$version" ;;
  pkgnames) awk -v p="$2" 'index($1, p) == 1 { print $1 }' "$STATE/lists" ;;
esac
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/bin/bash
if [ "$1" = update ]; then
  cp "$STATE/archive" "$STATE/lists"
  exit 0
fi
[ "$1" = install ] || exit 0
shift
packages=()
for p in "$@"; do [[ $p == -* ]] || packages+=("$p"); done
echo "${packages[*]}" >>"$STATE/installed"
# The policy in place while packages install, and its answers for nginx and
# for another service.
if [ -e /usr/sbin/policy-rc.d ]; then
  cp /usr/sbin/policy-rc.d "$STATE/policy-during"
  for service in nginx nginx.service gpsd gpsd.service gpsd.socket ssh; do
    /usr/sbin/policy-rc.d "$service" start && echo "$service 0" || echo "$service $?"
  done >"$STATE/policy-answers"
fi
[ ! -e "$STATE/apt-fails" ] || exit 100
# nginx-light brings in nginx-common, which ships the service.
gone=("${packages[@]}")
[[ " ${packages[*]} " != *" nginx-light "* ]] || gone+=(nginx-common)
grep -vxF -f <(printf '%s\n' "${gone[@]}") "$STATE/missing" >"$STATE/left" || true
mv "$STATE/left" "$STATE/missing"
EOF
cat >"$stubs/systemctl" <<'EOF'
#!/bin/bash
echo "$*" >>"$STATE/systemctl"
EOF
chmod 0755 "$stubs"/*
# Should PATH ever miss the stubs, the real commands are stubs too.
for command in dpkg-query apt-cache apt-get systemctl; do
  if [ -e "/usr/bin/$command" ]; then mount --bind "$stubs/$command" "/usr/bin/$command"; fi
done

admin_policy=$'#!/bin/sh\n# The administrator\'s: no service starts.\nexit 101\n'
failures=0

# The archives of a release of each kind, as "package version" lines.
declare -A archives=(
  # Debian 12: the default Boost is too old, a newer one stands beside it.
  [bookworm]=$'libboost-dev 1.74.0.3\nlibboost1.74-dev 1.74.0-18.1\nlibboost1.81-dev 1.81.0-5\nlibboost-json1.81-dev 1.81.0-5\nlibboost-url1.81-dev 1.81.0-5'
  # Debian 13 and testing: the default is new enough.
  [trixie]=$'libboost-dev 1.83.0.2\nlibboost1.83-dev 1.83.0-4.2\nlibboost-json-dev 1.83.0.2\nlibboost-url-dev 1.83.0.2'
  [forky]=$'libboost-dev 1.92.0.1\nlibboost1.92-dev 1.92.0-1\nlibboost1.90-dev 1.90.0-3\nlibboost-json-dev 1.92.0.1\nlibboost-url-dev 1.92.0.1\nlibboost-json1.90-dev 1.90.0-3\nlibboost-url1.90-dev 1.90.0-3'
  # Older than any release the program builds on.
  [bullseye]=$'libboost-dev 1.74.0.3\nlibboost1.74-dev 1.74.0-9'
)

# check NAME ARCHIVE MISSING POLICY APT STATUS INSTALLED DURING AFTER SYSTEMCTL
#   ARCHIVE    the release whose archive apt-cache answers from; "fresh-"
#              before it: its lists are empty until apt-get update
#   MISSING    the packages not installed before the run
#   POLICY     none or admin: the policy-rc.d in place before the run
#   APT        ok or fails
#   STATUS     the run's expected exit status
#   INSTALLED  the packages handed to apt-get install, or none
#   DURING     none, ours (refuses nginx and gpsd alone) or admin: the policy while installing
#   AFTER      none or admin: the policy left afterwards
#   SYSTEMCTL  what systemctl was asked, or none
check() {
  local name=$1 archive=$2 missing=$3 before=$4 apt=$5 status=$6 installed=$7 during=$8
  local after=$9 systemctl=${10}
  rm -rf "$state" "$policy"
  mkdir "$state"
  printf '%s\n' "${archives[${archive#fresh-}]}" >"$state/archive"
  if [[ $archive == fresh-* ]]; then : >"$state/lists"; else cp "$state/archive" "$state/lists"; fi
  tr ' ' '\n' <<<"$missing" >"$state/missing"
  [ "$apt" = ok ] || touch "$state/apt-fails"
  if [ "$before" = admin ]; then
    printf '%s' "$admin_policy" >"$policy"
    chmod 0750 "$policy"
  fi

  local got=0
  STATE=$state PATH="$stubs:/usr/bin:/bin" bash "$script" >"$state/output" 2>&1 || got=$?

  local wrong=()
  [ "$got" = "$status" ] || wrong+=("exit status $got, not $status")
  local handed=none
  [ ! -e "$state/installed" ] || handed=$(paste -sd' ' "$state/installed")
  [ "$handed" = "$installed" ] || wrong+=("apt-get install got '$handed', not '$installed'")

  local seen=none
  if [ -e "$state/policy-during" ]; then
    seen=other
    if [ "$(cat "$state/policy-during")" = "$(printf '%s' "$admin_policy")" ]; then
      seen=admin
    elif [ "$(paste -sd' ' "$state/policy-answers")" = \
      "nginx 101 nginx.service 101 gpsd 101 gpsd.service 101 gpsd.socket 101 ssh 0" ]; then
      seen=ours
    fi
  fi
  [ "$seen" = "$during" ] || wrong+=("policy while installing: $seen, not $during")

  local left=none
  if [ -e "$policy" ]; then
    left=other
    if [ "$(cat "$policy")" = "$(printf '%s' "$admin_policy")" ] &&
      [ "$(stat -c %a "$policy")" = 750 ]; then left=admin; fi
  fi
  [ "$left" = "$after" ] || wrong+=("policy afterwards: $left, not $after")

  local asked=none
  [ ! -e "$state/systemctl" ] || asked=$(paste -sd';' "$state/systemctl")
  [ "$asked" = "$systemctl" ] || wrong+=("systemctl asked '$asked', not '$systemctl'")

  if [ ${#wrong[@]} -eq 0 ]; then
    echo "ok      $name"
  else
    failures=$((failures + 1))
    echo "FAILED  $name"
    printf '          %s\n' "${wrong[@]}"
    sed 's/^/          | /' "$state/output"
  fi
}

disable="disable --now nginx.service"
#     name                                     archive     missing                       policy apt   status installed          during after systemctl
check "nothing missing: nothing to do"         trixie      ""                            none   ok    0      none               none   none  none
check "an nginx already here is left alone"    trixie      "wrk"                         none   ok    0      wrk                none   none  none
check "an nginx it brings in stays stopped"    trixie      "nginx-light nginx-common wrk" none  ok    0      "nginx-light wrk"  ours   none  "$disable"
check "the administrator's policy stays"       trixie      "nginx-light nginx-common"    admin  ok    0      nginx-light        admin  admin "$disable"
check "a gpsd it brings in stays stopped"     trixie      "gpsd wrk"                    none   ok    0      "gpsd wrk"         ours   none  "disable --now gpsd.socket gpsd.service"
check "both brought in: both stay stopped"     trixie      "gpsd nginx-light nginx-common" none ok   0      "gpsd nginx-light" ours   none  "$disable;disable --now gpsd.socket gpsd.service"
check "a failed install removes its policy"    trixie      "nginx-light nginx-common"    none   fails 100    nginx-light        ours   none  none
# Boost 1.81 or later, as each release offers it.
b12="libboost-json1.81-dev libboost-url1.81-dev"
b13="libboost-json-dev libboost-url-dev"
b90="libboost-json1.90-dev libboost-url1.90-dev"
check "Debian 12: the versioned Boost"         bookworm    "libboost-dev libboost1.74-dev libboost1.81-dev $b12" none ok 0 "libboost1.81-dev $b12" none none none
check "Debian 12: its Boost already here"      bookworm    "libboost-dev libboost1.74-dev" none ok   0      none               none   none  none
check "Debian 12: the libraries beside it"     bookworm    "libboost-dev libboost1.74-dev libboost-url1.81-dev" none ok 0 "libboost-url1.81-dev" none none none
check "Debian 13: the default Boost"           trixie      "clang libboost-dev libboost1.83-dev $b13" none ok 0  "clang libboost-dev $b13" none  none  none
check "testing: the default Boost"             forky       "libboost-dev libboost1.92-dev libboost1.90-dev $b13 $b90" none ok 0 "libboost-dev $b13" none none none
check "testing: an older Boost that serves"    forky       "libboost-dev libboost1.92-dev $b13" none ok   0      none               none   none  none
check "a fresh system: Boost after the update" fresh-forky "mount libboost-dev libboost1.92-dev libboost1.90-dev $b13 $b90" none ok 0 "mount libboost-dev $b13" none none none
check "no Boost new enough: said, not guessed" bullseye    "libboost-dev"                none   ok    1      none               none   none  none
if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
