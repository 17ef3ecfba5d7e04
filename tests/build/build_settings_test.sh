#!/usr/bin/env bash
# A build tree whose cache holds a former default of a setting follows the current default; a value
# chosen for the tree stays, also on later configures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

configure() { cmake -S "$here/settings-project" -B "$work/tree" "$@" >/dev/null; }
header() { sed -n "s/.*$1 = \"\(.*\)\";/\1/p" "$work/tree/generated/build_settings.hpp"; }
default_of() { sed -n "s/^norvik_setting($1 \"\([^\"]*\)\".*/\1/p" "$here/../../cmake/BuildSettings.cmake"; }
check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: the header holds '$2', expected '$3'" >&2
    exit 1
  fi
  echo "ok: $1"
}

token=$(default_of NORVIK_TEMP_USER_TOKEN)
qr_host=$(default_of NORVIK_QR_HOST)
[ -n "$token" ] && [ -n "$qr_host" ] || { echo "FAIL: defaults not found in cmake/BuildSettings.cmake" >&2; exit 1; }

# a tree configured before the bookkeeping, its cache holding the token's former default
configure -DNORVIK_TEMP_USER_TOKEN=nv-temp-user-0000000000000000
check "a former default gives way to the current one" "$(header kTempUserToken)" "$token"

# a tree that remembers the default it was configured with, which has changed since
configure -DNORVIK_DEFAULT_OF_NORVIK_QR_HOST:INTERNAL=https://old.example -DNORVIK_QR_HOST=https://old.example
check "a remembered default gives way to the current one" "$(header kQrHost)" "$qr_host"

# values chosen for the tree
configure -DNORVIK_TEMP_USER_TOKEN=chosen-token -DNORVIK_QR_HOST=https://qr.example
configure
check "a chosen token stays" "$(header kTempUserToken)" "chosen-token"
check "a chosen host stays" "$(header kQrHost)" "https://qr.example"
