#include "tty/sftp_manager/transfer/transfer_limit.hpp"

namespace tty::sftp_manager {

TransferLimit::Place::Place(TransferLimit& limit) : limit_(limit) {
  std::unique_lock lock(limit_.mutex_);
  const std::uint64_t ticket = limit_.next_ticket_++;
  // Tickets are admitted in order, so a later arrival never overtakes one that waits.
  limit_.changed_.wait(lock, [&] { return ticket == limit_.next_admitted_ && limit_.active_ < kPlaces; });
  ++limit_.next_admitted_;
  ++limit_.active_;
  lock.unlock();
  limit_.changed_.notify_all();
}

std::size_t TransferLimit::waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(next_ticket_ - next_admitted_);
}

TransferLimit::Place::~Place() {
  {
    std::lock_guard lock(limit_.mutex_);
    --limit_.active_;
  }
  limit_.changed_.notify_all();
}

}  // namespace tty::sftp_manager
