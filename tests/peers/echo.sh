#!/usr/bin/env bash
# TCP targets for the forwarding tests (socat), on a free loopback port.
#
#   tests/peers/echo.sh start DIR [echo|half-close|echo6]    prints the port
#   tests/peers/echo.sh stop DIR
#
#   echo         (default) sends back every byte it receives, on 127.0.0.1
#   half-close   reads until the client shuts down its side, sends it all back, then "tail", then closes
#   echo6        the echo on [::1]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

peer_prelude "$0 start|stop DIR [echo|half-close|echo6]" socat.pid "$@"
kind="${3:-echo}"
stop_pidfile "$dir/socat.pid"

for attempt in $(seq 1 10); do
  case "$kind" in
    echo) addr=127.0.0.1; port="$(free_port)"; listen="TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork"; action=PIPE ;;
    half-close) addr=127.0.0.1; port="$(free_port)"; listen="TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork"; action="SYSTEM:cat; printf tail" ;;
    echo6) addr='\[::1\]'; port="$(free_port)"; listen="TCP6-LISTEN:$port,bind=[::1],reuseaddr,fork"; action=PIPE ;;
    *) echo "unknown kind $kind" >&2; exit 2 ;;
  esac
  # -b 4096: a pipe that the poll calls writable has at least that much room, so socat never
  # blocks writing into its own PIPE (with the default 8192 it could, and then stopped reading
  # the pipe it was waiting on: a large echo under back pressure hung for good).
  setsid socat -b 4096 "$listen" "$action" </dev/null >/dev/null 2>"$dir/socat.log" &
  echo $! > "$dir/socat.pid"
  # wait_listening matches a pattern: the IPv6 address comes with its brackets escaped
  if wait_listening "$addr" "$port" "$dir/socat.pid"; then
    echo "$port"
    exit 0
  fi
  stop_pidfile "$dir/socat.pid"
done
start_failed echo.sh "$dir/socat.log"
