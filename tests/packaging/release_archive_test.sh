#!/usr/bin/env bash
# scripts/test-release.sh as a machine sees it whose archive does not answer,
# and one whose archive answers without the release: apt-get indextargets is
# a stub that names an archive on this machine's loopback (a port where
# nothing listens; a directory served by python3's http.server). The script
# must say which of the two it met. In a mount namespace of its own, so that
# the stub is seen by the script alone.
#   tests/packaging/release_archive_test.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${TARNWICK_OUTER_MOUNTS:-}" ]; then
  TARNWICK_OUTER_MOUNTS=$(readlink /proc/self/ns/mnt) exec unshare --mount \
    --propagation private -- bash "$0" "$@"
fi
[ "$(readlink /proc/self/ns/mnt)" != "$TARNWICK_OUTER_MOUNTS" ] ||
  { echo "not in a mount namespace of its own: refusing to run" >&2; exit 1; }

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; fi
  rm -rf -- "$work"
}
trap cleanup EXIT

stub=$work/apt-get
cat >"$stub" <<'STUB'
#!/bin/bash
# apt-get indextargets: this machine's one Debian entry, at $ARCHIVE.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
[ "$1" = indextargets ] && echo "$ARCHIVE $codename main Debian"
STUB
chmod +x "$stub"
mount --bind "$stub" "$(command -v apt-get)"

failures=0
expect() {  # ARCHIVE TEXT: test-release.sh with that archive fails, saying TEXT
  local said status=0
  said=$(ARCHIVE=$1 bash "$top/scripts/test-release.sh" tarnwick-archive-test 2>&1) || status=$?
  if [ "$status" -ne 2 ] || [[ $said != *"$2"* ]]; then
    printf 'archive %s: status %s, expected 2 and "%s"; it said:\n%s\n' "$1" "$status" "$2" "$said"
    failures=$((failures + 1))
  fi
}

# Port 9 (discard): nothing listens there in this test's network.
expect http://127.0.0.1:9/debian "the Debian archive at http://127.0.0.1:9/debian could not be reached"
mkdir -p "$work/archive/debian"
# Unbuffered: the port it took is read from what it prints.
python3 -u -m http.server --bind 127.0.0.1 --directory "$work/archive" 0 >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -n1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "http.server did not start"; cat "$work/server.log"; exit 1; }
expect "http://127.0.0.1:$port/debian" "no suite tarnwick-archive-test in the Debian archive"

[ ! -e "$top/build/releases/tarnwick-archive-test.tar" ] || { echo "a root was cached"; exit 1; }
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "test-release.sh tells an archive that cannot be reached from one without the release"
