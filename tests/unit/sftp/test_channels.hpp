#pragma once
// Byte channels for exercising SftpSession without SSH: a pipe pair to a real sftp-server process,
// and a scripted in-memory peer for reply shapes a real server never sends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ssh/sftp/byte_channel.hpp"
#include "core/ssh/sftp/codec.hpp"

namespace sftp_test {

using core::ssh::sftp::ByteChannel;
using core::ssh::sftp::Bytes;
using core::ssh::sftp::Packet;

inline constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// Runs sftp-server with its standard input and output on pipes.
class ServerProcessChannel : public ByteChannel {
 public:
  ServerProcessChannel() {
    ::signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      ::execl(kSftpServer, "sftp-server", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    write_fd_ = to_child[1];
    read_fd_ = from_child[0];
  }

  ~ServerProcessChannel() override {
    close();
    if (reader_.joinable()) {
      if (reader_.get_id() == std::this_thread::get_id()) {
        // Destroyed from a callback of the reader: it finishes on its own and closes its descriptor.
        *destroyed_ = true;
        read_fd_ = -1;
        reader_.detach();
      } else {
        reader_.join();
      }
    }
    if (read_fd_ >= 0) ::close(read_fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void start(DataHandler on_data, EndHandler on_end) override {
    // Only copies are used here: a callback may destroy the channel.
    reader_ = std::thread([fd = read_fd_, destroyed = destroyed_, on_data = std::move(on_data),
                           on_end = std::move(on_end)] {
      std::vector<std::uint8_t> buffer(64 * 1024);
      for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        on_data(std::span(buffer.data(), static_cast<std::size_t>(n)));
        if (*destroyed) break;
      }
      if (!*destroyed) on_end("end of stream");
      if (*destroyed) ::close(fd);
    });
  }

  utils::Result<void> write(std::span<const std::uint8_t> data) override {
    std::lock_guard lock(mutex_);
    while (!data.empty()) {
      if (write_fd_ < 0) return utils::fail("closed");
      ssize_t n = ::write(write_fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return utils::fail("write failed");
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  void close() override {
    std::lock_guard lock(mutex_);
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }

 private:
  std::mutex mutex_;
  pid_t pid_ = -1;
  int write_fd_ = -1;
  int read_fd_ = -1;
  std::thread reader_;
  std::shared_ptr<bool> destroyed_ = std::make_shared<bool>(false);
};

// Passes everything through to another channel and keeps a copy of every frame written.
class RecordingChannel : public ByteChannel {
 public:
  explicit RecordingChannel(std::unique_ptr<ByteChannel> inner, std::shared_ptr<std::vector<Bytes>> frames)
      : inner_(std::move(inner)), frames_(std::move(frames)) {}
  void start(DataHandler d, EndHandler e) override { inner_->start(std::move(d), std::move(e)); }
  utils::Result<void> write(std::span<const std::uint8_t> data) override {
    {
      std::lock_guard lock(mutex_);
      frames_->emplace_back(data.begin(), data.end());
    }
    return inner_->write(data);
  }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<ByteChannel> inner_;
  std::mutex mutex_;
  std::shared_ptr<std::vector<Bytes>> frames_;
};

// An in-memory peer: every request frame written is decoded and handed to `respond`, whose frames
// are delivered back at once. `respond` may also call `end()`.
class ScriptedChannel : public ByteChannel {
 public:
  using Responder = std::function<std::vector<Bytes>(const Packet& request)>;

  explicit ScriptedChannel(Responder respond) : respond_(std::move(respond)) {}

  void start(DataHandler on_data, EndHandler on_end) override {
    std::lock_guard lock(mutex_);
    on_data_ = std::move(on_data);
    on_end_ = std::move(on_end);
  }

  utils::Result<void> write(std::span<const std::uint8_t> data) override {
    std::lock_guard lock(mutex_);
    if (ended_) return utils::fail("ended");
    decoder_.feed(data);
    for (;;) {
      auto next = decoder_.next();
      if (!next || !*next) break;
      for (const Bytes& reply : respond_(**next)) deliver_locked(reply);
      if (ended_) break;
    }
    return {};
  }

  void close() override {
    std::lock_guard lock(mutex_);
    end_locked();
  }

  // Sends bytes to the session outside any request.
  void push(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    deliver_locked(bytes);
  }
  void end() {
    std::lock_guard lock(mutex_);
    end_locked();
  }

 private:
  void deliver_locked(const Bytes& bytes) {
    if (!ended_ && on_data_) on_data_(bytes);
  }
  void end_locked() {
    if (ended_) return;
    ended_ = true;
    if (on_end_) on_end_("ended");
  }

  std::recursive_mutex mutex_;
  Responder respond_;
  core::ssh::sftp::FrameDecoder decoder_{1 << 24};
  DataHandler on_data_;
  EndHandler on_end_;
  bool ended_ = false;
};

// Frame builders for scripted replies.
inline Bytes frame(std::uint8_t type, const Bytes& body) {
  Bytes out;
  core::ssh::sftp::SftpCodec::put_u32(out, static_cast<std::uint32_t>(body.size() + 1));
  out.push_back(type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline std::uint32_t request_id(const Packet& p) {
  return (std::uint32_t{p.body[0]} << 24) | (std::uint32_t{p.body[1]} << 16) | (std::uint32_t{p.body[2]} << 8) |
         p.body[3];
}

}  // namespace sftp_test
