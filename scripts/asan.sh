#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./build-asan and runs every test there, leak detection on. -O1 with line
# tables only: it builds in less than half the time of -O2 -g and still names
# file and line in every report; a unity build (as for the ThreadSanitizer
# step) halves it again. A test that expects a program it starts to
# fail cannot tell a sanitizer's exit from the program's own, so address and
# leak reports go to build-asan/sanitizer-reports/ and fail the step even where
# the test passed, and undefined behaviour (whose runtime writes to stderr
# only) ends a program with status 86, which no program of ours uses.
# A compiler warning fails the build unless M1_WARNINGS_AS_ERRORS=OFF (which
# ./test.sh overrides). Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-O1 -g1 -DNDEBUG"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM1_SANITIZE=address,undefined \
  -DM1_BUILD_BENCH=OFF -DCMAKE_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_COMPILE_WARNING_AS_ERROR="${M1_WARNINGS_AS_ERRORS:-ON}" >/dev/null
cmake --build build-asan -j "$(nproc)"
echo "asan: built in $SECONDS s"
cd build-asan
reports=$PWD/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
ASAN_OPTIONS="detect_leaks=1 halt_on_error=1 abort_on_error=0 strict_string_checks=1 detect_stack_use_after_return=1 log_path=$reports/asan" \
UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 exitcode=86" \
  ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "== $report"
    cat "$report"
  done
  echo "Sanitizer reports above (kept in $reports)" >&2
  status=1
fi
exit "$status"
