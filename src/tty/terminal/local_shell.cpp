#include "tty/terminal/local_shell.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

#include "module/dto/ssh_param_json.hpp"
#include "utils/log.hpp"
#include "utils/utf8_stream.hpp"

namespace tty {
namespace {

// What one event carries at most: the reads of one take (see OutputReader::take) fill it. A read
// goes on copying for as long as the kernel's pty worker keeps refilling the terminal's 4 KiB input
// buffer, so room for a whole burst keeps a flood flowing. The take that overruns the credit
// window adds at most this much.
constexpr std::size_t kReadChunk = 64 * 1024;

// Carries the program's output to the tab until the terminal reports end of stream or it is told
// to stop. Stopping and joining happen in the destructor, before the console is closed.
class OutputReader {
 public:
  OutputReader(const Shell& shell, int master) : shell_(shell), master_(master) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) return;
    thread_ = std::thread([this] { loop(); });
  }
  ~OutputReader() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  bool started() const { return thread_.joinable(); }

 private:
  void loop() {
    utils::Utf8StreamDecoder decoder;
    const CreditWindow& credit = shell_.credit();
    for (;;) {
      // While the tab holds a window of unconsumed output the terminal is not read: the program
      // blocks on its write once the terminal's own buffer is full.
      const bool paused = !credit.open();
      struct pollfd fds[2] = {{paused ? credit.ready_fd() : master_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents & POLLIN) return;  // told to stop: the run is closing the console
      if (paused || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::string text;
      const bool ended = take(decoder, text);
      if (!text.empty()) shell_.emit_rx(0, std::move(text));
      if (ended) break;
    }
    if (std::string tail = decoder.finish(); !tail.empty()) shell_.emit_rx(0, std::move(tail));
  }

  // Reads until the terminal has nothing more (EAGAIN) or a chunk is full, and gives whether the
  // stream ended (EIO, or 0, once every holder of the slave side is gone). A pseudo-terminal read
  // gives at most the line discipline's 4 KiB, and a read that finds it empty waits in the kernel
  // for the refill it has asked for rather than failing: so a flood comes out as one event per
  // chunk instead of one per 4 KiB (a sixteenth of the events, of their serialising and of the
  // page's wake-ups), while a keystroke's echo still goes out at once, on the EAGAIN of the read
  // after it. The reads land in the event's own string: output that is valid UTF-8 throughout
  // (nearly all of it) becomes the event as read, scanned once and never copied; only a chunk with
  // a byte to replace, or one that completes a character the previous chunk cut off, is rewritten.
  bool take(utils::Utf8StreamDecoder& decoder, std::string& text) const {
    std::string bytes;
    bool ended = false;
    bytes.resize_and_overwrite(kReadChunk, [&](char* out, std::size_t size) {
      std::size_t filled = 0;
      while (filled < size) {
        const ssize_t n = ::read(master_, out + filled, size - filled);
        if (n > 0) {
          filled += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ended = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
      }
      return filled;
    });
    if (!bytes.empty()) decoder.decode_into(std::move(bytes), text);
    return ended;
  }

  const Shell& shell_;
  int master_;
  int stop_fd_ = -1;
  std::thread thread_;
};

std::uint16_t low16(std::int32_t value) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)); }

bool holds_close(const std::deque<ShellMsg>& messages) {
  for (const auto& msg : messages)
    if (std::holds_alternative<shell_msg::Close>(msg)) return true;
  return false;
}

}  // namespace

LocalShell::LocalShell(ProcessLaunch launch, module::TtySize size, ChannelToken token)
    : launch_(std::move(launch)), size_(size), token_(token) {
  utils::log::info(kLocalShellTarget, "created: rows={}, cols={}", size_.rows, size_.cols);
}

utils::Result<void> LocalShell::send(ShellMsg msg) { return input_.send(std::move(msg)); }

utils::Result<void> LocalShell::run() {
  utils::log::info(kLocalShellTarget, "初始化Shell通道 ttySize{}", utils::json::debug_string(size_));
  auto console = PseudoConsole::open(low16(size_.rows), low16(size_.cols));
  if (!console) return std::unexpected(console.error());

  auto inbox = input_.open();
  InboxCloser closer(inbox);

  auto prepared = prepare_launch(launch_);
  if (!prepared) return std::unexpected(prepared.error());
  if (auto started = console->start(*prepared); !started) return started;
  utils::log::info(kLocalShellTarget, "初始化Shell通道成功");

  OutputReader reader(*this, console->master());
  if (!reader.started()) return utils::fail(std::string("cannot read the terminal: ") + std::strerror(errno));

  // Messages taken from the inbox while a write waited for the program to read.
  std::deque<ShellMsg> held;
  for (;;) {
    std::optional<ShellMsg> next;
    if (!held.empty()) {
      next = std::move(held.front());
      held.pop_front();
    } else {
      next = inbox->wait();
    }
    if (!next) return {};

    if (auto* data = std::get_if<shell_msg::Data>(&*next)) {
      std::string_view rest = data->bytes;
      while (!rest.empty()) {
        auto written = console->write_all(rest, inbox->wake_fd());
        if (!written) {
          utils::log::error(kLocalShellTarget, "Error sending combined message: {}", written.error().message);
          break;
        }
        rest.remove_prefix(*written);
        if (rest.empty()) break;
        // More input arrived while the program was not reading; a Close among it must not wait
        // behind input the program may never take.
        for (auto& msg : inbox->take_all()) held.push_back(std::move(msg));
        if (holds_close(held)) {
          while (!std::holds_alternative<shell_msg::Close>(held.front())) held.pop_front();
          break;
        }
      }
    } else if (auto* size = std::get_if<shell_msg::Resize>(&*next)) {
      if (auto resized = console->resize(size->rows, size->cols); !resized)
        utils::log::error(kLocalShellTarget, "Error changing window size: {}", resized.error().message);
    } else {
      if (auto killed = console->kill_group(); !killed)
        return utils::fail("Failed to kill child process: " + killed.error().message);
      console->reap();
      return {};  // the reader stops and joins, then the console closes (the session hangs up)
    }
  }
}

}  // namespace tty
