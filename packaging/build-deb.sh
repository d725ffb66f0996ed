#!/usr/bin/env bash
# Builds the Debian package of Tarnwick, the program only, in a build directory
# of its own (default build/package), with Debian's hardening flags, and leaves
# there tarnwick_VERSION_ARCH.deb and its tarnwick-dbgsym_VERSION_ARCH.ddeb.
#   packaging/build-deb.sh [BUILD_DIR]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$source_dir/build/package}")
cd "$source_dir"  # dpkg-buildflags maps this directory to "." in the debug info

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake takes no CPPFLAGS, and _FORTIFY_SOURCE is one of them: they go in with
# the compiler flags.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# The lintian override goes in only where lintian knows its tag (Debian 13 on;
# see cmake/Packaging.cmake).
lintian_override=OFF
if lintian-explain-tags appstream-metadata-validation-failed >/dev/null 2>&1; then
  lintian_override=ON
fi

rm -f "$build_dir"/tarnwick*.deb "$build_dir"/tarnwick*.ddeb
cmake -S . -B "$build_dir" -G Ninja -Wno-dev \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF \
  -DTARNWICK_LINTIAN_OVERRIDE="$lintian_override" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
(cd "$build_dir" && cpack -G DEB)
