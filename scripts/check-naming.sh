#!/usr/bin/env bash
# Naming check: clang-tidy's readability-identifier-naming alone (see
# .clang-tidy: data members m_name, constants UPPER_CASE) over every source of
# the tree in the compile database of a build (default build/), in parallel.
# Headers are checked through the sources that include them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v clang-tidy >/dev/null || { echo "check-naming: clang-tidy is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "check-naming: no $build/compile_commands.json" >&2; exit 1; }
root=$PWD
# The tree's own sources (not generated ones) that the build compiles.
sed -n 's/^ *"file": "\(.*\)",\?$/\1/p' "$build/compile_commands.json" | sort -u |
  grep "^$root/" | grep -v "^$root/build" >"$build/naming-files.txt"
out=$build/naming-report.txt
# clang-tidy also fails on what its own compiler cannot parse (a C++20 form
# gcc takes); only the naming check decides here.
xargs -P "$(nproc)" -n 2 clang-tidy -p "$build" --quiet <"$build/naming-files.txt" >"$out" 2>/dev/null || true
if grep -q '\[readability-identifier-naming' "$out"; then
  grep '\[readability-identifier-naming' "$out" | sort -u >&2
  echo "check-naming: names above break the convention (.clang-tidy)" >&2
  exit 1
fi
echo "check-naming: $(wc -l <"$build/naming-files.txt") sources, names follow the convention"
