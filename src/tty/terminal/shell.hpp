#pragma once
// The back end of one open terminal tab (SSH, Telnet, local program, later a container), as the
// registry, the commands and the terminal's worker thread see it.
//
// Input travels as ShellMsg values: `write`, `resize` and `close` only build a message and `send`
// it, which puts it on the run's unbounded inbox and returns at once, so a keystroke never waits
// for the terminal. `run` is the terminal's whole life (connect, open, move bytes both ways until
// closed); the worker thread calls it once and blocks in it.
//
// A back end is shared: the registry, its worker and any command may hold it at once, from any
// thread. Callers that need one particular back end check `kind()` and use
// std::dynamic_pointer_cast.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tty/shell_manager/event_sink.hpp"
#include "tty/terminal/credit_window.hpp"
#include "utils/error.hpp"

namespace tty {

namespace shell_msg {
struct Data {
  std::string bytes;
};
// Rows before columns, everywhere.
struct Resize {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};
struct Close {};
}  // namespace shell_msg

using ShellMsg = std::variant<shell_msg::Data, shell_msg::Resize, shell_msg::Close>;

enum class ShellKind { Ssh, Telnet, Local, Docker };

// The run's inbox: unbounded, first in first out, never blocking the sender. The run waits on it
// with `wait` (a condition variable) or, next to other file descriptors, on `wake_fd()`, an eventfd
// that is readable while messages are queued. Once the run is over the inbox is closed and every
// later push fails.
class ShellInbox {
 public:
  ShellInbox();
  ~ShellInbox();
  ShellInbox(const ShellInbox&) = delete;
  ShellInbox& operator=(const ShellInbox&) = delete;

  // False once closed; the message is then dropped.
  bool push(ShellMsg msg);
  void close();
  bool closed() const;

  // Everything queued so far, oldest first (empty when nothing is).
  std::deque<ShellMsg> take_all();
  // The oldest message; blocks until there is one. None once closed and empty.
  std::optional<ShellMsg> wait();
  // The same with a deadline; none when it passed first.
  std::optional<ShellMsg> wait_until(std::chrono::steady_clock::time_point deadline);

  // Readable while messages are queued; owned by the inbox.
  int wake_fd() const { return wake_fd_; }

  // A run that waits with nothing queued and nothing of its own left to send may lend the inbox
  // a writer: input pushed onto the empty queue then goes to it on the sender's thread, so a
  // keystroke reaches the channel without waking the run. The writer takes what it can and
  // leaves the rest in `bytes`, which is queued as usual (and wakes the run). `lend(nullptr)`
  // takes it back; once that returns the writer is not called again.
  using DirectWriter = std::function<void(std::string& bytes)>;
  void lend(const DirectWriter* writer);

  // Lends a writer for as long as it lives (the run's wait), and takes it back however the wait ends.
  class Loan {
   public:
    Loan(ShellInbox& inbox, const DirectWriter* writer) : inbox_(inbox) { inbox_.lend(writer); }
    ~Loan() { inbox_.lend(nullptr); }
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;

   private:
    ShellInbox& inbox_;
  };

 private:
  void drain_wake_fd_locked();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ShellMsg> queue_;
  bool closed_ = false;
  int wake_fd_ = -1;
  const DirectWriter* writer_ = nullptr;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual ShellKind kind() const = 0;

  // Shared by every back end: each builds one message and sends it.
  utils::Result<void> write(std::string bytes);
  // Logs "resized rows =R cols =C" under Norvik::tty first.
  utils::Result<void> resize(std::uint16_t rows, std::uint16_t cols);
  utils::Result<void> close();

  // Queues `msg` for the run; fails with the back end's own text when no run is receiving.
  virtual utils::Result<void> send(ShellMsg msg) = 0;

  // The terminal's run, on its worker thread; returns when the terminal is over.
  virtual utils::Result<void> run() = 0;

  // Gives back the share of a pooled connection this terminal holds, if any: once, however often
  // and from whichever thread it is called (the terminal gives it back itself when destroyed
  // without it). Called when the tab ends; a run that has ended alone keeps the share until then.
  virtual void release_connection() {}

  // The sink slot: empty until the open command attaches the tab's sink; while empty, output is
  // dropped.
  void attach_sink(ShellEventSink sink);
  // Sends "shell-rx" through the attached sink, if any (the slot is locked for the call). Output
  // (fd 0) spends the terminal's credit until the tab has consumed it; notices do not.
  void emit_rx(std::uint32_t fd, std::string text) const;
  bool has_sink() const;

  // What of this terminal's output the tab has not consumed yet: the run's reader takes nothing
  // from its source while it is used up. The worker releases it once the run is over.
  CreditWindow& credit() const { return *credit_; }

 private:
  mutable std::mutex sink_mutex_;
  std::optional<ShellEventSink> sink_;
  // Shared with the consumed callbacks of output still on its way, which may outlive the shell.
  std::shared_ptr<CreditWindow> credit_ = std::make_shared<CreditWindow>();
};

// The input slot of a back end. Its inbox exists from the back end's construction, so what the tab
// sends before the run has started (keys typed as the tab appears, a resize) waits there, in order,
// for the run instead of being refused.
class InputSlot {
 public:
  // `ended` is the text of a send once the run is over.
  explicit InputSlot(std::string ended) : ended_(std::move(ended)), inbox_(std::make_shared<ShellInbox>()) {}

  utils::Result<void> send(ShellMsg msg) const;
  // Gives the inbox to the run: the first run gets the one made at construction (with what was
  // sent so far), a later run a fresh one.
  std::shared_ptr<ShellInbox> open();

 private:
  std::string ended_;
  mutable std::mutex mutex_;
  std::shared_ptr<ShellInbox> inbox_;
  bool opened_ = false;
};

// Closes the run's inbox when the run ends, however it ends.
class InboxCloser {
 public:
  explicit InboxCloser(std::shared_ptr<ShellInbox> inbox) : inbox_(std::move(inbox)) {}
  ~InboxCloser() {
    if (inbox_) inbox_->close();
  }
  InboxCloser(const InboxCloser&) = delete;
  InboxCloser& operator=(const InboxCloser&) = delete;

 private:
  std::shared_ptr<ShellInbox> inbox_;
};

}  // namespace tty
