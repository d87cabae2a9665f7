#!/usr/bin/env bash
# Naming check: clang-tidy's readability-identifier-naming alone (see
# .clang-tidy: private and protected data members m_name, public ones
# lower_case, constants UPPER_CASE) over every source of the tree in the
# compile database of a build (default build/), in parallel.
# Headers are checked through the sources that include them.
#
# Most of clang-tidy's time goes to parsing the headers a source includes, so
# the sources of one target (same compile flags) are checked in batches of up
# to 16, each batch one file that includes them, as a unity build compiles
# them; a source that clang cannot parse in its batch (two sources defining
# the same local name, say) is checked again on its own. The newest
# clang-tidy found is used (scripts/install-deps.sh installs clang-tidy-19,
# which does not walk the system headers); M1_CLANG_TIDY names another.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tidy=${M1_CLANG_TIDY:-}
if [ -z "$tidy" ]; then
  for candidate in clang-tidy-19 clang-tidy; do
    if command -v "$candidate" >/dev/null; then tidy=$candidate; break; fi
  done
fi
[ -n "$tidy" ] || { echo "check-naming: clang-tidy is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "check-naming: no $build/compile_commands.json" >&2; exit 1; }
root=$PWD
build=$(cd "$build" && pwd)
work=$build/naming
rm -rf "$work"
mkdir -p "$work"

# The tree's own sources (not generated ones) that the build compiles, grouped
# by their compile command less output and input: one batch file of up to 16
# sources (unity-N.cpp), its compile command, and its sources (unity-N.list).
awk -v root="$root" -v work="$work" -v size=16 '
function flush_entry(   key, n) {
  if (file == "" || index(file, root "/") != 1 || index(file, root "/build") == 1) return
  key = dir "\t" command
  sub(/ -o [^ ]+/, "", key)
  sub(/ -c [^ ]+$/, "", key)
  if (!(key in open) || count[open[key]] == size) {
    n = ++batches
    open[key] = n
    keyof[n] = key
  }
  n = open[key]
  count[n]++
  print "#include \"" file "\"" > (work "/unity-" n ".cpp")
  print file > (work "/unity-" n ".list")
}
/^\{/ { dir = ""; command = ""; file = "" }
/^  "directory": / { dir = $0; sub(/^  "directory": "/, "", dir); sub(/",?$/, "", dir) }
/^  "command": / { command = $0; sub(/^  "command": "/, "", command); sub(/",?$/, "", command) }
/^  "file": / { file = $0; sub(/^  "file": "/, "", file); sub(/",?$/, "", file) }
/^\}/ { flush_entry() }
END {
  out = work "/compile_commands.json"
  print "[" > out
  for (n = 1; n <= batches; n++) {
    split(keyof[n], parts, "\t")
    printf "{\n  \"directory\": \"%s\",\n  \"command\": \"%s -c %s/unity-%d.cpp\",\n  \"file\": \"%s/unity-%d.cpp\"\n}%s\n",
      parts[1], parts[2], work, n, work, n, (n < batches ? "," : "") > out
  }
  print "]" > out
}
' "$build/compile_commands.json"
cat "$work"/unity-*.list | sort >"$build/naming-files.txt"
[ -s "$build/naming-files.txt" ] || { echo "check-naming: no sources in $build/compile_commands.json" >&2; exit 1; }

# The sources are headers to clang-tidy now: the header filter of .clang-tidy
# also takes the tree's own sources.
filter=$(sed -n "s/^HeaderFilterRegex: *'\(.*\)'.*$/\1/p" .clang-tidy)
[ -n "$filter" ] || { echo "check-naming: no HeaderFilterRegex in .clang-tidy" >&2; exit 1; }
filter="($filter)|^$root/.*\.(cpp|cc)\$"

# One clang-tidy a batch, the largest batches first; clang-tidy also fails on
# what its own compiler cannot parse (a C++20 form gcc takes), so only the
# naming check decides.
check_batch() {
  "$tidy" -p "$work" --quiet --header-filter="$filter" --extra-arg=-ferror-limit=0 "$1" >"${1%.cpp}.out" 2>/dev/null ||
    true
}
export -f check_batch
export tidy work filter
for list in "$work"/unity-*.list; do
  printf '%s %s\n' "$(xargs cat <"$list" | wc -c)" "${list%.list}.cpp"
done | sort -rn | cut -d' ' -f2 | xargs -P "$(nproc)" -n 1 bash -c 'check_batch "$1"' _

# Where clang could not parse a batch: the sources it found errors in one by
# one, each with the build's own compile command; all sources of the batch
# where an error lies elsewhere (in a header) or ended the parse.
for out in "$work"/unity-*.out; do
  grep -q '\[clang-diagnostic-error\]' "$out" || continue
  list=${out%.out}.list
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: \(fatal \)\?error: .*\[clang-diagnostic-error\]$/\1/p' "$out" | sort -u >"$out.files"
  if grep -q 'fatal error: ' "$out" || grep -qvxFf "$list" "$out.files"; then
    cat "$list"
  else
    cat "$out.files"
  fi
done >"$work/single.txt"
if [ -s "$work/single.txt" ]; then
  xargs -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet <"$work/single.txt" >"$work/single.out" 2>/dev/null || true
fi

report=$build/naming-report.txt
cat "$work"/*.out >"$report"
if grep -q '\[readability-identifier-naming' "$report"; then
  grep '\[readability-identifier-naming' "$report" | sort -u >&2
  echo "check-naming: names above break the convention (.clang-tidy)" >&2
  exit 1
fi
echo "check-naming: $(wc -l <"$build/naming-files.txt") sources in $(ls "$work"/unity-*.cpp | wc -l) batches" \
     "($(wc -l <"$work/single.txt") checked one by one), names follow the convention ($tidy)"
