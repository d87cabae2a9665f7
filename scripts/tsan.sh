#!/usr/bin/env bash
# Builds the tree with ThreadSanitizer into ./build-tsan and runs the
# concurrency tests (test names containing "Concurrency"); it builds only the
# test programs that hold such a test (target m1_concurrency_tests) and what
# they need. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
# A unity build (several sources of a target compiled as one) takes less than
# half the time, and -O1 with line tables only about a third less again while
# every report still names file and line; the plain build of the first step
# keeps every file compiling on its own. A compiler warning fails the build
# unless M1_WARNINGS_AS_ERRORS=OFF (which ./test.sh overrides).
flags="-O1 -g1 -DNDEBUG"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM1_SANITIZE=thread -DM1_BUILD_BENCH=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${M1_WARNINGS_AS_ERRORS:-ON}" -DCMAKE_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
cmake --build build-tsan -j "$(nproc)" --target m1_concurrency_tests
echo "tsan: built in $SECONDS s"
cd build-tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../scripts/tsan-suppressions.txt" ctest --output-on-failure -j "$(nproc)" -R Concurrency "$@"
