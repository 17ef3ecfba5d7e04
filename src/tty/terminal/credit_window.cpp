/*
 * Counts output in flight and mirrors two conditions, open and drained, into eventfds a reader can
 * poll. Each change compares both conditions before and after under the mutex and touches a
 * descriptor only when its condition flips. With a limit of 100, spending 120 clears both;
 * refunding 30 sets ready again at 90, and refunding those 90 sets drained.
 */
#include "tty/terminal/credit_window.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tty {

CreditWindow::CreditWindow(std::size_t limit) : limit_(limit) {
  // Both start readable: the window is open and nothing is in flight.
  ready_fd_ = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  drained_fd_ = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
}

CreditWindow::~CreditWindow() {
  if (ready_fd_ >= 0) ::close(ready_fd_);
  if (drained_fd_ >= 0) ::close(drained_fd_);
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
  const bool was_drained = drained_locked();
  in_flight_ += bytes;
  signal_locked(was_open, was_drained);
}

void CreditWindow::refund(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  const bool was_open = open_locked();
  const bool was_drained = drained_locked();
  // Clamped at zero: refunding 10 with 4 in flight leaves 0 instead of wrapping the unsigned
  // count.
  in_flight_ -= bytes < in_flight_ ? bytes : in_flight_;
  signal_locked(was_open, was_drained);
}

void CreditWindow::release() {
  std::lock_guard lock(mutex_);
  const bool was_open = open_locked();
  const bool was_drained = drained_locked();
  released_ = true;
  signal_locked(was_open, was_drained);
}

namespace {

// Each counter is 1 exactly while its condition holds: reading empties it, writing sets it.
void follow(int fd, bool was, bool now) {
  // Waiters must only poll: one that read the counter would leave it unreadable while the
  // condition still holds, as nothing is written without a flip.
  if (fd < 0 || was == now) return;
  std::uint64_t value = 1;
  [[maybe_unused]] ssize_t n = now ? ::write(fd, &value, sizeof value) : ::read(fd, &value, sizeof value);
}

}  // namespace

void CreditWindow::signal_locked(bool was_open, bool was_drained) {
  follow(ready_fd_, was_open, open_locked());
  follow(drained_fd_, was_drained, drained_locked());
}

}  // namespace tty
