#!/usr/bin/env bash
# WebKitWebDriver for the end-to-end tests, on a free loopback port. The browser it launches (our
# norvik) inherits this script's environment, so export DISPLAY, HOME and the XDG folders first.
#
#   tests/peers/webdriver.sh start DIR     starts it, prints the port
#   tests/peers/webdriver.sh stop DIR
# DIR keeps the pid file and webdriver.log.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

peer_prelude "$0 start|stop DIR" webdriver.pid "$@"

stop_pidfile "$dir/webdriver.pid"
for _ in $(seq 1 10); do
  port="$(free_port)"
  WebKitWebDriver --host=127.0.0.1 --port="$port" >"$dir/webdriver.log" 2>&1 &
  echo $! > "$dir/webdriver.pid"
  if wait_listening 127.0.0.1 "$port" "$dir/webdriver.pid"; then
    echo "$port"
    exit 0
  fi
  stop_pidfile "$dir/webdriver.pid"
done
start_failed webdriver.sh "$dir/webdriver.log"
