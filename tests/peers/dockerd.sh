#!/usr/bin/env bash
# Debian's Docker Engine (docker.io) for the tests, as root, on a free loopback TCP port, with a
# private data root, exec root and configuration, and the same image, containers and volume as
# tests/peers/podman.sh (see there): nv-sleep, nv-logs, nv-tty, nv-stopped, nv-broken, nv-vol.
#
#   tests/peers/dockerd.sh start DIR [--port N]   prints the port (N: the same port again, for a restart)
#   tests/peers/dockerd.sh stop DIR       removes every container, then stops the daemon
#   tests/peers/dockerd.sh cli DIR ARGS…  runs the docker command line against DIR's daemon
#
# The daemon touches no host networking (no iptables, bridge, forwarding or proxy) and keeps its
# cgroups with cgroupfs. It writes /etc/docker/key.json and /run/docker/plugins whatever its roots
# are: stop removes those when this peer made them (another daemon may still run).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
. "$here/engine_rootfs.sh"

# containerd's sockets live below the exec root and a socket path has at most 107 bytes, so the
# exec root is a short folder named after DIR.
short_of() { echo "/tmp/nvd-$(printf '%s' "$1" | sha256sum | cut -c1-12)"; }
docker_cli=/usr/bin/docker

cmd="${1:-}"
if [ "$cmd" = cli ]; then
  dir="$(cd "${2:?DIR}" && pwd)"
  shift 2
  export DOCKER_CONFIG="$dir/client"
  exec "$docker_cli" -H "tcp://127.0.0.1:$(cat "$dir/port")" "$@"
fi
if [ "$cmd" = stop ]; then
  dir="$(cd "${2:?DIR}" 2>/dev/null && pwd)" || exit 0
  if [ -f "$dir/port" ] && [ -f "$dir/dockerd.pid" ]; then
    ids="$("$0" cli "$dir" ps -a -q 2>/dev/null || true)"
    [ -z "$ids" ] || "$0" cli "$dir" rm -f $ids >/dev/null 2>&1 || true
  fi
  stop_pidfile "$dir/dockerd.pid"
  short="$(short_of "$dir")"
  grep -o " $short/[^ ]*" /proc/mounts 2>/dev/null | sort -r | xargs -r -n1 umount -l 2>/dev/null || true
  rm -rf "$short"
  # what the daemon wrote outside its roots, when this peer was the one that made it
  if [ -f "$dir/made-key" ]; then rm -f /etc/docker/key.json "$dir/made-key"; fi
  if [ -f "$dir/made-etc" ]; then rmdir /etc/docker 2>/dev/null || true; rm -f "$dir/made-etc"; fi
  rmdir /run/docker/plugins /run/docker 2>/dev/null || true
  exit 0
fi
peer_prelude "$0 start|stop|cli DIR" dockerd.pid "$@"
shift 2
fixed_port=""
while [ $# -gt 0 ]; do
  case "$1" in
    --port) fixed_port="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ -x /usr/sbin/dockerd ] && [ -x "$docker_cli" ] || { echo "dockerd.sh: Debian's docker.io is not installed" >&2; exit 1; }
"$0" stop "$dir"

short="$(short_of "$dir")"
mkdir -p "$short" "$dir/data" "$dir/client"
echo '{}' > "$dir/daemon.json"
[ -e /etc/docker ] || touch "$dir/made-etc"
[ -e /etc/docker/key.json ] || touch "$dir/made-key"

started=""
for attempt in $(seq 1 10); do
  port="${fixed_port:-$(free_port)}"
  setsid /usr/sbin/dockerd --data-root "$dir/data" --exec-root "$short/exec" --pidfile "$short/daemon.pid" \
    --config-file "$dir/daemon.json" -H "tcp://127.0.0.1:$port" \
    --iptables=false --ip6tables=false --ip-forward=false --ip-masq=false --bridge=none \
    --userland-proxy=false --storage-driver=vfs --exec-opt native.cgroupdriver=cgroupfs \
    > "$dir/dockerd.log" 2>&1 &
  echo $! > "$dir/dockerd.pid"
  # the daemon starts its containerd before it listens: give it up to a minute under load
  for _ in $(seq 1 12); do
    if wait_listening 127.0.0.1 "$port" "$dir/dockerd.pid"; then started=1; break; fi
    kill -0 "$(cat "$dir/dockerd.pid")" 2>/dev/null || break
  done
  [ -z "$started" ] || break
  stop_pidfile "$dir/dockerd.pid"
done
[ -n "$started" ] || start_failed dockerd.sh "$dir/dockerd.log"
echo "$port" > "$dir/port"

dk() { "$0" cli "$dir" "$@"; }
# A restart on the same DIR keeps the image and the volume; stop removed the containers.
make_containers() {
  [ -f "$dir/bb.tar" ] || build_rootfs "$dir"
  dk image inspect localhost/bb:latest >/dev/null 2>&1 ||
    dk import --change 'ENV PATH=/bin' --change 'ENV HOME=/root' "$dir/bb.tar" localhost/bb:latest >/dev/null
  dk create --name nv-sleep --network none --stop-timeout 3 localhost/bb:latest sleep 100000 >/dev/null
  dk start nv-sleep >/dev/null
  dk create --name nv-logs --network none localhost/bb:latest sh -c \
    'echo "ERROR disk full"; echo "WARN low memory" >&2; echo "<b>x</b>"; echo "中文日志 第一行" >&2; echo "info started"' >/dev/null
  dk start nv-logs >/dev/null
  dk wait nv-logs >/dev/null
  dk create --name nv-tty --network none -t localhost/bb:latest sh >/dev/null
  dk start nv-tty >/dev/null
  dk create --name nv-stopped --network none localhost/bb:latest sleep 100000 >/dev/null
  dk create --name nv-broken --network none localhost/bb:latest /no/such/program >/dev/null
  dk volume inspect nv-vol >/dev/null 2>&1 || dk volume create nv-vol >/dev/null
}

# Any failing step ends the start with the log's end on the caller's standard error (fd 3); the
# daemon is stopped again.
exec 3>&2
set -E
trap '{ echo "--- dockerd.log"; tail -n 20 "$dir/dockerd.log"; } >> "$dir/setup.log" 2>&1; "$0" stop "$dir"; start_failed dockerd.sh "$dir/setup.log" 2>&3' ERR
make_containers > "$dir/setup.log" 2>&1
trap - ERR
# the caller reads our standard error to its end: nothing started from here may hold it open
exec 3>&-
echo "$port"
