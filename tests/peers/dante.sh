#!/usr/bin/env bash
# A SOCKS5 proxy (dante) for the tests, on a free loopback port.
#
#   tests/peers/dante.sh start DIR [--log-connect]     prints the port
#   tests/peers/dante.sh stop DIR
#
# --log-connect logs every connection it passes ("pass(N): tcp/connect ..." in DIR/danted.log), so a
# test can tell that a client really went through the proxy.
#
# `socksmethod: username none`: clients without credentials pass, and clients that offer user
# name/password are checked against the system's users (the test user of test_user.sh works).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

peer_prelude "$0 start|stop DIR" danted.pid "$@"
shift 2
log_rule=""
while [ $# -gt 0 ]; do
  case "$1" in
    --log-connect) log_rule="log: connect" ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
stop_pidfile "$dir/danted.pid"

for attempt in $(seq 1 10); do
  port="$(free_port)"
  cat > "$dir/danted.conf" <<CONF
logoutput: $dir/danted.log
internal: 127.0.0.1 port = $port
external: 127.0.0.1
socksmethod: username none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 $log_rule }
CONF
  if danted -f "$dir/danted.conf" -D -p "$dir/danted.pid" && wait_listening 127.0.0.1 "$port" "$dir/danted.pid"; then
    echo "$port"
    exit 0
  fi
  stop_pidfile "$dir/danted.pid"
done
start_failed dante.sh "$dir/danted.log"
