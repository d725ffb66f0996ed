#!/usr/bin/env bash
# Builds the program and its tests in four configurations and runs them all in
# one ctest run: plain, AddressSanitizer with UndefinedBehaviorSanitizer,
# ThreadSanitizer (the threaded tests) and the libFuzzer targets (clang). A
# warning in the project's own code fails the build.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
configure() {  # dir, extra cmake arguments
  local dir=$1
  shift
  cmake -S . -B "build/$dir" -G Ninja -Wno-dev -DTARNWICK_WERROR=ON "$@" >"build/$dir.configure.log" 2>&1 ||
    { cat "build/$dir.configure.log"; exit 1; }
  cmake --build "build/$dir" -j "$jobs" || exit 1
}
mkdir -p build
configure release -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure asan -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZER=address
configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZER=thread
configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang

# One ctest run over every build, so that one summary closes the output. Two
# tests at a time: the end-to-end tests run one after another (they share a
# lock), mostly waiting on the program, while the others run beside them.
printf 'subdirs("release" "asan" "tsan" "fuzz")\n' > build/CTestTestfile.cmake
ctest --test-dir build --output-on-failure --timeout 900 -j 2 "$@"
