#!/usr/bin/env bash
# The estimator m1FyrEst beside three fake peer applications on 127.0.0.1:
# it polls them, and its summary state is read back from the online database
# (Redis) after the peers' states change. Usage:
#   scripts/demo-estimator.sh [REDIS_PORT]
# With REDIS_PORT the Redis server already running on 127.0.0.1 at that port
# is used; without, a private one is started on a free port. Everything the
# script starts is ended when it ends, also on failure; its folder (logs,
# configuration) is kept, and named, when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
est=build/fyr/fyrest/m1FyrEst
peers=build/fyr/fyrest/m1FakePeers
send=build/tool/msgsend/m1quorSend
for program in "$est" "$peers" "$send"; do
  [[ -x $program ]] || { echo "demo-estimator: $program is not built" >&2; exit 1; }
done

source scripts/common.sh

dir=$(mktemp -d)
pids=()
cleanup() {
  local status=$? pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if ((status == 0 || status == 130)); then
    rm -rf "$dir"
  else
    echo "demo-estimator: its logs and configuration are kept in $dir"
  fi
}
trap cleanup EXIT
# Ends one process the script started and forgets it.
forget_pid() {
  local kept=() p
  for p in "${pids[@]}"; do [[ $p == "$1" ]] || kept+=("$p"); done
  pids=("${kept[@]}")
}
stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  forget_pid "$1"
}

if [[ $# -ge 1 ]]; then
  redis_port=$1
else
  redis_port=$(free_port)
  redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$dir" \
               --daemonize no --loglevel warning --logfile "$dir/redis.log" &
  pids+=($!)
fi
redis() { redis-cli -h 127.0.0.1 -p "$redis_port" "$@"; }
for _ in $(seq 1 100); do
  [[ $(redis PING 2>/dev/null) == PONG ]] && break
  sleep 0.1
done
[[ $(redis PING 2>/dev/null) == PONG ]] || { echo "demo-estimator: no Redis on 127.0.0.1:$redis_port" >&2; exit 1; }

est_port=$(free_port)
halvix=$(free_port); ormtesk=$(free_port); quennal=$(free_port)
start_peers() {
  "$peers" "$halvix:$1" "$ormtesk:$2" "$quennal:$3" > "$dir/peers.log" 2>&1 &
  peers_pid=$!
  pids+=("$peers_pid")
  for _ in $(seq 1 100); do
    grep -q '^ready' "$dir/peers.log" && return 0
    kill -0 "$peers_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$dir/peers.log" >&2
  return 1
}

cat > "$dir/fyrest.yaml" <<YAML
cfg:
  req_endpoint: "yod.rr://127.0.0.1:$est_port/"
  halvix_endpoint: "yod.rr://127.0.0.1:$halvix/"
  ormtesk_endpoint: "yod.rr://127.0.0.1:$ormtesk/"
  quennal_endpoint: "yod.rr://127.0.0.1:$quennal/"
  estimate:
    period_msec: 500
YAML

echo "== fake peers on 127.0.0.1: Halvix :$halvix RUNNING, Ormtesk :$ormtesk IDLE, Quennal :$quennal RUNNING"
start_peers RUNNING/STATE IDLE/STATE RUNNING/STATE
echo "== m1FyrEst serving its commands at yod.rr://127.0.0.1:$est_port/, online database 127.0.0.1:$redis_port"
M1_RESOURCE_PATH="$PWD" M1_SILD_ENDPOINT="127.0.0.1:$redis_port" \
  "$est" -c "$dir/fyrest.yaml" > "$dir/estimator.log" 2>&1 &
est_pid=$!
pids+=("$est_pid")
std="yod.rr://127.0.0.1:$est_port/StdCmds"
for _ in $(seq 1 100); do
  "$send" "$std" GetState > /dev/null 2>&1 && break
  sleep 0.1
done
for cmd in GetVersion GetState Init Enable GetState; do
  echo "-- m1quorSend $std $cmd"
  "$send" "$std" "$cmd"
done

key=sild:/orv/tel/m1/quor/fyrest/mon/estimate/sv/fyr
# Waits until the summary state is the one given, with quality, and prints it.
show_state() {
  for _ in $(seq 1 150); do
    [[ $(redis HGET "$key/value" value) == "$1" && $(redis HGET "$key/quality" value) == true ]] && break
    sleep 0.1
  done
  for field in value desc timestamp quality display_value; do
    printf '   %-14s %s\n' "$field" "$(redis HGET "$key/$field" value)"
  done
  [[ $(redis HGET "$key/value" value) == "$1" ]]
}
echo "== summary state read back with redis-cli HGET $key/<field> value"
show_state NotOperational::Ready

echo "== the peers restart, all RUNNING"
stop_pid "$peers_pid"
start_peers RUNNING/STATE RUNNING/STATE RUNNING/STATE
show_state Operational

echo "== Quennal stops answering: it keeps its last answer, and the time stamp (the oldest answer) stops"
stop_pid "$peers_pid"
start_peers RUNNING/STATE RUNNING/STATE silent
sleep 4
for field in value desc timestamp quality; do
  printf '   %-14s %s\n' "$field" "$(redis HGET "$key/$field" value)"
done

echo "-- m1quorSend $std Exit"
"$send" "$std" Exit
status=0
wait "$est_pid" || status=$?
forget_pid "$est_pid"
echo "m1FyrEst ended with status $status"
[[ $status -eq 0 ]]
