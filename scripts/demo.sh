#!/usr/bin/env bash
# Short demonstration of what is built so far.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Built targets:"
find build -maxdepth 4 -type f \( -name '*.so' -o -perm -u+x \) -not -path '*/CMakeFiles/*' -not -name '*_test' \
  | grep -v -E '\.(sh|cmake)$' | sort | sed 's/^/  /'
