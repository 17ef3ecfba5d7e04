/*
 * Carries input from any thread to a terminal's run and the run's output back to the tab. Senders
 * go through the input slot into the inbox queue, where one mutex guards the queue, the closed
 * flag and the lent writer, and the eventfd is kept readable exactly while messages are queued.
 * Output goes the other way through the attached sink, charged against the credit window until its
 * callback refunds it.
 */
#include "tty/terminal/shell.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "utils/log.hpp"

namespace tty {

ShellInbox::ShellInbox() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

ShellInbox::~ShellInbox() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool ShellInbox::push(ShellMsg msg) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  const bool was_empty = queue_.empty();
  // The queue must be empty here, or new bytes would overtake older messages: with a Resize still
  // queued, a keystroke lines up behind it.
  if (auto* data = std::get_if<shell_msg::Data>(&msg); data != nullptr && writer_ != nullptr && was_empty) {
    (*writer_)(data->bytes);
    // If the writer takes 1 of 3 bytes, the other 2 fall through to the queue and wake the run.
    if (data->bytes.empty()) return true;
  }
  queue_.push_back(std::move(msg));
  if (was_empty) {
    const std::uint64_t one = 1;
    // Only the push that makes the queue non-empty wakes; the counter stays set until drained.
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    ready_.notify_one();
  }
  return true;
}

void ShellInbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  drain_wake_fd_locked();
  ready_.notify_all();
}

// Push calls the writer with this mutex held, so taking it back waits for a call in progress.
void ShellInbox::lend(const DirectWriter* writer) {
  std::lock_guard lock(mutex_);
  writer_ = writer;
}

bool ShellInbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// The eventfd is non-blocking, so draining it when nothing is queued, as a close may, returns at
// once.
void ShellInbox::drain_wake_fd_locked() {
  std::uint64_t count;
  [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
}

std::deque<ShellMsg> ShellInbox::take_all() {
  std::lock_guard lock(mutex_);
  std::deque<ShellMsg> out;
  out.swap(queue_);
  if (!out.empty()) drain_wake_fd_locked();
  return out;
}

std::optional<ShellMsg> ShellInbox::wait() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  ShellMsg msg = std::move(queue_.front());
  queue_.pop_front();
  if (queue_.empty()) drain_wake_fd_locked();
  return msg;
}

std::optional<ShellMsg> ShellInbox::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate is checked once more at the deadline, so a message that is already queued is
  // still returned.
  if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; })) return std::nullopt;
  if (queue_.empty()) return std::nullopt;
  ShellMsg msg = std::move(queue_.front());
  queue_.pop_front();
  if (queue_.empty()) drain_wake_fd_locked();
  return msg;
}

utils::Result<void> Shell::write(std::string bytes) { return send(shell_msg::Data{std::move(bytes)}); }

utils::Result<void> Shell::resize(std::uint16_t rows, std::uint16_t cols) {
  utils::log::info("Norvik::tty", "resized rows ={} cols ={}", rows, cols);
  return send(shell_msg::Resize{rows, cols});
}

utils::Result<void> Shell::close() { return send(shell_msg::Close{}); }

void Shell::attach_sink(ShellEventSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_.emplace(std::move(sink));
}

void Shell::emit_rx(std::uint32_t fd, std::string text) const {
  std::lock_guard lock(sink_mutex_);
  if (!sink_) return;
  if (fd != 0 || text.empty()) return sink_->shell_rx(fd, std::move(text));
  const std::size_t bytes = text.size();
  // Spent before the hand-over, so that a refund can't come ahead of its charge.
  credit_->spend(bytes);
  sink_->shell_rx(fd, std::move(text), [window = std::weak_ptr<CreditWindow>(credit_), bytes] {
    if (auto credit = window.lock()) credit->refund(bytes);
  });
}

bool Shell::has_sink() const {
  std::lock_guard lock(sink_mutex_);
  return sink_.has_value();
}

utils::Result<void> InputSlot::send(ShellMsg msg) const {
  std::lock_guard lock(mutex_);
  if (!inbox_->push(std::move(msg))) return utils::fail(ended_);
  return {};
}

std::shared_ptr<ShellInbox> InputSlot::open() {
  std::lock_guard lock(mutex_);
  // A run's closed inbox refuses every push, so a later run needs a new one.
  if (opened_) inbox_ = std::make_shared<ShellInbox>();
  opened_ = true;
  return inbox_;
}

}  // namespace tty
