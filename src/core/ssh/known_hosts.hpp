#pragma once
// Host-key policy: keys live in `<application home>/known_hosts` (OpenSSH format, written by
// libssh) and are also looked up, read-only, in the user's `~/.ssh/known_hosts`. An unknown host is
// trusted on first use, recorded and logged; a changed key (or key type) refuses the connection.
#include <libssh/libssh.h>

#include <filesystem>
#include <string>

#include "utils/error.hpp"

namespace core::ssh {

// Points the session's known-hosts options at our file (created 0600 when missing) and at the
// user's own file. Called before the handshake.
utils::Result<void> configure_known_hosts(ssh_session session);

// Right after the key exchange, before any authentication: accepts, records a new key, or refuses
// with "Host key for {host}:{port} has changed; connection refused".
utils::Result<void> verify_host_key(ssh_session session, const std::string& host, unsigned port);

// The application's known_hosts file.
utils::Result<std::filesystem::path> known_hosts_path();

}  // namespace core::ssh
