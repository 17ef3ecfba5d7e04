#include "tty/sftp_manager/transfer/cancel.hpp"

namespace tty::sftp_manager {

void CancelledTransfers::insert(std::string id) {
  std::lock_guard lock(mutex_);
  ids_.insert(std::move(id));
}

bool CancelledTransfers::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

bool CancelledTransfers::erase(const std::string& id) {
  std::lock_guard lock(mutex_);
  return ids_.erase(id) > 0;
}

CancelledTransfers& cancelled_transfers() {
  static CancelledTransfers set;
  return set;
}

bool clear_transfer_mark(const std::string& id) { return cancelled_transfers().erase(id); }

}  // namespace tty::sftp_manager
