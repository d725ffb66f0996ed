#!/usr/bin/env bash
# scripts/install-deps.sh as root on a machine of stubs: dpkg-query answers
# from a list of missing packages, apt-get "installs" them and notes which
# policy-rc.d was in place meanwhile, systemctl notes what it was asked. All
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
# dpkg-query -W -f='${Status}' PACKAGE: installed unless listed as missing.
if grep -qxF -- "${!#}" "$STATE/missing"; then
  echo "dpkg-query: no packages found matching ${!#}" >&2
  exit 1
fi
printf 'install ok installed'
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/bin/bash
[ "$1" = install ] || exit 0
shift
packages=()
for p in "$@"; do [[ $p == -* ]] || packages+=("$p"); done
echo "${packages[*]}" >>"$STATE/installed"
# The policy in place while packages install, and its answers for nginx and
# for another service.
if [ -e /usr/sbin/policy-rc.d ]; then
  cp /usr/sbin/policy-rc.d "$STATE/policy-during"
  for service in nginx nginx.service ssh; do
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
for command in dpkg-query apt-get systemctl; do
  if [ -e "/usr/bin/$command" ]; then mount --bind "$stubs/$command" "/usr/bin/$command"; fi
done

admin_policy=$'#!/bin/sh\n# The administrator\'s: no service starts.\nexit 101\n'
failures=0

# check NAME MISSING POLICY APT STATUS INSTALLED DURING AFTER SYSTEMCTL
#   MISSING    the packages not installed before the run
#   POLICY     none or admin: the policy-rc.d in place before the run
#   APT        ok or fails
#   STATUS     the run's expected exit status
#   INSTALLED  the packages handed to apt-get install, or none
#   DURING     none, ours (refuses nginx alone) or admin: the policy while installing
#   AFTER      none or admin: the policy left afterwards
#   SYSTEMCTL  what systemctl was asked, or none
check() {
  local name=$1 missing=$2 before=$3 apt=$4 status=$5 installed=$6 during=$7 after=$8
  local systemctl=$9
  rm -rf "$state" "$policy"
  mkdir "$state"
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
    elif [ "$(paste -sd' ' "$state/policy-answers")" = "nginx 101 nginx.service 101 ssh 0" ]; then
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
#     name                                   missing                       policy apt   status installed          during after systemctl
check "nothing missing: nothing to do"       ""                            none   ok    0      none               none   none  none
check "an nginx already here is left alone"  "wrk"                         none   ok    0      wrk                none   none  none
check "an nginx it brings in stays stopped"  "nginx-light nginx-common wrk" none  ok    0      "nginx-light wrk"  ours   none  "$disable"
check "the administrator's policy stays"     "nginx-light nginx-common"    admin  ok    0      nginx-light        admin  admin "$disable"
check "a failed install removes its policy"  "nginx-light nginx-common"    none   fails 100    nginx-light        ours   none  none

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
