#pragma once
// How much of one terminal's output may be on its way to the page and not yet consumed by the
// emulator. The terminal's reader spends credit for every chunk it emits and takes no more from
// its channel (SSH channel, Telnet socket, pseudo-terminal) while the window is used up; credit
// comes back as the page consumes. So a flood waits at its source (an SSH server's channel window
// closes, the remote program blocks on its write) instead of in memory, and nothing is dropped.
//
// The window is checked before a read, not per byte: a chunk that is larger than what is left,
// or larger than the whole window, still goes out whole; the reader then waits until all of it is
// back. A released window (the terminal is closing) stays open for good, so no reader waits for
// a page that has gone.
//
// `ready_fd()` is an eventfd that is readable while the window is open, so a reader can wait for
// credit next to its other file descriptors; `drained_fd()` is readable while nothing is in flight
// (or the window is released), so a reader that gathers output while the page is still busy with
// the last of it can send what it gathered the moment the page has caught up. Any thread may call
// any member.
#include <cstddef>
#include <mutex>

namespace tty {

class CreditWindow {
 public:
  // Enough to keep the page drawing between two of its answers, and small: after a Ctrl+C all
  // of it, with what the channel still holds, is drawn before the prompt can show.
  static constexpr std::size_t kDefaultLimit = 256 * 1024;

  explicit CreditWindow(std::size_t limit = kDefaultLimit);
  ~CreditWindow();
  CreditWindow(const CreditWindow&) = delete;
  CreditWindow& operator=(const CreditWindow&) = delete;

  // The reader may take more output.
  bool open() const;
  void spend(std::size_t bytes);
  void refund(std::size_t bytes);
  void release();

  std::size_t in_flight() const;
  std::size_t limit() const { return limit_; }
  int ready_fd() const { return ready_fd_; }
  int drained_fd() const { return drained_fd_; }

 private:
  bool open_locked() const { return released_ || in_flight_ < limit_; }
  bool drained_locked() const { return released_ || in_flight_ == 0; }
  void signal_locked(bool was_open, bool was_drained);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::size_t in_flight_ = 0;
  bool released_ = false;
  int ready_fd_ = -1;
  int drained_fd_ = -1;
};

}  // namespace tty
