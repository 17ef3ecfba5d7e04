# Shared by the peer scripts: free loopback ports and pid files.

# A port that nothing listens on now. A peer that then fails to bind is started again with
# another one, so a race with another process only costs a retry.
free_port() {
  local addr="${1:-127.0.0.1}" port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    if ! ss -Hltn "sport = :$port" 2>/dev/null | grep . >/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Waits until addr:port is listened on (at most ~5 s). With a pid file, only by the process it
# names: a port that another program took meanwhile must not pass for the peer being up.
wait_listening() {
  local addr="$1" port="$2" pidfile="${3:-}" pid
  for _ in $(seq 1 100); do
    if [ -z "$pidfile" ]; then
      if ss -Hltn "sport = :$port" 2>/dev/null | grep "$addr:$port" >/dev/null; then return 0; fi
    else
      pid="$(cat "$pidfile" 2>/dev/null || true)"
      if [ -n "$pid" ] && ss -Hltnp "sport = :$port" 2>/dev/null | grep "$addr:$port" | grep "pid=$pid," >/dev/null; then return 0; fi
      # a server that already ended will not come up
      if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    fi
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

# Ends a start that gave up: says why on standard error with the end of the server's own log, so the
# test that needed the peer can show it.
start_failed() {
  local what="$1" log="$2"
  echo "$what: could not start; the end of $log:" >&2
  tail -n 40 "$log" >&2 2>/dev/null || echo "(no log)" >&2
  exit 1
}

# The `start|stop DIR` prelude of a peer script: sets `dir` (made, and absolute). `stop` ends the
# process named by DIR/PIDFILE and exits; anything but `start` is refused.
#   peer_prelude USAGE PIDFILE "$@"
peer_prelude() {
  local usage="$1" pidfile="$2" cmd="${3:-}"
  dir="${4:-}"
  [ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $usage" >&2; exit 2; }
  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
  if [ "$cmd" = stop ]; then
    stop_pidfile "$dir/$pidfile"
    exit 0
  fi
  [ "$cmd" = start ] || { echo "unknown command $cmd" >&2; exit 2; }
}
