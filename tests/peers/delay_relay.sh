#!/usr/bin/env bash
# A loopback relay that delays each direction and can cut the links it carries, for the tests and
# benchmarks of slow or broken networks (no root, no traffic control needed).
#
#   tests/peers/delay_relay.sh start DIR TARGET_PORT [--delay-ms N] [--target-host ADDR]   prints the port
#   tests/peers/delay_relay.sh cut DIR      closes every connection it carries now; later ones pass
#   tests/peers/delay_relay.sh stop DIR
#
# --delay-ms N holds each chunk N ms in each direction (a round trip of 2N) while reading goes on,
# so it adds latency and no throughput cap. The program is built into <build>/tests/peers/delay_relay;
# NORVIK_BINARY_DIR names the build tree, else the first of build, build-debug, build-asan that has it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

cmd="${1:-}"; dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|cut|stop DIR [TARGET_PORT [--delay-ms N]]" >&2; exit 2; }
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

case "$cmd" in
  stop)
    stop_pidfile "$dir/delay_relay.pid"
    exit 0 ;;
  cut)
    pid="$(cat "$dir/delay_relay.pid" 2>/dev/null || true)"
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || { echo "delay_relay.sh: no relay runs in $dir" >&2; exit 1; }
    before="$(cat "$dir/cuts" 2>/dev/null || echo 0)"
    kill -USR1 "$pid"
    # The relay bumps the number once every link is closed, so the cut is complete on return.
    for _ in $(seq 1 100); do
      [ "$(cat "$dir/cuts" 2>/dev/null || echo 0)" != "$before" ] && exit 0
      sleep 0.05
    done
    echo "delay_relay.sh: the relay did not confirm the cut" >&2
    exit 1 ;;
  start) ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac

target="${3:?target port}"
shift 3
args=(--target-port "$target")
while [ $# -gt 0 ]; do
  case "$1" in
    --delay-ms|--target-host|--queue-bytes) args+=("$1" "$2"); shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

top="$(cd "$here/../.." && pwd)"
bin=""
for tree in ${NORVIK_BINARY_DIR:-} "$top/build" "$top/build-debug" "$top/build-asan"; do
  if [ -x "$tree/tests/peers/delay_relay" ]; then bin="$tree/tests/peers/delay_relay"; break; fi
done
[ -n "$bin" ] || { echo "delay_relay.sh: the delay_relay program is not built (target delay_relay)" >&2; exit 1; }

stop_pidfile "$dir/delay_relay.pid"
rm -f "$dir/port"
setsid "$bin" --dir "$dir" "${args[@]}" </dev/null >/dev/null 2>"$dir/delay_relay.log" &
echo $! > "$dir/delay_relay.pid"
for _ in $(seq 1 100); do
  if [ -s "$dir/port" ]; then
    cat "$dir/port"
    exit 0
  fi
  kill -0 "$(cat "$dir/delay_relay.pid")" 2>/dev/null || break
  sleep 0.05
done
stop_pidfile "$dir/delay_relay.pid"
start_failed delay_relay.sh "$dir/delay_relay.log"
