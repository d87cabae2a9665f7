#!/usr/bin/env bash
# Builds the tree with ThreadSanitizer into ./build-tsan and runs the
# concurrency tests (test names containing "Concurrency").
set -euo pipefail
cd "$(dirname "$0")/.."
# A unity build (several sources of a target compiled as one) takes less than
# half the time; the plain build of the first step keeps every file compiling
# on its own.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM1_SANITIZE=thread -DM1_BUILD_BENCH=OFF \
  -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build build-tsan -j "$(nproc)"
cd build-tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../scripts/tsan-suppressions.txt" ctest --output-on-failure -j "$(nproc)" -R Concurrency "$@"
