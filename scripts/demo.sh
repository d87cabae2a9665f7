#!/usr/bin/env bash
# Demonstration until the controller exists: the matrix tools create a few
# matrix files in a temporary folder and print part of them.
set -euo pipefail
cd "$(dirname "$0")/.."
forge=build/tool/tabforge/tabforge
peek=build/tool/tabpeek/tabpeek
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

echo "== tabforge: creating matrices in $dir"
"$forge" -o "$dir" -n PID
"$forge" -o "$dir" -n MEAS-PACT -f TEXT
"$forge" -o "$dir" -n P2EDC -s 10 -d RANDOM -t
"$forge" -o "$dir" -n T -d IDENTITY -f FITS-IMAGE
ls -l "$dir"

echo "== tabpeek: PID filter parameters of modes 0 to 4"
"$peek" -i "$dir/pid-filters-dft.fits" -n PID -r 0:4
echo "== tabpeek: P2EDC for 10 segments (random), rows 0 to 2, columns 0 to 5, with time stamps"
"$peek" -i "$dir/p2edc-rnd.fits" -t -r 0:2 -c 0:5
echo "== tabpeek: the same file checked against the full mirror's size"
"$peek" -i "$dir/p2edc-rnd.fits" -n P2EDC || echo "(exit status $?)"
