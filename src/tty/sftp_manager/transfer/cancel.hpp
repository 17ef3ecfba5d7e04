#pragma once
// The ids of cancelled transfers, one set for the process. The cancel command only adds an id; the
// routine that owns a transfer takes its id out when it ends and learns from that whether it was
// cancelled. An id cancelled after its transfer ended stays until an owner of that id clears it.
#include <mutex>
#include <string>
#include <unordered_set>

namespace tty::sftp_manager {

class CancelledTransfers {
 public:
  void insert(std::string id);
  bool contains(const std::string& id) const;
  // True when the id was there.
  bool erase(const std::string& id);

 private:
  mutable std::mutex mutex_;  // held for one set operation, never across a wait
  std::unordered_set<std::string> ids_;
};

CancelledTransfers& cancelled_transfers();

// Removes the mark of `id`; true when the transfer was cancelled.
bool clear_transfer_mark(const std::string& id);

}  // namespace tty::sftp_manager
