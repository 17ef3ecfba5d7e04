/*
 * Keeps the cancel marks and the callbacks waiting on them under one mutex, and runs a callback
 * only after that mutex is released. A listener registers and looks for an existing mark in one
 * locked step, so a cancel on another thread either finds the listener or is found by it. The
 * listener's own mutex then makes its destructor wait for a callback under way.
 */
#include "tty/sftp_manager/transfer/cancel.hpp"

#include <vector>

namespace tty::sftp_manager {

void CancelledTransfers::insert(std::string id) {
  std::vector<std::shared_ptr<Listener>> to_call;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = listeners_.equal_range(id);
    for (auto it = first; it != last; ++it) to_call.push_back(it->second);
    ids_.insert(std::move(id));
  }
  for (const auto& listener : to_call) listener->call_once();
}

void CancelledTransfers::Listener::call_once() {
  std::lock_guard lock(mutex);
  // Emptied before the call, so a second cancel of the same id finds nothing to run.
  auto call = std::move(on_cancel);
  on_cancel = nullptr;
  if (call) call();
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

CancelListener::CancelListener(std::string id, std::function<void()> on_cancel)
    : id_(std::move(id)), listener_(std::make_shared<CancelledTransfers::Listener>()) {
  listener_->on_cancel = std::move(on_cancel);
  auto& set = cancelled_transfers();
  bool already = false;
  {
    std::lock_guard lock(set.mutex_);
    set.listeners_.emplace(id_, listener_);
    already = set.ids_.contains(id_);
  }
  if (already) listener_->call_once();
}

CancelListener::~CancelListener() {
  auto& set = cancelled_transfers();
  {
    std::lock_guard lock(set.mutex_);
    auto [first, last] = set.listeners_.equal_range(id_);
    for (auto it = first; it != last; ++it) {
      // Several listeners may wait on one id, so the entry is matched by pointer and the others
      // stay.
      if (it->second == listener_) {
        set.listeners_.erase(it);
        break;
      }
    }
  }
  // Waits for a call in progress on another thread.
  std::lock_guard lock(listener_->mutex);
  listener_->on_cancel = nullptr;
}

}  // namespace tty::sftp_manager
