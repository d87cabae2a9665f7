#!/usr/bin/env bash
# Runs the README's command blocks marked "<!-- run: NAME -->" against the
# build tree given as argument, as a user on a shared host would: the blocks
# of one NAME joined in their order into one bash script (-e: a failing
# command fails it), with their variables set to free ports, a private run
# folder, install prefix and shared-memory prefix. Each script runs in a
# process group of its own, bounded in time; whatever it leaves running is
# ended and its shared-memory objects removed.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
limit=${M1_README_BLOCK_SECONDS:-120}
source "$source/scripts/common.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/m1-readme.XXXXXX")
shm="m1readme$$-"
group=""
cleanup() {
  [ -n "$group" ] && kill -KILL -- "-$group" 2>/dev/null
  rm -f /dev/shm/"$shm"* 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The repository as the blocks expect it, with build/ the tree under test.
mkdir "$work/repo"
for entry in "$source"/*; do
  [ "$(basename "$entry")" = build ] || ln -s "$entry" "$work/repo/"
done
ln -s "$build" "$work/repo/build"

awk -v dir="$work" '
  /^<!-- run: [A-Za-z0-9_-]+ -->$/ { name = $3; want = 1; next }
  want && /^```sh$/ { inside = 1; want = 0; next }
  inside && /^```$/ { inside = 0; next }
  inside { print > (dir "/" name ".sh") }
  { want = 0 }
' "$source/README.md"
ls "$work"/*.sh >/dev/null 2>&1 || { echo "check-readme: no marked block in README.md" >&2; exit 1; }

status=0
for script in "$work"/*.sh; do
  name=$(basename "$script" .sh)
  run_dir="$work/run-$name"
  mkdir "$run_dir"
  started=$SECONDS
  (
    cd "$work/repo"
    export REDIS_PORT=$(free_port) REQ_PORT=$(free_port) SYNC_PORT=$(free_port) RUN_DIR=$run_dir \
           PREFIX="$work/prefix-$name" M1_SHM_PREFIX="$shm$name-"
    exec setsid bash -e "$script"
  ) >"$work/$name.log" 2>&1 &
  pid=$!
  group=$pid
  while kill -0 "$pid" 2>/dev/null && ((SECONDS - started < limit)); do sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "check-readme: block \"$name\" still ran after $limit s" >&2
    block_status=124
  else
    block_status=0
    wait "$pid" || block_status=$?
  fi
  kill -KILL -- "-$pid" 2>/dev/null || true
  group=""
  if [ "$block_status" -ne 0 ]; then
    echo "check-readme: block \"$name\" ended with status $block_status; its output:" >&2
    sed 's/^/    /' "$work/$name.log" >&2
    status=1
  else
    echo "check-readme: block \"$name\" ran in $((SECONDS - started)) s"
  fi
done
exit $status
