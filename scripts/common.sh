# Helpers the demonstration scripts share (sourced, not run).

# A TCP port on 127.0.0.1 that nothing listens on, below the kernel's range of
# ports for outgoing connections, so that no client socket takes it before
# the server binds it.
free_port() {
  local port low=32768 _high
  read -r low _high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  ((low > 11024)) || low=32768
  for _ in $(seq 100); do
    port=$((10000 + RANDOM % (low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return 0; fi
  done
  echo "no free port found on 127.0.0.1" >&2
  return 1
}

# The CPUs this process may run on (its affinity), one per line, ascending.
allowed_cpus() {
  local list range
  list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/$$/status)
  for range in ${list//,/ }; do
    if [[ $range == *-* ]]; then seq "${range%-*}" "${range#*-}"; else echo "$range"; fi
  done
}
