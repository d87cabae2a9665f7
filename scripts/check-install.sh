#!/usr/bin/env bash
# Installs the build tree given as argument into a temporary prefix and runs
# the installed programs from there with no library path: the controller's
# --version, the estimator's --help, tabforge and tabpeek on a small matrix.
# Each program must load, of the project's own libraries, only libm1FyrCore
# (the controller and the matrix tools) and the platform stand-ins, all from
# the prefix.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
prefix=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/m1-install.XXXXXX")")
shm="m1install$$-"
trap 'rm -rf "$prefix"; rm -f /dev/shm/"$shm"*' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

unset LD_LIBRARY_PATH
export M1_RESOURCE_PATH=$prefix/share/m1fyr M1_SHM_PREFIX=$shm
status=0
fail() { echo "check-install: $*" >&2; status=1; }

# The project's own libraries: every shared library the build tree made.
own=$(cd "$build" && find . -name 'lib*.so*' -printf '%f\n' | sed 's/\.so.*//' | sort -u)
stand_ins="libkopPlatform libbexPlatform libtavBase libtavPlatform libstagrPlatform libnorvelPlatform libribbekPlatform
libdovranPlatform libwendrikPlatform"
check_libs() {  # program, the project libraries it may load besides the stand-ins
  local program=$1 allowed=" $2 $(echo $stand_ins) " out lib path
  [ -x "$prefix/bin/$program" ] || { fail "$program is not installed"; return; }
  out=$(ldd "$prefix/bin/$program")
  if grep -q "not found" <<<"$out"; then fail "$program: $(grep 'not found' <<<"$out" | xargs)"; fi
  while read -r lib _ path _; do
    lib=${lib%%.so*}
    grep -qx -- "$lib" <<<"$own" || continue
    case "$allowed" in *" $lib "*) ;; *) fail "$program loads $lib" ;; esac
    path=$(realpath "$path")
    case "$path" in "$prefix"/lib/*) ;; *) fail "$program loads $lib from $path, not from the prefix" ;; esac
  done < <(grep '=>' <<<"$out")
}
check_libs m1FyrCtr libm1FyrCore
check_libs tabforge libm1FyrCore
check_libs tabpeek libm1FyrCore
check_libs m1FyrEst ""
check_libs m1quorSend ""
[ -f "$prefix/lib/libm1FyrCore.so" ] || fail "libm1FyrCore.so is not installed"
for f in quor/sm.xml fyrctr/sm.xml fyrctr/log.properties fyrest/sm.xml fyrest/log.properties \
         config/m1/dds/dds_qos_profile.xml config/fyrctr/fyrctr.yaml config/fyrest/fyrest.yaml; do
  [ -f "$prefix/share/m1fyr/$f" ] || fail "resource $f is not installed"
done

run() {  # expected text, command...
  local expect=$1 out; shift
  if ! out=$("$@" 2>&1); then fail "$* ended with an error: $out"; return; fi
  grep -q -- "$expect" <<<"$out" || fail "$*: no \"$expect\" in: $out"
}
cd "$prefix"
run "[0-9]\.[0-9]" "$prefix/bin/m1FyrCtr" --version
run "--config" "$prefix/bin/m1FyrEst" --help
run "" "$prefix/bin/tabforge" -n P2EDC -d RANDOM -s 10 -o "$prefix"
[ -f "$prefix/p2edc-rnd.fits" ] || fail "tabforge wrote no p2edc-rnd.fits"
run "" "$prefix/bin/tabpeek" -i "$prefix/p2edc-rnd.fits" -r 0:2 -c 0:5
[ $status -eq 0 ] && echo "check-install: installed programs run from $prefix"
exit $status
