#pragma once
// A server that logs in anyone who gives a password and then never answers a channel open: each
// open is read and dropped, as behind a server whose session process hangs after the login.
// Everything else gets libssh's default answer, so keepalives are answered and the connection
// itself stays up. No OpenSSH setting makes a real server behave this way.
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ssh/connection.hpp"
#include "support/loopback.hpp"

namespace ssh_test {

// The channel open limit made small for one test; the default again afterwards.
struct ShortOpenLimit {
  explicit ShortOpenLimit(std::chrono::milliseconds limit) { core::ssh::set_channel_open_limit_for_tests(limit); }
  ~ShortOpenLimit() { core::ssh::set_channel_open_limit_for_tests(core::ssh::kChannelOpenLimit); }
  ShortOpenLimit(const ShortOpenLimit&) = delete;
  ShortOpenLimit& operator=(const ShortOpenLimit&) = delete;
};

class SilentChannelServer {
 public:
  SilentChannelServer() {
    bind_ = ssh_bind_new();
    ssh_key key = nullptr;
    if (!bind_ || ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
      error_ = "cannot make a host key";
      return;
    }
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key);  // the bind owns the key now
    listen_fd_ = norvik_test::listen_loopback(port_, 16);
    if (listen_fd_ < 0) {
      error_ = "cannot listen on 127.0.0.1";
      return;
    }
    acceptor_ = std::thread([this] { accept_all(); });
  }

  ~SilentChannelServer() {
    stopping_ = true;
    // Wakes the accept, and every session's read, with an error.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (ssh_session s : sessions_) ::shutdown(ssh_get_fd(s), SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (ssh_session s : sessions_) ssh_free(s);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (bind_) ssh_bind_free(bind_);
  }
  SilentChannelServer(const SilentChannelServer&) = delete;
  SilentChannelServer& operator=(const SilentChannelServer&) = delete;

  bool ok() const { return listen_fd_ >= 0; }
  std::string error() const { return "the silent channel server: " + error_; }
  std::uint16_t port() const { return port_; }
  int logins() const { return logins_.load(); }
  // Channel opens read and left unanswered.
  int dropped_opens() const { return dropped_.load(); }

 private:
  void accept_all() {
    while (!stopping_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      ssh_session session = ssh_new();
      if (ssh_bind_accept_fd(bind_, session, fd) != SSH_OK) {
        ssh_free(session);  // closes the socket with it
        continue;
      }
      std::lock_guard lock(mutex_);
      sessions_.push_back(session);
      threads_.emplace_back([this, session] { serve(session); });
    }
  }

  void serve(ssh_session session) {
    if (ssh_handle_key_exchange(session) != SSH_OK) return;
    while (ssh_message m = ssh_message_get(session)) {
      const int type = ssh_message_type(m);
      if (type == SSH_REQUEST_AUTH && ssh_message_subtype(m) == SSH_AUTH_METHOD_PASSWORD) {
        ssh_message_auth_reply_success(m, 0);
        ++logins_;
      } else if (type == SSH_REQUEST_AUTH) {
        ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
        ssh_message_reply_default(m);
      } else if (type == SSH_REQUEST_CHANNEL_OPEN) {
        ++dropped_;  // never answered
      } else {
        ssh_message_reply_default(m);
      }
      ssh_message_free(m);
    }
  }

  ssh_bind bind_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string error_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> logins_{0};
  std::atomic<int> dropped_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<ssh_session> sessions_;
  std::vector<std::thread> threads_;
};

}  // namespace ssh_test
