#pragma once
// The ids of cancelled transfers, one set for the process. The cancel command only adds an id; the
// routine that owns a transfer takes its id out when it ends and learns from that whether it was
// cancelled. An id cancelled after its transfer ended stays until an owner of that id clears it.
// A step that a cancel must end at once, not at the next check (a remote pack or unpack, which
// may run for hours on a big folder), listens with a CancelListener while it runs.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/ssh/exec.hpp"

namespace tty::sftp_manager {

class CancelledTransfers {
 public:
  void insert(std::string id);
  bool contains(const std::string& id) const;
  // True when the id was there.
  bool erase(const std::string& id);

 private:
  friend class CancelListener;
  struct Listener {
    std::mutex mutex;  // held while `on_cancel` runs, so its owner never goes while it is called
    std::function<void()> on_cancel;
    // Calls `on_cancel` if it is still set, and clears it.
    void call_once();
  };
  mutable std::mutex mutex_;  // held for one set operation, never across a wait
  std::unordered_set<std::string> ids_;
  std::unordered_multimap<std::string, std::shared_ptr<Listener>> listeners_;
};

CancelledTransfers& cancelled_transfers();

// Removes the mark of `id`; true when the transfer was cancelled.
bool clear_transfer_mark(const std::string& id);

// While it lives, a cancel of `id` calls `on_cancel` once, on the cancelling thread (at once when
// `id` is already cancelled). It must be short. Once the listener is gone, `on_cancel` is never
// called again and no call is still running.
class CancelListener {
 public:
  CancelListener(std::string id, std::function<void()> on_cancel);
  ~CancelListener();
  CancelListener(const CancelListener&) = delete;
  CancelListener& operator=(const CancelListener&) = delete;

 private:
  std::string id_;
  std::shared_ptr<CancelledTransfers::Listener> listener_;
};

// For a remote step of transfer `id` (pass &run to the run, with core::ssh::kNoDeadline): a cancel
// ends the command on the server and its channel at once.
struct TransferStop {
  explicit TransferStop(const std::string& id) : listening(id, [this] { run.stop(); }) {}
  core::ssh::RunStop run;
  CancelListener listening;  // after `run`, so it is gone, and no call is in progress, before `run` goes
};

}  // namespace tty::sftp_manager
