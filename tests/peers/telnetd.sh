#!/usr/bin/env bash
# A Telnet server (busybox telnetd) for the tests, on a free loopback port.
#
#   tests/peers/telnetd.sh start DIR [--login]    prints the port
#   tests/peers/telnetd.sh stop DIR
#
# Each connection gets /bin/sh (with --login: /bin/login and its prompt), and the connection
# closes when that program exits (-K). DIR keeps the pid file, the issue file and telnetd.log.
# Debian's plain busybox has no telnetd: this needs busybox-static.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

cmd="${1:-}"; dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [--login]" >&2; exit 2; }
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
if [ "$cmd" = stop ]; then
  stop_pidfile "$dir/telnetd.pid"
  exit 0
fi
[ "$cmd" = start ] || { echo "unknown command $cmd" >&2; exit 2; }
shift 2
program=/bin/sh
while [ $# -gt 0 ]; do
  case "$1" in
    --login) program=/bin/login ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

busybox="$(command -v busybox || true)"
if [ -z "$busybox" ] || ! "$busybox" telnetd --help >/dev/null 2>&1; then
  echo "telnetd.sh: busybox with telnetd is missing (apt-get install busybox-static)" >&2
  exit 1
fi
stop_pidfile "$dir/telnetd.pid"
echo "norvik telnet test server" > "$dir/issue"

for attempt in $(seq 1 10); do
  port="$(free_port)"
  setsid "$busybox" telnetd -F -K -b "127.0.0.1:$port" -l "$program" -f "$dir/issue" \
    </dev/null >"$dir/telnetd.log" 2>&1 &
  echo $! > "$dir/telnetd.pid"
  if wait_listening 127.0.0.1 "$port"; then
    echo "$port"
    exit 0
  fi
  stop_pidfile "$dir/telnetd.pid"
done
echo "telnetd.sh: could not start telnetd (see $dir/telnetd.log)" >&2
exit 1
