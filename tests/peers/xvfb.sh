#!/usr/bin/env bash
# An X server for the tests, on a free display found by Xvfb itself (-displayfd).
#
#   tests/peers/xvfb.sh start DIR [options]    starts it, prints the display (":N")
#   tests/peers/xvfb.sh stop DIR
#
# Options:
#   --tcp             also listen on TCP (port 6000+N), for X11 forwarding tests
#   --xauth           require a cookie: DIR/Xauthority holds it (export XAUTHORITY=DIR/Xauthority)
#   --wm              run openbox on it (maximise, minimise and focus need a window manager)
#   --screen WxHxD    screen size and depth (default 1280x800x24)
# DIR keeps the pid files, the display number (DIR/display) and the logs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

cmd="${1:-}"; dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [options]" >&2; exit 2; }
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

if [ "$cmd" = stop ]; then
  stop_pidfile "$dir/openbox.pid"
  stop_pidfile "$dir/xvfb.pid"
  rm -f "$dir/display"
  exit 0
fi
[ "$cmd" = start ] || { echo "unknown command $cmd" >&2; exit 2; }
shift 2

tcp=no xauth=no wm=no screen=1280x800x24
while [ $# -gt 0 ]; do
  case "$1" in
    --tcp) tcp=yes ;;
    --xauth) xauth=yes ;;
    --wm) wm=yes ;;
    --screen) screen="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

stop_pidfile "$dir/openbox.pid"
stop_pidfile "$dir/xvfb.pid"

args=(-screen 0 "$screen" -noreset)
if [ "$tcp" = yes ]; then args+=(-listen tcp); else args+=(-nolisten tcp); fi
if [ "$xauth" = yes ]; then
  # The server accepts every cookie of its file whatever display number it names; clients look an
  # entry up by number, which -displayfd only tells once the server runs. So the server gets a
  # cookie filed under :0 and the clients' file (written below) the same cookie under the real one.
  rm -f "$dir/Xauthority" "$dir/Xauthority.server"
  cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  xauth -q -f "$dir/Xauthority.server" add :0 . "$cookie" 2>/dev/null
  args+=(-auth "$dir/Xauthority.server")
fi

rm -f "$dir/display"
# -displayfd: the server picks a free display and writes its number to fd 3 once it accepts clients.
Xvfb -displayfd 3 "${args[@]}" 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
echo $! > "$dir/xvfb.pid"
for _ in $(seq 1 200); do
  if [ -s "$dir/display" ]; then break; fi
  if ! kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
    echo "Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; exit 1
  fi
  sleep 0.05
done
[ -s "$dir/display" ] || { echo "Xvfb gave no display" >&2; exit 1; }
display=":$(tr -d ' \n' < "$dir/display")"
echo "$display" > "$dir/display"
if [ "$xauth" = yes ]; then
  # A wildcard address (family ffff), so local and TCP clients find it alike.
  xauth -q -f "$dir/Xauthority.one" add "$display" . "$cookie" 2>/dev/null
  entry="$(xauth -q -f "$dir/Xauthority.one" nlist | sed -e 's/^..../ffff/')"
  rm -f "$dir/Xauthority.one"
  echo "$entry" | xauth -q -f "$dir/Xauthority" nmerge - 2>/dev/null
fi

if [ "$wm" = yes ]; then
  XAUTHORITY="$dir/Xauthority" DISPLAY="$display" openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  echo $! > "$dir/openbox.pid"
  # The window manager is up once it owns the screen's WM selection.
  for _ in $(seq 1 100); do
    if XAUTHORITY="$dir/Xauthority" DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
    sleep 0.05
  done
fi
echo "$display"
