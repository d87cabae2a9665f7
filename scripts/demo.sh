#!/usr/bin/env bash
# The system as an operator runs it on one machine, all on 127.0.0.1: a
# private Redis as the online database, full-size matrices made with tabforge
# (cached in build/demo-matrices, or $M1_DEMO_CACHE), the controller m1FyrCtr
# on the shipped sample configuration (config/fyrctr/fyrctr.yaml, with this
# run's ports and matrices), the fake front end, and the commands sent with
# m1quorSend (standard commands) and m1FyrSend ("M1Fyr" commands). Then the
# estimator's demonstration. Every process started here is ended when the
# script ends, also on Ctrl-C or a failure. Its run folder (logs,
# configuration, recordings) is removed after a healthy run and kept, and
# named, otherwise.
set -euo pipefail
# The build targets this script runs (./run.sh builds these only).
if [ "${1:-}" = --targets ] && [ $# -eq 1 ]; then
  echo tabforge tabpeek m1quorSend m1FyrSend m1FyrCtr m1FakeFrontEnd m1FyrEst m1FakePeers
  exit 0
fi
if [ $# -gt 0 ]; then
  echo "usage: scripts/demo.sh   (no arguments; M1_DEMO_CACHE=DIR keeps the matrices elsewhere)" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
source scripts/common.sh
root=$PWD
bin=$root/build
forge=$bin/tool/tabforge/tabforge
peek=$bin/tool/tabpeek/tabpeek
quor=$bin/tool/msgsend/m1quorSend
fyrsend=$bin/fyr/fyrctr/fyrsend/m1FyrSend
ctr=$bin/fyr/fyrctr/m1FyrCtr
frontend=$bin/fyr/fyrctr/testing/m1FakeFrontEnd
cache=${M1_DEMO_CACHE:-$bin/demo-matrices}
for program in "$forge" "$peek" "$quor" "$fyrsend" "$ctr" "$frontend"; do
  [ -x "$program" ] || { echo "demo: $program is not built (run ./run.sh)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/m1-demo.XXXXXX)
shm_prefix="m1demo$$-"
pids=()

# Ends one process: SIGTERM, then SIGKILL after 5 s.
stop_process() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_process "${pids[i]}"; done
  rm -f /dev/shm/"$shm_prefix"* 2>/dev/null || true
  # What went wrong is in the logs: kept unless the run was healthy or the
  # user interrupted it.
  if ((status == 0 || status == 130)); then
    rm -rf "$work"
  else
    echo "demo: the run's logs, configuration and recordings are kept in $work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'echo "demo: interrupted"; exit 130' INT TERM

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Copies a YAML document, replacing the values of the given "cfg/a/b" keys
# (key=value arguments) where they stand in it.
set_keys() {
  local file=$1
  shift
  awk -v assignments="$(printf '%s\n' "$@")" '
    BEGIN { n = split(assignments, lines, "\n"); for (i = 1; i <= n; i++) if (lines[i] != "") {
              eq = index(lines[i], "="); value[substr(lines[i], 1, eq - 1)] = substr(lines[i], eq + 1) } }
    /^[ ]*[A-Za-z0-9_]+:/ {
      match($0, /^[ ]*/); indent = RLENGTH
      key = substr($0, indent + 1); key = substr(key, 1, index(key, ":") - 1)
      while (depth > 0 && indents[depth] >= indent) depth--
      path = ""; for (i = 1; i <= depth; i++) path = path names[i] "/"
      path = path key
      rest = substr($0, indent + length(key) + 2); sub(/#.*/, "", rest); gsub(/[ \t]/, "", rest)
      if (rest == "") { depth++; indents[depth] = indent; names[depth] = key; print; next }
      if (path in value) { print substr($0, 1, indent) key ": " value[path]; used[path] = 1; next }
    }
    { print }
    END { for (p in value) if (!(p in used)) { print "demo: key " p " not in the document" > "/dev/stderr"; exit 1 } }
  ' "$file"
}

# Everything runs on the CPUs this process may use (its affinity, e.g. as
# "taskset -c 2-7 ./run.sh" gives it); smaller sets get fewer EDC workers
# and a slower front end.
mapfile -t cpus < <(allowed_cpus)
cores=${#cpus[@]}
if ((cores >= 8)); then
  workers=4 rate=500
elif ((cores >= 4)); then
  workers=2 rate=500
else
  workers=1 rate=250
fi

# Real-time placement (config/fyrctr/fyrctr-rt.yaml on CPUs 0-7), derived from
# the allowed CPUs c[0] ... c[n-1] when this process may use SCHED_FIFO: the
# loop and the synchronisation receiver on c[0], the workers on c[1] to
# c[n-3], the front end on c[n-2] above them, the slow loops on c[n-1].
# Otherwise nothing is pinned and every thread keeps the process's affinity.
placement=()
frontend_cmd=("$frontend")
if ((cores >= 4)) && chrt -f 1 true 2>/dev/null; then
  workers=$((cores - 3 < 8 ? cores - 3 : 8))  # the worker lists of the sample hold 8 entries
  loop_cpu=${cpus[0]} fe_cpu=${cpus[cores - 2]} slow_cpu=${cpus[cores - 1]}
  worker_cpus=${cpus[*]:1:workers}
  placement=(
    "cfg/edc/cpu=$loop_cpu" "cfg/edc/priority=50"
    "cfg/edc/num_workers=$workers"
    "cfg/edc/workers/cpu=\"$worker_cpus\"" "cfg/edc/workers/priority=50"
    "cfg/receive/cpu=$loop_cpu" "cfg/receive/priority=45"
    "cfg/pdc/cpu=$slow_cpu" "cfg/pdc/priority=30"
    "cfg/fdc/cpu=$slow_cpu" "cfg/fdc/priority=30"
    "cfg/lut/cpu=$slow_cpu" "cfg/lut/priority=30"
    "cfg/pub/cpu=$slow_cpu"
  )
  frontend_cmd=(chrt -f 60 taskset -c "$fe_cpu" "$frontend")
  echo "== real-time placement on the allowed CPUs ${cpus[*]}: loop and receiver on CPU $loop_cpu, $workers worker(s)" \
       "on CPUs $worker_cpus (SCHED_FIFO 50, receiver 45), slow loops on CPU $slow_cpu (30), front end on CPU $fe_cpu (60)"
else
  echo "WARN: SCHED_FIFO not permitted here (or fewer than 4 allowed CPUs): portable placement, normal scheduling," \
       "every thread on the allowed CPUs ${cpus[*]}"
fi
echo "== $cores allowed CPUs: $workers EDC worker(s), fake front end at $rate Hz$( ((cores < 4)) && echo " (lowered from 500 Hz for this machine)")"

echo "== full-size matrices in $cache"
mkdir -p "$cache"
make_matrix() {  # kind fill file
  [ -s "$cache/$3" ] && return 0
  "$forge" -o "$cache" -n "$1" -d "$2" >/dev/null
}
make_matrix P2EDC IDENTITY p2edc-id.fits
make_matrix PACT2MODES IDENTITY pact2modes-id.fits
make_matrix MODES2PACT IDENTITY modes2pact-id.fits
make_matrix PID DEFAULT pid-filters-dft.fits
make_matrix T IDENTITY t-id.fits
make_matrix PSG2FDC IDENTITY psg2fdc-id.fits
make_matrix SG2P IDENTITY sg2p-id.fits
matrices=(p2edc-id.fits pact2modes-id.fits modes2pact-id.fits pid-filters-dft.fits t-id.fits psg2fdc-id.fits
          sg2p-id.fits)
du -ch "${matrices[@]/#/$cache/}" | tail -1 | sed 's/total/in matrix files/'

redis_port=$(free_port)
req_port=$(free_port)
sync_port=$((20000 + RANDOM % 30000))
m=$cache
set_keys config/fyrctr/fyrctr.yaml \
  "cfg/req_endpoint=yod.rr://127.0.0.1:$req_port/" \
  "cfg/sync/endpoint=127.0.0.1:$sync_port" \
  "cfg/rec/num_samples=1000" \
  "cfg/ext2modes=$m/pact2modes-id.fits" \
  "cfg/edc/sync_driven=true" \
  "cfg/edc/num_workers=$workers" \
  "cfg/edc/p2edc=$m/p2edc-id.fits" \
  "cfg/edc/pact2modes=$m/pact2modes-id.fits" \
  "cfg/edc/modes2pact=$m/modes2pact-id.fits" \
  "cfg/edc/pid_filters=$m/pid-filters-dft.fits" \
  "cfg/edc/t1=$m/t-id.fits" \
  "cfg/pdc/pact2pdc=$m/pact2modes-id.fits" \
  "cfg/fdc/psg2fdc=$m/psg2fdc-id.fits" \
  "cfg/fdc/sg2p=$m/sg2p-id.fits" \
  "cfg/fdc/t1=$m/t-id.fits" \
  "cfg/fdc/t2=$m/t-id.fits" \
  "cfg/fdc/t3=$m/t-id.fits" \
  "${placement[@]}" \
  >"$work/fyrctr.yaml"
echo "== configuration: config/fyrctr/fyrctr.yaml with this run's ports and matrices ($work/fyrctr.yaml)"

echo "== online database: redis-server on 127.0.0.1:$redis_port"
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$work" \
  --daemonize no --loglevel warning --logfile "$work/redis.log" &
pids+=($!)
for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.05; done
redis-cli -p "$redis_port" ping >/dev/null

export M1_SILD_ENDPOINT=127.0.0.1:$redis_port M1_SHM_PREFIX=$shm_prefix M1_RESOURCE_PATH=$root

echo "== m1FyrCtr -c $work/fyrctr.yaml (log: $work/fyrctr.log)"
launched=$(now_ms)
"$ctr" -c "$work/fyrctr.yaml" >"$work/fyrctr.log" 2>&1 &
ctr_pid=$!
pids+=("$ctr_pid")

std=yod.rr://127.0.0.1:$req_port/StdCmds
fyr=yod.rr://127.0.0.1:$req_port/M1Fyr
for _ in $(seq 150); do
  kill -0 "$ctr_pid" 2>/dev/null || { echo "demo: m1FyrCtr ended at start:"; tail -5 "$work/fyrctr.log"; exit 1; }
  "$quor" "$std" GetState >/dev/null 2>&1 && break
  sleep 0.2
done

echo "== fake front end at $rate Hz, synchronisation to 127.0.0.1:$sync_port"
"${frontend_cmd[@]}" --rate "$rate" --port "$sync_port" --es-value 0.1 >"$work/frontend.log" 2>&1 &
frontend_pid=$!
pids+=("$frontend_pid")

std_cmd() {
  echo "-- m1quorSend $1"
  "$quor" "$std" "$@" || echo "(exit status $?)"
}
fyr_cmd() {
  echo "-- m1FyrSend $*"
  "$fyrsend" -u "$fyr" "$@" || echo "(exit status $?)"
}

std_cmd GetState
std_cmd Init
ready=$(now_ms)
t=$(now_ms)
cat "${matrices[@]/#/$m/}" >/dev/null
echo "   start-up, launch to Ready after Init: $((ready - launched)) ms (the matrix files read with cat: $(($(now_ms) - t)) ms)"
std_cmd GetState
prefix_key="sild:/orv/quor/fyrctr"
db() { redis-cli -p "$redis_port" HGET "$prefix_key/$1" value; }
positive() { awk -v v="$1" 'BEGIN { exit !(v + 0 > 0) }'; }

problems=()
std_cmd Enable
enabled=$(now_ms)
# Enable answers at once; the loops start once their recorders are filled
# with zeros and their matrices read.
for _ in $(seq 300); do positive "$(db mon/edc/cycle_time)" && break; sleep 0.1; done
running=$(now_ms)
if positive "$(db mon/edc/cycle_time)"; then
  echo "   the EDC loop's first cycle $((running - enabled)) ms after Enable (the recorders filled, the matrices read)"
else
  problems+=("no EDC cycle within 30 s of Enable")
fi
std_cmd GetState
fyr_cmd StartRec 0 2
fyr_cmd SetFigRef fig-ref 0 "0:0.5,1:0.25"
echo "   (closed loop for 3 s)"
sleep 3
# The table and the verdict show one reading: every key read in one request,
# which the server answers at once (no write comes between two keys).
stats_keys=(mon/state mon/trs/health mon/edc/cycle_time mon/edc/min_cycle_time mon/edc/max_cycle_time
            mon/edc/workers_time mon/edc/slow_cycles mon/edc/missed_samples mon/edc/meas_timeouts
            mon/edc/sync_timeouts mon/pdc/cycle_time mon/fdc/cycle_time mon/lut/cycle_time mon/ref/modes
            cfg/edc/num_workers mon/trs/reason)
mapfile -t values < <(redis-cli -p "$redis_port" EVAL \
  "local r = {} for i, k in ipairs(KEYS) do r[i] = redis.call('HGET', k, 'value') or '' end return r" \
  "${#stats_keys[@]}" "${stats_keys[@]/#/$prefix_key/}")
read_at=$(now_ms)
# The first cycle came between Enable and the moment the database showed it
# (up to a few writes later): the samples sent since Enable bound what the
# loop can have missed, those sent since it was seen running judge the rate.
sent=$(((read_at - enabled) * rate / 1000)) sent_running=$(((read_at - running) * rate / 1000))
((${#values[@]} == ${#stats_keys[@]})) || { echo "demo: the statistics could not be read from Redis" >&2; exit 1; }
declare -A stats
for i in "${!stats_keys[@]}"; do stats[${stats_keys[i]}]=${values[i]}; done
echo "== loop statistics read back from the online database after 3 s of closed loop, all at one moment" \
     "(at most $sent samples sent since Enable; the loops' values are written once a second)"
for key in "${stats_keys[@]}"; do
  [ "$key" = mon/trs/reason ] || printf '   %-26s %s\n' "$key" "${stats[$key]}"
done
state=${stats[mon/state]} health=${stats[mon/trs/health]} missed=${stats[mon/edc/missed_samples]}
[ "$state" = On:Operational ] && [ "$health" = OK ] ||
  problems+=("state \"$state\", health \"$health\" after 3 s of closed loop (${stats[mon/trs/reason]}))")
# Timing depends on the machine: a busy one makes the run slow, not faulty.
slow=""
((${missed:-0} * 10 < sent_running)) ||
  slow="$missed of at most $sent samples sent since Enable missed after 3 s of closed loop (cycles overran or were held off their CPUs)"
fyr_cmd StopRec
mkdir -p "$work/rec"
fyr_cmd SaveData all "$work/rec/run1"
std_cmd GetState

std_cmd Disable
std_cmd GetState

echo "== recordings written by SaveData"
ls -l "$work/rec" | tail -n +2 | awk '{ printf "   %10s %s\n", $5, $9 }'
echo "== tabpeek: actuator references, samples 0 to 2, actuators 0 to 5, with time stamps"
# tabpeek's DEBUG line on the file it loaded is left out, as the values are the point.
peek() { { "$peek" "$@" || echo "(exit status $?)"; } 2>&1 | { grep -v '^DEBUG - ' || true; }; }
peek -i "$work/rec/run1-pact-ref.fits" -t -r 0:2 -c 0:5
echo "== tabpeek: edge-sensor pistons, samples 0 to 2, sensors 0 to 5"
peek -i "$work/rec/run1-es-p-meas.fits" -r 0:2 -c 0:5

std_cmd Exit
status=0
for _ in $(seq 100); do kill -0 "$ctr_pid" 2>/dev/null || break; sleep 0.1; done
wait "$ctr_pid" || status=$?
echo "m1FyrCtr ended with status $status"
((status == 0)) || problems+=("m1FyrCtr ended with status $status")
stop_process "$frontend_pid"
sed 's/^/   /' "$work/frontend.log"

echo
echo "== the estimator m1FyrEst polling three fake peers, its state read back from the same Redis"
./scripts/demo-estimator.sh "$redis_port" || problems+=("the estimator's demonstration failed (status $?)")

echo
if ((${#problems[@]} == 0)) && [ -z "$slow" ]; then
  echo "demo: healthy"
elif ((${#problems[@]} == 0)); then
  echo "demo: working, but too slow for real time on these CPUs: $slow"
else
  printf 'demo: NOT healthy: %s\n' "${problems[@]}"
  exit 1
fi
