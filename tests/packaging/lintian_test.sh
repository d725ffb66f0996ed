#!/usr/bin/env bash
# Builds the Debian packages as `make package` does, in BUILD_DIR, and fails on
# any lintian error or warning in them, or on AppStream metadata that
# appstreamcli does not pass (bar the missing homepage, see below).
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
metainfo=("$unpacked"/usr/share/metainfo/*.metainfo.xml)
# Tarnwick has no homepage. appstreamcli 1.0.2 and later fail metadata without
# one, and let exactly that warning be demoted; the package's lintian override
# rests on this check. appstreamcli 0.16 knows no such issue and refuses to
# demote it.
demote=(--override=url-homepage-missing=info)
refusal=$(LC_ALL=C appstreamcli validate --no-net "${demote[@]}" "${metainfo[@]}" 2>&1 >/dev/null || true)
if [[ $refusal == *"'url-homepage-missing' is not recognized"* ]]; then
  demote=()
fi
appstreamcli --version
# What lintian runs on the installed tree, then every hint on the metadata.
appstreamcli validate-tree --no-net "${demote[@]}" "$unpacked"
appstreamcli validate --pedantic --no-net "${demote[@]}" "${metainfo[@]}"
