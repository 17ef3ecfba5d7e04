#!/usr/bin/env bash
# A Telnet server (busybox telnetd) for the tests, on a free loopback port.
#
#   tests/peers/telnetd.sh start DIR [--login]    prints the port
#   tests/peers/telnetd.sh stop DIR
#
# Each connection gets /bin/sh running as the unprivileged test user of test_user.sh (with --login:
# /bin/login and its prompt), and the connection closes when that program exits (-K). telnetd
# itself runs as root and anyone on 127.0.0.1 may connect, so the shell must never be root's.
# DIR keeps the pid file, the issue file, the shell's start program and telnetd.log.
# Debian's plain busybox has no telnetd: this needs busybox-static.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

peer_prelude "$0 start|stop DIR [--login]" telnetd.pid "$@"
shift 2
program=user-shell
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
if [ "$program" = user-shell ]; then
  "$here/test_user.sh" >/dev/null
  user=nvtest
  home="$(getent passwd "$user" | cut -d: -f6)"
  # telnetd runs its program without arguments, so the change of user lives in a script of its own.
  program="$dir/user-shell"
  cat > "$program" <<SCRIPT
#!/bin/sh
cd '$home' || exit 1
exec /usr/bin/setpriv --reuid=$user --regid=$user --init-groups --inh-caps=-all \\
  /usr/bin/env -i HOME='$home' USER=$user LOGNAME=$user SHELL=/bin/sh PATH=/usr/local/bin:/usr/bin:/bin \\
  TERM="\$TERM" /bin/sh
SCRIPT
  chmod 700 "$program"
fi

for attempt in $(seq 1 10); do
  port="$(free_port)"
  setsid "$busybox" telnetd -F -K -b "127.0.0.1:$port" -l "$program" -f "$dir/issue" \
    </dev/null >"$dir/telnetd.log" 2>&1 &
  echo $! > "$dir/telnetd.pid"
  if wait_listening 127.0.0.1 "$port" "$dir/telnetd.pid"; then
    echo "$port"
    exit 0
  fi
  stop_pidfile "$dir/telnetd.pid"
done
start_failed telnetd.sh "$dir/telnetd.log"
