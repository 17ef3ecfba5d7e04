#!/usr/bin/env bash
# A WebDAV server (rclone) for the tests, on a free loopback port, with Basic authentication.
#
#   tests/peers/rclone_webdav.sh start DIR [USER PASSWORD]    prints the port
#   tests/peers/rclone_webdav.sh stop DIR
#
# It serves DIR/dav (made when missing) as user USER with PASSWORD (duser/dpass by default), so
# its pid file and log stay out of what it serves. A request without credentials gets 401; a PUT
# into a folder that does not exist gets 404; MKCOL, or mkdir in DIR/dav, makes one. Nothing of
# DIR/dav is cached, so files a test plants or removes there are listed as they are.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

peer_prelude "$0 start|stop DIR [USER PASSWORD]" rclone.pid "$@"
user="${3:-duser}"; pass="${4:-dpass}"
stop_pidfile "$dir/rclone.pid"
mkdir -p "$dir/dav"
log="$dir/rclone.log"
: >"$log"

for _ in $(seq 1 10); do
  port="$(free_port)"
  # An empty configuration: nothing of the machine's own rclone set-up takes part.
  RCLONE_CONFIG=/dev/null rclone serve webdav "$dir/dav" --addr "127.0.0.1:$port" \
    --user "$user" --pass "$pass" --dir-cache-time 0s >>"$log" 2>&1 &
  echo $! >"$dir/rclone.pid"
  if wait_listening 127.0.0.1 "$port" "$dir/rclone.pid"; then
    for _ in $(seq 1 100); do
      code="$(curl -s -o /dev/null -w '%{http_code}' -X PROPFIND -H 'depth: 0' "http://127.0.0.1:$port/" || true)"
      if [ "$code" = 401 ]; then
        echo "$port"
        exit 0
      fi
      sleep 0.05
    done
  fi
  stop_pidfile "$dir/rclone.pid"
done
start_failed rclone_webdav.sh "$log"
