#!/usr/bin/env bash
# A static HTTP server (busybox httpd) for the forwarding tests, on a free loopback port.
#
#   tests/peers/httpd.sh start DIR    serves DIR/www (created empty when missing), prints the port
#   tests/peers/httpd.sh stop DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

peer_prelude "$0 start|stop DIR" httpd.pid "$@"
busybox --list 2>/dev/null | grep -x httpd >/dev/null || { echo "httpd.sh: this busybox has no httpd" >&2; exit 1; }
mkdir -p "$dir/www"
stop_pidfile "$dir/httpd.pid"

for attempt in $(seq 1 10); do
  port="$(free_port)"
  setsid busybox httpd -f -p "127.0.0.1:$port" -h "$dir/www" </dev/null >/dev/null 2>"$dir/httpd.log" &
  echo $! > "$dir/httpd.pid"
  if wait_listening 127.0.0.1 "$port" "$dir/httpd.pid"; then
    echo "$port"
    exit 0
  fi
  stop_pidfile "$dir/httpd.pid"
done
start_failed httpd.sh "$dir/httpd.log"
