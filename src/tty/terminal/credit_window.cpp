#include "tty/terminal/credit_window.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tty {

CreditWindow::CreditWindow(std::size_t limit) : limit_(limit) {
  // Starts readable: the window is open.
  ready_fd_ = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
}

CreditWindow::~CreditWindow() {
  if (ready_fd_ >= 0) ::close(ready_fd_);
}

bool CreditWindow::open() const {
  std::lock_guard lock(mutex_);
  return open_locked();
}

std::size_t CreditWindow::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

void CreditWindow::spend(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  const bool was_open = open_locked();
  in_flight_ += bytes;
  signal_locked(was_open);
}

void CreditWindow::refund(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  const bool was_open = open_locked();
  in_flight_ -= bytes < in_flight_ ? bytes : in_flight_;
  signal_locked(was_open);
}

void CreditWindow::release() {
  std::lock_guard lock(mutex_);
  const bool was_open = open_locked();
  released_ = true;
  signal_locked(was_open);
}

void CreditWindow::signal_locked(bool was_open) {
  if (ready_fd_ < 0) return;
  const bool now_open = open_locked();
  if (was_open == now_open) return;
  std::uint64_t value = 1;
  // The counter is 1 exactly while open: reading empties it, writing sets it.
  [[maybe_unused]] ssize_t n = now_open ? ::write(ready_fd_, &value, sizeof value) : ::read(ready_fd_, &value, sizeof value);
}

}  // namespace tty
