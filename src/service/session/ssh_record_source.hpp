#pragma once
// Where the connect-parameter builders read stored sessions and login credentials. The SSH
// session service implements it over the database; tests use a fake.
#include <cstdint>
#include <optional>
#include <string>

#include "module/dto/proxy_type.hpp"
#include "utils/error.hpp"

namespace service::ssh {

// One stored SSH session as the builders read it, with its login credential already applied.
// Secrets are in their stored (encrypted) form.
struct StoredSshConnectParams {
  std::string ip;
  std::uint16_t port = 22;
  std::optional<std::string> username;
  std::optional<std::string> pwd;
  std::optional<std::string> private_key;  // the encrypted PrivateKey JSON text
  std::int32_t auth_type = 0;
  module::StoredProxyType proxy_type;
  std::optional<std::uint32_t> keepalive_interval;
  std::optional<std::uint32_t> inactivity_timeout;
  std::optional<std::uint16_t> keepalive_max;
  std::optional<std::string> login_shell;
  std::optional<bool> x11;
  std::optional<bool> reuse_session;
};

// A stored login credential; secrets encrypted as stored.
struct StoredLoginCredential {
  std::string username;
  std::int32_t auth_type = 0;
  std::optional<std::string> pwd;
  std::optional<std::string> private_key;
};

class SshRecordSource {
 public:
  virtual ~SshRecordSource() = default;
  // Nothing when the id has no SSH session record; a failure carries its text ("凭证不存在" when
  // the session names a login credential that no longer exists).
  virtual utils::Result<std::optional<StoredSshConnectParams>> get_ssh_connect_params(const std::string& session_id) = 0;
  virtual utils::Result<std::optional<StoredLoginCredential>> find_login_credential(const std::string& id) = 0;
};

}  // namespace service::ssh
