#pragma once
// The connection commands of the SSH session form: test a connection before the session is saved,
// and tell whether opening a stored session will make a new connection (the UI then asks for a
// password that is not stored).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/ssh/connection.hpp"
#include "module/dto/ssh_param_json.hpp"
#include "tty/manager/connection_manager.hpp"
#include "service/session/ssh_record_source.hpp"
#include "utils/error.hpp"

namespace service {

class SshTerminalService {
 public:
  using Connector = std::function<utils::Result<std::shared_ptr<core::ssh::SshConnection>>(const module::SshParam&)>;

  // `connector` defaults to the terminal profile of core::ssh::connect_ssh.
  explicit SshTerminalService(std::shared_ptr<service::ssh::SshRecordSource> records, Connector connector = {});

  // Builds the parameters, prints "test_ssh_param <debug form>" on standard output (secrets
  // masked), connects once and drops the connection. A failure is logged on `app` with the text
  // the command rejects with. The pool is never touched.
  utils::Result<void> test_connect(const module::InitTestConnectSshConnectDto& request) const;

  // True when opening would connect anew: reuse off, no pooled entry for the key, or the user of
  // the target or of a hop unknown.
  bool need_connect(const tty::ConnectionManager& manager, const std::string& ip, std::uint16_t port,
                    const module::RequestProxyType& proxy_type, std::optional<bool> reuse_session,
                    const std::optional<std::string>& username) const;

 private:
  std::shared_ptr<service::ssh::SshRecordSource> records_;
  Connector connector_;
};

}  // namespace service
