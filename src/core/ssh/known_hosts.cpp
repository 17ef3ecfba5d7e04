/*
 * Binds a libssh session to its known-hosts files and later turns libssh's verdict on the server's
 * key into success or an error. configure_known_hosts has to run first, since verify_host_key
 * looks up and records keys through the options it set. Both take the same mutex around their work
 * on the file.
 */
#include "core/ssh/known_hosts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "utils/dirs.hpp"
#include "utils/log.hpp"

namespace core::ssh {

namespace {

// libssh reads and appends the file without locking; one check-and-update at a time.
std::mutex g_known_hosts_mutex;

// libssh may have no text or an empty one; the fallback keeps the error from being blank.
std::string libssh_error(ssh_session session) {
  const char* text = ssh_get_error(session);
  return text && *text ? text : "known hosts check failed";
}

}  // namespace

utils::Result<std::filesystem::path> known_hosts_path() {
  auto home = utils::dirs::app_home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / "known_hosts";
}

utils::Result<void> configure_known_hosts(ssh_session session) {
  auto path = known_hosts_path();
  if (!path) return std::unexpected(path.error());
  if (auto made = utils::dirs::create_private_dirs(path->parent_path()); !made) return std::unexpected(made.error());
  {
    std::lock_guard lock(g_known_hosts_mutex);
    // The open only proves that the file exists and can be written. Without O_TRUNC recorded keys
    // survive, an existing file keeps its mode, and O_NOFOLLOW fails when the last path component
    // is a symlink.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return utils::fail(fmt::format("cannot open {}: {}", path->string(), std::strerror(errno)));
    ::close(fd);
  }
  ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, path->c_str());
  // The user's own file is only read: libssh writes to SSH_OPTIONS_KNOWNHOSTS alone.
  std::string global;
  if (const char* home = std::getenv("HOME"); home && *home) global = std::string(home) + "/.ssh/known_hosts";
  // Set even without HOME, so libssh's own default global file is never consulted.
  ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, global.empty() ? "/dev/null" : global.c_str());
  return {};
}

utils::Result<void> verify_host_key(ssh_session session, const std::string& host, unsigned port) {
  // Held from lookup to update, so two first connections to one host cannot both find it unknown
  // and append it twice.
  std::lock_guard lock(g_known_hosts_mutex);
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    // The host is on record with another key type; handling it as unknown would record the new key
    // beside the old.
    case SSH_KNOWN_HOSTS_OTHER:
      return utils::fail(fmt::format("Host key for {}:{} has changed; connection refused", host, port));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: {
      ssh_key key = nullptr;
      if (ssh_get_server_publickey(session, &key) != SSH_OK) return utils::fail(libssh_error(session));
      std::string type = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "?";
      unsigned char* hash = nullptr;
      size_t hash_len = 0;
      std::string fingerprint;
      // The fingerprint serves the log line alone: if hashing fails it stays empty and the key is
      // still recorded.
      if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
        if (text) {
          fingerprint = text;
          ssh_string_free_char(text);
        }
        ssh_clean_pubkey_hash(&hash);
      }
      ssh_key_free(key);
      // The log format adds the prefix itself, so "SHA256:abc" is cut to "abc".
      if (fingerprint.rfind("SHA256:", 0) == 0) fingerprint.erase(0, 7);
      // A key that cannot be recorded fails the connection.
      if (ssh_session_update_known_hosts(session) != SSH_OK) return utils::fail(libssh_error(session));
      utils::log::info("app", "Trusted new host key for {}:{}: {} SHA256:{}", host, port, type, fingerprint);
      return {};
    }
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return utils::fail(libssh_error(session));
  }
}

}  // namespace core::ssh
