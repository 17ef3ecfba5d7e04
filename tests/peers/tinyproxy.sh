#!/usr/bin/env bash
# An HTTP CONNECT proxy (tinyproxy) for the tests, on a free loopback port.
#
#   tests/peers/tinyproxy.sh start DIR TARGET_PORT [USER PASSWORD]    prints the port
#   tests/peers/tinyproxy.sh stop DIR
#
# CONNECT may reach TARGET_PORT only. With USER and PASSWORD it requires Basic authentication and
# answers 407 without it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

peer_prelude "$0 start|stop DIR [TARGET_PORT [USER PASSWORD]]" tinyproxy.pid "$@"
target="${3:?target port}"; user="${4:-}"; pass="${5:-}"
stop_pidfile "$dir/tinyproxy.pid"
touch "$dir/tinyproxy.log"
chmod 666 "$dir/tinyproxy.log"
chmod 755 "$dir"

for attempt in $(seq 1 10); do
  port="$(free_port)"
  {
    echo "User nobody"
    echo "Group nogroup"
    echo "Port $port"
    echo "Listen 127.0.0.1"
    echo "Allow 127.0.0.1"
    echo "ConnectPort $target"
    echo "PidFile \"$dir/tinyproxy.pid\""
    echo "LogFile \"$dir/tinyproxy.log\""
    echo "MaxClients 50"
    [ -n "$user" ] && echo "BasicAuth $user $pass"
  } > "$dir/tinyproxy.conf"
  if tinyproxy -c "$dir/tinyproxy.conf" && wait_listening 127.0.0.1 "$port" "$dir/tinyproxy.pid"; then
    echo "$port"
    exit 0
  fi
  stop_pidfile "$dir/tinyproxy.pid"
done
start_failed tinyproxy.sh "$dir/tinyproxy.log"
