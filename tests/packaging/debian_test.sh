#!/usr/bin/env bash
# The Debian source package and the installed tree, checked in seconds (the
# whole package, built and tested in a fresh root of each release, is make
# deb's): the source package of the tracked files as they are here passes
# this machine's lintian --pedantic without an error or a warning, and
# appstreamcli passes the AppStream metadata of the tree that BUILD_DIR
# installs, bar the missing homepage (see debian/tarnwick.lintian-overrides).
#   tests/packaging/debian_test.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(realpath -m "$1")
# Everything goes under the build directory, so that one interrupted run
# leaves nothing in /tmp.
work=$build_dir/debian-test
export TMPDIR=$work/tmp
rm -rf "$work"
mkdir -p "$TMPDIR"
trap 'rm -rf "$work"' EXIT

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
tree=$work/tarnwick-$version
mkdir "$tree"
# The files git tracks or would, bar those deleted here.
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
  done | xargs -0 cp --parents --no-dereference -t "$tree")
(cd "$work" && dpkg-source --build "tarnwick-$version" >/dev/null)
echo "lintian $(cd "$work" && echo ./*.dsc)"
bash "$source_dir/scripts/lintian-pedantic.sh" "$work"/*.dsc

DESTDIR=$work/installed cmake --install "$build_dir" --prefix /usr >/dev/null
metainfo=("$work"/installed/usr/share/metainfo/*.metainfo.xml)
# appstreamcli 1.0.2 and later fail metadata without a homepage, and let
# exactly that warning be demoted; appstreamcli 0.16 knows no such issue and
# refuses to demote it.
demote=(--override=url-homepage-missing=info)
refusal=$(LC_ALL=C appstreamcli validate --no-net "${demote[@]}" "${metainfo[@]}" 2>&1 >/dev/null || true)
if [[ $refusal == *"'url-homepage-missing' is not recognized"* ]]; then
  demote=()
fi
appstreamcli --version
# What lintian runs on the installed tree, then every hint on the metadata.
appstreamcli validate-tree --no-net "${demote[@]}" "$work/installed"
appstreamcli validate --pedantic --no-net "${demote[@]}" "${metainfo[@]}"
