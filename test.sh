#!/usr/bin/env bash
# Installs what is missing, checks that folders include only what lies below
# them, builds everything, runs every test and checks names with clang-tidy
# on the build's compile database; then, as a
# second step, runs the concurrency tests in a ThreadSanitizer build, and as a
# third every test in an AddressSanitizer + UndefinedBehaviorSanitizer build.
# Arguments go to the first step's ctest (e.g. -R Recorder) and skip the other
# two; M1_SKIP_TSAN=1 and M1_SKIP_ASAN=1 skip them one by one.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/check-layers.sh
./scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)" "$@")
if [ $# -eq 0 ]; then
  ./scripts/check-naming.sh build
fi

if [ $# -eq 0 ] && [ "${M1_SKIP_TSAN:-0}" != 1 ]; then
  echo "== Step 2: ThreadSanitizer build, concurrency tests (scripts/tsan.sh) =="
  ./scripts/tsan.sh
fi

if [ $# -eq 0 ] && [ "${M1_SKIP_ASAN:-0}" != 1 ]; then
  echo "== Step 3: AddressSanitizer + UndefinedBehaviorSanitizer build, every test (scripts/asan.sh) =="
  ./scripts/asan.sh
fi
