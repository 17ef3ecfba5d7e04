#include "tty/sftp_manager/manager.hpp"

namespace tty::sftp_manager {

utils::Result<ConnectionSlot::Handle> ConnectionSlot::Guard::connection() const {
  if (empty()) return utils::fail(std::string(kNoSessionText));
  return *slot_->connection_;
}

utils::Result<ConnectionSlot::Handle> ConnectionSlot::current() { return lock().connection(); }

std::shared_ptr<SftpClient> SftpManager::get_sftp_client(const ChannelToken& token) const {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(token);
  return it == clients_.end() ? nullptr : it->second;
}

void SftpManager::insert_sftp_client(std::shared_ptr<SftpClient> client) {
  std::shared_ptr<SftpClient> replaced;  // released outside the lock: its connection may take a while to end
  {
    std::lock_guard lock(mutex_);
    auto& slot = clients_[client->token];
    replaced = std::move(slot);
    slot = std::move(client);
  }
}

std::shared_ptr<SftpClient> SftpManager::remove_sftp_client(const ChannelToken& token) {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(token);
  if (it == clients_.end()) return nullptr;
  auto client = std::move(it->second);
  clients_.erase(it);
  return client;
}

}  // namespace tty::sftp_manager
