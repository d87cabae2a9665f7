#!/usr/bin/env bash
# Installs what is missing, builds the programs the demonstration runs (in
# build/, with the flags ./test.sh uses too) and runs it: the system with the
# shipped sample configuration, every service on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh $(./scripts/demo.sh --targets)
exec ./scripts/demo.sh
