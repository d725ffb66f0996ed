#!/usr/bin/env bash
# Builds the Debian packages as `make package` does, in BUILD_DIR, and fails on
# any lintian error or warning in them, or on AppStream metadata that
# appstreamcli does not pass.
#   tests/packaging/lintian_test.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(realpath -m "$1")
# Every temporary file of the build and the checks goes under the build
# directory, so that one interrupted run leaves nothing in /tmp.
export TMPDIR=$build_dir/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT

bash "$source_dir/packaging/build-deb.sh" "$build_dir"
shopt -s nullglob
packages=("$build_dir"/tarnwick_*.deb "$build_dir"/tarnwick-dbgsym_*.ddeb)
if [ ${#packages[@]} -ne 2 ]; then
  echo "expected a .deb and a -dbgsym .ddeb in $build_dir, found: ${packages[*]:-none}" >&2
  exit 1
fi

echo "lintian ${packages[*]##*/}"
lintian --display-info --pedantic --fail-on error,warning "${packages[@]}"

unpacked=$(mktemp -d)
dpkg-deb -x "${packages[0]}" "$unpacked"
appstreamcli validate --pedantic --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
