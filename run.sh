#!/usr/bin/env bash
# Installs what is missing, builds, and starts the system's main job with the
# shipped sample configuration.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh
exec ./scripts/demo.sh
