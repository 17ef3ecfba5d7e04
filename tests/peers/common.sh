# Shared by the peer scripts: free loopback ports and pid files.

# A port that nothing listens on now. A peer that then fails to bind is started again with
# another one, so a race with another process only costs a retry.
free_port() {
  local addr="${1:-127.0.0.1}" port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    if ! ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Waits until something listens on addr:port (at most ~5 s).
wait_listening() {
  local addr="$1" port="$2"
  for _ in $(seq 1 100); do
    if ss -Hltn "sport = :$port" 2>/dev/null | grep -q "$addr:$port"; then return 0; fi
    sleep 0.05
  done
  return 1
}

stop_pidfile() {
  local pidfile="$1" pid
  [ -f "$pidfile" ] || return 0
  pid="$(cat "$pidfile" 2>/dev/null || true)"
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}
