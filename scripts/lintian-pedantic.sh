#!/usr/bin/env bash
# lintian --pedantic on FILES, failing on any error or warning: how make deb
# and make test check the packages.
#   scripts/lintian-pedantic.sh FILE...
# A lintian that does not know the Debian Policy release that debian/control
# names (Debian 12's knows up to 4.6.2) warns that it is itself outdated
# (newer-standards-version): a fact about that lintian, not the package, so
# that tag alone is not reported there.
set -euo pipefail
standards=$(sed -n 's/^Standards-Version: *//p' "$(dirname "$0")/../debian/control")
# shellcheck disable=SC2054  # --fail-on takes a list
options=(--pedantic --display-info --fail-on error,warning)
if ! grep -qE "\"version\" *: *\"${standards//./\\.}(\\.0)?\"" /usr/share/lintian/data/debian-policy/releases.json; then
  echo "(this lintian does not know Debian Policy $standards: newer-standards-version not reported)"
  options+=(--suppress-tags newer-standards-version)
fi
exec lintian "${options[@]}" "$@"
