#!/usr/bin/env bash
# An OpenSSH server for the tests, on a free loopback port.
#
#   tests/peers/sshd.sh start DIR [options]    starts it, prints the port
#   tests/peers/sshd.sh stop DIR
#
# Options:
#   --listen ADDR          listen address (default 127.0.0.1; 127.0.0.2 for a jump host)
#   --kbdint-only          keyboard-interactive only (no "password" method, no keys)
#   --publickey-only       public keys only
#   --rsa-sha2-256-only    PubkeyAcceptedAlgorithms rsa-sha2-256
#   --no-tcp-forwarding    AllowTcpForwarding no
#   --max-sessions N       MaxSessions N
#   --new-hostkey          replace the host key (a "changed" server)
#   --x11                  X11Forwarding yes
#   --port N               this port instead of a free one (to restart a server in place)
#   --log-level LEVEL      LogLevel (default VERBOSE; DEBUG names each forwarding request's target)
#   --rc-line              the user's shell prints "norvik-rc-line" before each command, as a stray
#                          line in a shell start-up file would (through BASH_ENV, set for the session
#                          only, so the shared home stays as it is)
#   --set-env NAME=VALUE   SetEnv NAME=VALUE for every session (repeatable)
# DIR keeps the configuration, the host key (kept across restarts unless --new-hostkey), the pid
# file and sshd.log. Run as root; the test user comes from test_user.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

cmd="${1:-}"; dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [options]" >&2; exit 2; }
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"   # sshd wants absolute paths

if [ "$cmd" = stop ]; then
  stop_pidfile "$dir/sshd.pid"
  exit 0
fi
[ "$cmd" = start ] || { echo "unknown command $cmd" >&2; exit 2; }
shift 2

set_env=()
fixed_port="" listen=127.0.0.1 password=yes kbdint=yes pubkey=yes algorithms="" forwarding=yes max_sessions="" x11=no new_key=no log_level=VERBOSE rc_line=no sftp=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --listen) listen="$2"; shift ;;
    --kbdint-only) password=no; kbdint=yes; pubkey=no ;;
    --publickey-only) password=no; kbdint=no; pubkey=yes ;;
    --rsa-sha2-256-only) algorithms="rsa-sha2-256" ;;
    --no-tcp-forwarding) forwarding=no ;;
    --max-sessions) max_sessions="$2"; shift ;;
    --new-hostkey) new_key=yes ;;
    --x11) x11=yes ;;
    --port) fixed_port="$2"; shift ;;
    --log-level) log_level="$2"; shift ;;
    --rc-line) rc_line=yes ;;
    --no-sftp) sftp=no ;;  # no SFTP subsystem: its request is refused
    --set-env) set_env+=("$2"); shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

stop_pidfile "$dir/sshd.pid"
if [ "$new_key" = yes ] || [ ! -f "$dir/hostkey" ]; then
  rm -f "$dir/hostkey" "$dir/hostkey.pub"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/hostkey"
fi
mkdir -p /run/sshd
# sshd records logins only in an existing utmp (and failed ones in an existing btmp); a fresh
# container has neither, and `who` and `lastb` then list nobody.
if [ ! -e /run/utmp ]; then
  install -m 0664 -o root -g utmp /dev/null /run/utmp
fi
if [ ! -e /var/log/btmp ]; then
  install -m 0660 -o root -g utmp /dev/null /var/log/btmp
fi

# Expanded by a non-interactive bash as it starts: the line goes out, nothing is sourced. With
# SHLVL=1 bash takes the road of a nested shell, which reads BASH_ENV, instead of the road it
# takes for sshd's commands, which reads the user's ~/.bashrc.
if [ "$rc_line" = yes ]; then set_env+=('SHLVL=1' 'BASH_ENV=/dev/null$(echo${IFS}norvik-rc-line>&2)'); fi
for attempt in $(seq 1 10); do
  if [ -n "$fixed_port" ]; then port="$fixed_port"; else port="$(free_port "$listen")"; fi
  {
    echo "Port $port"
    echo "ListenAddress $listen"
    echo "HostKey $dir/hostkey"
    echo "PidFile $dir/sshd.pid"
    echo "UsePAM yes"
    echo "PasswordAuthentication $password"
    echo "KbdInteractiveAuthentication $kbdint"
    echo "PubkeyAuthentication $pubkey"
    [ -n "$algorithms" ] && echo "PubkeyAcceptedAlgorithms $algorithms"
    [ "$sftp" = yes ] && echo "Subsystem sftp internal-sftp"
    echo "AllowTcpForwarding $forwarding"
    echo "GatewayPorts clientspecified"
    echo "X11Forwarding $x11"
    [ -n "$max_sessions" ] && echo "MaxSessions $max_sessions"
    echo "PermitRootLogin no"
    echo "MaxStartups 100:30:200"
    echo "LogLevel $log_level"
    # sshd keeps only the first SetEnv line, so every pair goes on one
    if [ ${#set_env[@]} -gt 0 ]; then echo "SetEnv ${set_env[*]}"; fi
  } > "$dir/sshd_config"
  # In the foreground of a session of its own (-D), so its pid is known at once and a server that
  # could not bind is seen to end instead of being waited for.
  setsid /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log" </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/sshd.pid"
  if wait_listening "$listen" "$port" "$dir/sshd.pid"; then
    echo "$port"
    exit 0
  fi
  stop_pidfile "$dir/sshd.pid"
  # the same fixed port would fail the same way again
  [ -z "$fixed_port" ] || break
done
start_failed sshd.sh "$dir/sshd.log"
