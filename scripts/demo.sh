#!/usr/bin/env bash
# Demonstration until the controller exists: the matrix tools create a few
# matrix files in a temporary folder and print part of them, then the
# framework's example application serves its commands on 127.0.0.1 and
# m1quorSend drives it through its states to Exit.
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

echo
echo "== the framework's example application serving its commands on 127.0.0.1"
app=build/platform/quor/quorExampleApp
send=build/tool/msgsend/m1quorSend
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null \
       || echo $((20000 + RANDOM % 20000)))
printf 'cfg:\n  req_endpoint: "yod.rr://127.0.0.1:%s/"\n' "$port" > "$dir/app.yaml"
M1_RESOURCE_PATH="$PWD" "$app" -c "$dir/app.yaml" > "$dir/app.log" 2>&1 &
app_pid=$!
trap 'kill "$app_pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
std="yod.rr://127.0.0.1:$port/StdCmds"
for _ in $(seq 1 100); do
  "$send" "$std" GetState >/dev/null 2>&1 && break
  sleep 0.1
done
for cmd in GetVersion GetState Init GetState Enable GetState; do
  echo "-- m1quorSend $std $cmd"
  "$send" "$std" "$cmd" || echo "(exit status $?)"
done
echo "-- m1quorSend yod.rr://127.0.0.1:$port/AppCmds GetConfig cfg/req_endpoint"
"$send" "yod.rr://127.0.0.1:$port/AppCmds" GetConfig cfg/req_endpoint || echo "(exit status $?)"
echo "-- m1quorSend $std Exit"
"$send" "$std" Exit || echo "(exit status $?)"
wait "$app_pid" && echo "example application ended with status 0"

echo
echo "== the estimator m1FyrEst polling three fake peers, its state read back from a private Redis"
./scripts/demo-estimator.sh
