#!/usr/bin/env bash
# Puts right what CPack 3.25 gets wrong in the -dbgsym package it splits off:
# md5sums that list staging paths, .debug files marked executable, and no
# documentation directory (Debian's is a link to the main package's).
#   packaging/repair-dbgsym.sh PACKAGE.ddeb
set -euo pipefail
ddeb=$(realpath "$1")
name=$(dpkg-deb -f "$ddeb" Package)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dpkg-deb -R "$ddeb" "$work/root"
find "$work/root/usr/lib/debug" -type f -exec chmod 0644 {} +
mkdir -p "$work/root/usr/share/doc"
ln -s "${name%-dbgsym}" "$work/root/usr/share/doc/$name"
(cd "$work/root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) \
  >"$work/root/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz -b "$work/root" "$ddeb" >/dev/null
