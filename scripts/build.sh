#!/usr/bin/env bash
# Configures and builds the tree with the project's one set of flags, so that
# ./run.sh, ./test.sh and a build by hand share build/ and compile nothing
# twice. Usage:
#   scripts/build.sh [-DNAME=VALUE ...] [TARGET ...]
# -D options go to cmake, other arguments are the targets to build (default:
# everything). -DM1_SANITIZE=<list> builds a sanitizer tree of its own,
# build-<list> (commas as "-"), and never changes build/.
# A compiler warning fails the build; M1_WARNINGS_AS_ERRORS=OFF leaves it a
# warning (a newer compiler may warn where Debian's does not). Either setting
# changes every compile line, so switching compiles everything again.
set -euo pipefail
cd "$(dirname "$0")/.."
# Line tables only: a sixth less compile time than -g, the same warnings. The
# test programs' own files at -O1 (a fifth less time; the code they test is
# built at -O2 in its libraries).
flags="-O2 -g1 -DNDEBUG"
options=() targets=() sanitize=""
for arg in "$@"; do
  case $arg in
    -DM1_SANITIZE=*) sanitize=${arg#-DM1_SANITIZE=} ;;
    -D*) options+=("$arg") ;;
    *) targets+=(--target "$arg") ;;
  esac
done
options+=("-DCMAKE_COMPILE_WARNING_AS_ERROR=${M1_WARNINGS_AS_ERRORS:-ON}")
tree=build
[ -n "$sanitize" ] && tree=build-${sanitize//,/-}
# A first configure takes half a minute with nothing to show for it.
[ -f "$tree/build.ninja" ] || echo "Configuring $tree/ (cmake) ..." >&2
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM1_SANITIZE="$sanitize" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DM1_TEST_COMPILE_OPTIONS=-O1 \
  "${options[@]}" >/dev/null
cmake --build "$tree" -j "$(nproc)" "${targets[@]}"
