#!/usr/bin/env bash
# Checks that folders depend downwards only: each folder includes headers of
# its own prefix and of the prefixes listed for it below, each prefix is
# served by one folder, and a folder reaches another only through a CMake
# target, never by its include directory. Exit status 1 on any breach.
set -euo pipefail
cd "$(dirname "$0")/.."

# Floors from the bottom: folder, the prefixes it serves, the prefixes of
# other folders it may include. trelvo serves the header templates that the
# Layout puts beside the platform libraries of the same names.
table='
platform/stagr    | stagr/                   |
platform/kop      | koprt/                   | stagr/
platform/bex      | bex/                     | koprt/
platform/tavbase  | tavbase/                 | koprt/ bex/
platform/tav      | tav/                     | tavbase/ bex/ koprt/
platform/norvel   | norvel/                  |
platform/ribbek   | ribbek/                  |
platform/dovran   | dovran/                  |
platform/wendrik  | wendrik/                 |
tavsrv            | tavsrv/                  | tav/ tavbase/ bex/ koprt/
kop               | kop/                     | tavsrv/ tav/ tavbase/ bex/ koprt/ stagr/
quorbase          | quor/                    | kop/ tavsrv/ tav/ tavbase/ bex/ koprt/ stagr/
trelvo            | norvel/ ribbek/ dovran/  | quor/ kop/ koprt/ wendrik/
fyr/fyrcore       | m1/fyrcore/              | norvel/ ribbek/ dovran/ quor/ kop/ tavbase/ koprt/
fyr/fyrctr        | m1/fyrctr/               | m1/fyrcore/ norvel/ ribbek/ dovran/ wendrik/ quor/ kop/ tavsrv/ tav/ tavbase/ bex/ koprt/ stagr/
fyr/fyrest        | m1/fyrest/               | quor/ kop/ tavsrv/ tav/ tavbase/ bex/ koprt/ stagr/
tool/common       | m1/tool/                 | m1/fyrcore/ kop/ koprt/
tool/tabforge     |                          | m1/tool/ m1/fyrcore/ koprt/
tool/tabpeek      |                          | m1/tool/ m1/fyrcore/ koprt/
tool/msgsend      |                          | bex/ koprt/
bench            | bench/                   | m1/fyrctr/ m1/fyrcore/ norvel/ ribbek/ dovran/ wendrik/ quor/ kop/ tavsrv/ tav/ tavbase/ bex/ koprt/ stagr/
'

# One awk pass over the table, the tracked headers under include/ and every
# #include line of the tree.
{
  echo "$table" | sed '/^\s*$/d; s/^/T|/'
  git ls-files '*.h' '*.hpp' | sed 's/^/H|/'
  git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' | sed 's/^/F|/'
  git grep -nE '^\s*#\s*include\s*[<"]' -- '*.cpp' '*.hpp' '*.h' '*.cc' | sed 's/^/I|/'
  git grep -n 'target_include_directories' -- '*CMakeLists.txt' | sed 's/^/C|/'
} | awk -F'|' '
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
function folder_of(path,   f, best) {
  best = ""
  for (f in serves) if (index(path, f "/") == 1 && length(f) > length(best)) best = f
  return best
}
function prefix_of(inc,   n, a) {
  n = split(inc, a, "/")
  if (n < 2) return ""
  if (a[1] == "m1" && n >= 3) return "m1/" a[2] "/"
  return a[1] "/"
}
function fail(msg) { print "check-layers: " msg > "/dev/stderr"; status = 1 }
$1 == "T" { f = trim($2); serves[f] = " " trim($3) " "; uses[f] = " " trim($4) " "; next }
$1 == "H" {
  if (!match($2, /\/include\//)) next
  f = folder_of($2)
  if (f == "") { fail($2 ": include directory outside the listed folders"); next }
  p = prefix_of(substr($2, RSTART + 9))
  if (p == "") next
  if (index(owner[p], " " f " ") == 0) owner[p] = owner[p] " " f " "
  if (index(serves[f], " " p " ") == 0) fail(f " serves " p ", which its line does not list")
  next
}
$1 == "F" { f = folder_of($2); base = $2; sub(/.*\//, "", base); local[f, base] = 1; anywhere[base] = 1; next }
$1 == "I" {
  rest = substr($0, 3)
  split(rest, parts, ":"); file = parts[1]; line = parts[2]
  if (!match(rest, /#[ \t]*include[ \t]*[<"][^>"]+[>"]/)) next
  directive = substr(rest, RSTART, RLENGTH)
  quoted = (directive ~ /"/)
  inc = directive; sub(/^#[ \t]*include[ \t]*[<"]/, "", inc); sub(/[>"]$/, "", inc)
  f = folder_of(file)
  if (f == "") next
  p = prefix_of(inc)
  if (p == "") {
    # A bare quoted name is a header of the including folder.
    if (quoted && anywhere[inc] && !local[f, inc]) fail(file ":" line ": \"" inc "\" is not a header of " f)
    next
  }
  if (!(p in owner)) next
  if (index(serves[f], " " p " ") == 0 && index(uses[f], " " p " ") == 0)
    fail(file ":" line ": includes " inc ": " f " may not use " p)
  next
}
$1 == "C" {
  if ($0 ~ /CMAKE_CURRENT_SOURCE_DIR|CMAKE_CURRENT_BINARY_DIR|_PROTO_OUT|TARGET_PROPERTY/) next
  if ($0 ~ /target_include_directories\([^ ]* *$/) next
  fail("include directory not of its own folder: " substr($0, 3))
}
END {
  for (p in owner) {
    n = split(trim(owner[p]), fs, / +/)
    if (n < 2) continue
    # The header templates beside the platform libraries of the same names.
    if (n == 2 && (p == "norvel/" || p == "ribbek/" || p == "dovran/") && index(owner[p], " trelvo ") && index(owner[p], " platform/" substr(p, 1, length(p) - 1) " ")) continue
    fail("prefix " p " served by" owner[p])
  }
  exit status
}
' && echo "check-layers: every folder includes only what lies below it"
