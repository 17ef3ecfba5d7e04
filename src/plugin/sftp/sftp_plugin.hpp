#pragma once
// The SFTP panel's commands.
#include <memory>

#include "plugin/dispatcher.hpp"
#include "service/sftp/sftp_service.hpp"
#include "service/sftp/sftp_transfer_service.hpp"

namespace plugin::sftp_plugin {

// Without `transfers` the transfer commands are left out (a dispatcher for browsing only).
void register_commands(Dispatcher& dispatcher, std::shared_ptr<service::SftpService> service,
                       std::shared_ptr<service::SftpTransferService> transfers = nullptr);

}  // namespace plugin::sftp_plugin
