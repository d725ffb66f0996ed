#!/usr/bin/env bash
# Formats the project's own C++ sources with clang-format (make format), or,
# with --check, changes nothing and fails, naming each file that differs.
#   scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
git rev-parse --is-inside-work-tree >/dev/null ||
  { echo "format.sh lists the sources with git: run it in a git checkout" >&2; exit 1; }
command -v clang-format >/dev/null || { echo "clang-format is not installed (make deps)" >&2; exit 1; }
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ "${1:-}" != --check ]; then
  exec clang-format -i -- "${files[@]}"
fi
differ=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror -- "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -ne 0 ]; then
  echo "Not formatted as clang-format would (.clang-format):"
  printf '  %s\n' "${differ[@]}"
  echo "See the differences with: clang-format --dry-run ${differ[*]@Q}"
  echo "Fix them with: make format"
  exit 1
fi
echo "${#files[@]} files formatted as clang-format would."
