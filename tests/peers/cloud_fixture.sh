#!/usr/bin/env bash
# The stand-in for the maker's cloud service, for the end-to-end tests.
#
#   tests/peers/cloud_fixture.sh start DIR    prints the HTTPS port
#   tests/peers/cloud_fixture.sh stop DIR
#
# It makes a throwaway CA and a leaf certificate for IP:127.0.0.1 / DNS:localhost with openssl and
# writes DIR/ca.pem (the trust the client gets), DIR/port and DIR/control_port (the plain-HTTP
# listener that scripts replies and reads the record; see cloud_fixture/main.cpp). The program is
# built into <build>/tests/peers/cloud_fixture; NORVIK_BINARY_DIR names the build tree, else the
# first of build, build-debug, build-asan that has it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
peer_prelude "$0 start|stop DIR" cloud_fixture.pid "$@"

program=""
for tree in "${NORVIK_BINARY_DIR:-}" "$here/../../build" "$here/../../build-debug" "$here/../../build-asan"; do
  if [ -n "$tree" ] && [ -x "$tree/tests/peers/cloud_fixture" ]; then program="$tree/tests/peers/cloud_fixture"; break; fi
done
[ -n "$program" ] || { echo "cloud_fixture.sh: the cloud_fixture program is not built" >&2; exit 1; }

log="$dir/cloud_fixture.log"
: >"$log"
cat >"$dir/leaf.ext" <<'EXT'
subjectAltName=IP:127.0.0.1,DNS:localhost
basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
EXT
{
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=cloud fixture CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=cloud fixture" -keyout "$dir/leaf.key" -out "$dir/leaf.csr"
  openssl x509 -req -days 2 -in "$dir/leaf.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -extfile "$dir/leaf.ext" -out "$dir/leaf.pem"
} >>"$log" 2>&1 || start_failed cloud_fixture "$log"

rm -f "$dir/port" "$dir/control_port"
"$program" --cert "$dir/leaf.pem" --key "$dir/leaf.key" --port-file "$dir/port" \
  --control-port-file "$dir/control_port" >>"$log" 2>&1 &
echo $! >"$dir/cloud_fixture.pid"
for _ in $(seq 1 100); do
  if [ -s "$dir/port" ] && [ -s "$dir/control_port" ]; then break; fi
  kill -0 "$(cat "$dir/cloud_fixture.pid")" 2>/dev/null || start_failed cloud_fixture "$log"
  sleep 0.05
done
[ -s "$dir/port" ] && [ -s "$dir/control_port" ] || start_failed cloud_fixture "$log"
port="$(cat "$dir/port")"
wait_listening 127.0.0.1 "$port" "$dir/cloud_fixture.pid" || start_failed cloud_fixture "$log"
echo "$port"
