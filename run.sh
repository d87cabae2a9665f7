#!/usr/bin/env bash
# Installs what is missing, builds the programs the demonstration runs (in
# build/, with the flags ./test.sh uses, so a compiler warning fails the build;
# M1_WARNINGS_AS_ERRORS=OFF leaves it a warning) and runs it: the system with
# the shipped sample configuration, every service on 127.0.0.1.
set -euo pipefail
if [ $# -gt 0 ]; then
  cat >&2 <<'USAGE'
usage: ./run.sh   (no arguments)
Installs the packages that are missing, builds the programs the demonstration
runs in build/ and runs it (scripts/demo.sh): a private Redis, the controller
m1FyrCtr on the sample configuration, the fake front end, the commands an
operator sends, then the estimator beside three fake peers, and a verdict.
Every service listens on 127.0.0.1; M1_DEMO_CACHE=DIR keeps the matrices
elsewhere than build/demo-matrices. A compiler warning fails the build, as in
./test.sh; M1_WARNINGS_AS_ERRORS=OFF leaves it a warning (and compiles anew).
USAGE
  exit 2
fi
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh $(./scripts/demo.sh --targets)
exec ./scripts/demo.sh
