#!/usr/bin/env bash
# The test user `nvtest` for real logins (PAM password, keyboard-interactive, public keys).
#
#   tests/peers/test_user.sh            prints the state directory
#
# The state directory (/tmp/norvik-test-user, 0700) holds `password` (random, made once) and the
# client keys: id_ed25519, id_rsa (both in authorized_keys), id_ed25519_enc (passphrase in
# `passphrase`, also authorized) and id_other (not authorized). Several test programs may run it at
# once: it works under a lock and never changes a password that another run already uses.
# It also makes `nvmon`, with the same password, in group utmp: it may read the failed logins
# (/var/log/btmp), which nvtest may not.
# Needs root to create the users; without root it prints nothing and fails.
set -euo pipefail
STATE="${NORVIK_TEST_USER_DIR:-/tmp/norvik-test-user}"
USER_NAME=nvtest

if [ "$(id -u)" -ne 0 ]; then
  echo "test_user.sh: needs root to create $USER_NAME" >&2
  exit 1
fi

mkdir -p "$STATE"
chmod 700 "$STATE"
exec 9>"$STATE/.lock"
flock 9

if ! id "$USER_NAME" >/dev/null 2>&1; then
  useradd -m -s /bin/bash "$USER_NAME"
  rm -f "$STATE/password"
fi
if [ ! -s "$STATE/password" ]; then
  head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$STATE/password"
  chmod 600 "$STATE/password"
  echo "$USER_NAME:$(cat "$STATE/password")" | chpasswd
fi
if ! id nvmon >/dev/null 2>&1; then
  useradd -m -s /bin/bash -G utmp nvmon
fi
# The same value every time, so a run never changes it under another.
echo "nvmon:$(cat "$STATE/password")" | chpasswd
if [ ! -s "$STATE/passphrase" ]; then
  head -c 12 /dev/urandom | base64 | tr -d '/+=' > "$STATE/passphrase"
  chmod 600 "$STATE/passphrase"
fi
[ -f "$STATE/id_ed25519" ] || ssh-keygen -q -t ed25519 -N '' -C nvtest-ed25519 -f "$STATE/id_ed25519"
[ -f "$STATE/id_rsa" ] || ssh-keygen -q -t rsa -b 2048 -N '' -C nvtest-rsa -f "$STATE/id_rsa"
[ -f "$STATE/id_ed25519_enc" ] || ssh-keygen -q -t ed25519 -N "$(cat "$STATE/passphrase")" -C nvtest-enc -f "$STATE/id_ed25519_enc"
[ -f "$STATE/id_other" ] || ssh-keygen -q -t ed25519 -N '' -C nvtest-other -f "$STATE/id_other"

HOME_DIR="$(getent passwd "$USER_NAME" | cut -d: -f6)"
install -d -m 700 -o "$USER_NAME" -g "$USER_NAME" "$HOME_DIR/.ssh"
# Other test programs' sshd may read the file at any moment, so it is replaced in one step: never
# seen truncated or half written, which would refuse a key that is authorized.
keys="$HOME_DIR/.ssh/authorized_keys"
cat "$STATE/id_ed25519.pub" "$STATE/id_rsa.pub" "$STATE/id_ed25519_enc.pub" > "$keys.new"
chown "$USER_NAME:$USER_NAME" "$keys.new"
chmod 600 "$keys.new"
mv -f "$keys.new" "$keys"
echo "$STATE"
