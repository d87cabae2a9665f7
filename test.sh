#!/usr/bin/env bash
# Installs what is missing, checks that folders include only what lies below
# them, builds everything, runs every test and checks names with clang-tidy
# on the build's compile database; then, as a
# second step, runs the concurrency tests in a ThreadSanitizer build, and as a
# third every test in an AddressSanitizer + UndefinedBehaviorSanitizer build.
# Arguments go to the first step's ctest (e.g. -R Recorder) and skip the other
# two; M1_SKIP_TSAN=1 and M1_SKIP_ASAN=1 skip them one by one. Each part
# prints its wall time. Every build fails on a compiler warning, whatever
# M1_WARNINGS_AS_ERRORS says (the build scripts pass it on to CMake, ON unless
# set otherwise; ./run.sh builds build/ with the same setting).
set -euo pipefail
cd "$(dirname "$0")"
last=$SECONDS
took() { echo "== $1: $((SECONDS - last)) s (so far $SECONDS s)"; last=$SECONDS; }
export M1_WARNINGS_AS_ERRORS=ON
./scripts/install-deps.sh
./scripts/check-layers.sh
./scripts/build.sh
took "step 1 build"
(cd build && ctest --output-on-failure -j "$(nproc)" "$@")
took "step 1 tests"
if [ $# -eq 0 ]; then
  ./scripts/check-naming.sh build
  took "step 1 naming check"
fi

if [ $# -eq 0 ] && [ "${M1_SKIP_TSAN:-0}" != 1 ]; then
  echo "== Step 2: ThreadSanitizer build, concurrency tests (scripts/tsan.sh) =="
  ./scripts/tsan.sh
  # It builds only the programs it found concurrency tests in: it must run as
  # many as the first step's build holds.
  count() { (cd "$1" && ctest -N -R Concurrency | sed -n 's/^Total Tests: //p'); }
  if [ "$(count build-tsan)" != "$(count build)" ]; then
    echo "ThreadSanitizer step ran $(count build-tsan) concurrency tests, the build holds $(count build)" >&2
    exit 1
  fi
  took "step 2 ThreadSanitizer"
fi

if [ $# -eq 0 ] && [ "${M1_SKIP_ASAN:-0}" != 1 ]; then
  echo "== Step 3: AddressSanitizer + UndefinedBehaviorSanitizer build, every test (scripts/asan.sh) =="
  ./scripts/asan.sh
  took "step 3 AddressSanitizer + UndefinedBehaviorSanitizer"
fi
