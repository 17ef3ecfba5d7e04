#!/usr/bin/env bash
# A container engine with the Docker Engine HTTP API (podman's service) for the tests, on a free
# loopback port, with a private store under DIR and the test containers already made.
#
#   tests/peers/podman.sh start DIR [--port N]   prints the port (N: the same port again, for a restart)
#   tests/peers/podman.sh stop DIR       stops and removes every container first, then the service
#   tests/peers/podman.sh cli DIR ARGS…  runs the podman command line on DIR's store
#
# The image localhost/bb:latest holds every busybox applet, bash (the container shell always runs
# bash) with its libraries, the xterm-256color terminfo entry and /data/cjk.txt (1 MiB of UTF-8).
# Containers (names fixed, DIR's store only):
#   nv-sleep    running, `sleep` as PID 1, --stop-timeout 3
#   nv-logs     exited after printing ERROR, WARN, <b>x</b> and CJK lines to stdout and stderr
#   nv-tty      running with a terminal
#   nv-stopped  created, never started
#   nv-broken   created; its start fails (its command does not exist)
# and the volume nv-vol.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
. "$here/engine_rootfs.sh"

# podman refuses a run root longer than 50 characters and its sockets live in its temporary
# folder, so both are kept in a short folder named after DIR (the same one on every start, since
# the store remembers its run root); DIR itself may be as deep as a caller likes.
short_of() { echo "/tmp/nvp-$(printf '%s' "$1" | sha256sum | cut -c1-12)"; }

cmd="${1:-}"
if [ "$cmd" = cli ]; then
  dir="$(cd "${2:?DIR}" && pwd)"
  shift 2
  export CONTAINERS_CONF="$dir/containers.conf"
  exec podman --root "$dir/root" --runroot "$(short_of "$dir")/run" --storage-driver vfs "$@"
fi
if [ "$cmd" = stop ]; then
  dir="$(cd "${2:?DIR}" 2>/dev/null && pwd)" || exit 0
  if [ -f "$dir/containers.conf" ]; then
    "$0" cli "$dir" stop -a -t 0 >/dev/null 2>&1 || true
    "$0" cli "$dir" rm -a -f >/dev/null 2>&1 || true
  fi
  stop_pidfile "$dir/podman.pid"
  short="$(short_of "$dir")"
  # anything podman left mounted there goes first, so removing the folder cannot reach past it
  grep -o " $short/[^ ]*" /proc/mounts 2>/dev/null | sort -r | xargs -r -n1 umount -l 2>/dev/null || true
  rm -rf "$short"
  exit 0
fi
peer_prelude "$0 start|stop|cli DIR" podman.pid "$@"
shift 2
fixed_port=""
while [ $# -gt 0 ]; do
  case "$1" in
    --port) fixed_port="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
stop_pidfile "$dir/podman.pid"

short="$(short_of "$dir")"
mkdir -p "$short/tmp" "$dir/net"
cat > "$dir/containers.conf" <<EOF
[containers]
default_ulimits = []
[network]
network_config_dir = "$dir/net"
[engine]
cgroup_manager = "cgroupfs"
events_logger = "file"
tmp_dir = "$short/tmp"
runtime = "runc"
[engine.runtimes]
runc = ["/usr/sbin/runc"]
EOF
pm() { "$0" cli "$dir" "$@"; }

# A restart on the same DIR keeps the image and the volume; stop removed the containers.
make_containers() {
  pm image exists localhost/bb:latest ||
    pm import --change 'ENV PATH=/bin' --change 'ENV HOME=/root' "$dir/bb.tar" localhost/bb:latest >/dev/null
  pm create --name nv-sleep --network none --stop-timeout 3 localhost/bb:latest sleep 100000 >/dev/null
  pm start nv-sleep >/dev/null
  pm create --name nv-logs --network none localhost/bb:latest sh -c \
    'echo "ERROR disk full"; echo "WARN low memory" >&2; echo "<b>x</b>"; echo "中文日志 第一行" >&2; echo "info started"' >/dev/null
  pm start nv-logs >/dev/null
  pm wait nv-logs >/dev/null
  pm create --name nv-tty --network none -t localhost/bb:latest sh >/dev/null
  pm start nv-tty >/dev/null
  pm create --name nv-stopped --network none localhost/bb:latest sleep 100000 >/dev/null
  pm create --name nv-broken --network none localhost/bb:latest /no/such/program >/dev/null
  pm volume exists nv-vol || pm volume create nv-vol >/dev/null
}

# Any failing step of the set-up ends the start with the log's end, on the caller's standard error
# (fd 3): the steps' own output goes into the log.
exec 3>&2
set -E
trap 'start_failed podman.sh "$dir/setup.log" 2>&3' ERR
[ -f "$dir/bb.tar" ] || build_rootfs "$dir" > "$dir/setup.log" 2>&1
make_containers >> "$dir/setup.log" 2>&1
trap - ERR
# the caller reads our standard error to its end: nothing started from here may hold it open
exec 3>&-

for attempt in $(seq 1 10); do
  port="${fixed_port:-$(free_port)}"
  CONTAINERS_CONF="$dir/containers.conf" setsid podman --root "$dir/root" --runroot "$short/run" \
    --storage-driver vfs system service --time=0 "tcp:127.0.0.1:$port" > "$dir/podman.log" 2>&1 &
  echo $! > "$dir/podman.pid"
  if wait_listening 127.0.0.1 "$port" "$dir/podman.pid"; then
    echo "$port"
    exit 0
  fi
  stop_pidfile "$dir/podman.pid"
done
start_failed podman.sh "$dir/podman.log"
