#pragma once
// A loopback TCP relay for liveness tests: forwards to a target port until told to black-hole the
// connections it carries (bytes then stay unread, as on a dead link; the sockets stay open).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/loopback.hpp"

namespace ssh_test {

class Relay {
 public:
  explicit Relay(std::uint16_t target) : target_(target) {
    listener_ = norvik_test::listen_loopback(port_, 16);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
    thread_.join();
    for (auto& p : pairs_) {
      ::close(p.a);
      ::close(p.b);
    }
    ::close(listener_);
    ::close(stop_);
  }
  std::uint16_t port() const { return port_; }
  // Every connection open now stops moving bytes; later connections pass normally.
  void blackhole_existing() {
    std::lock_guard lock(mutex_);
    for (auto& p : pairs_) p.dead = true;
  }

 private:
  struct Pair {
    int a, b;
    bool dead = false;
  };
  void run() {
    for (;;) {
      std::vector<pollfd> fds{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
      std::vector<std::size_t> owners;
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < pairs_.size(); ++i) {
          if (pairs_[i].dead) continue;
          fds.push_back({pairs_[i].a, POLLIN, 0});
          fds.push_back({pairs_[i].b, POLLIN, 0});
          owners.push_back(i);
          owners.push_back(i);
        }
      }
      // A black-holed pair is not polled at all; the 50 ms cap notices new ones without spinning.
      ::poll(fds.data(), fds.size(), 50);
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) accept_one();
      std::lock_guard lock(mutex_);
      for (std::size_t k = 2; k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto& p = pairs_[owners[k - 2]];
        if (p.dead) continue;
        int from = fds[k].fd, to = from == p.a ? p.b : p.a;
        char buf[16384];
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) {
          ::shutdown(to, SHUT_WR);
          p.dead = true;
          continue;
        }
        for (ssize_t off = 0; off < n;) {
          ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) break;
          off += w;
        }
      }
    }
  }
  void accept_one() {
    int in = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (in < 0) return;
    int out = norvik_test::connect_loopback(target_);
    if (out < 0) {
      ::close(in);
      return;
    }
    std::lock_guard lock(mutex_);
    pairs_.push_back({in, out});
  }

  std::uint16_t target_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int stop_ = -1;
  std::mutex mutex_;
  std::vector<Pair> pairs_;
  std::thread thread_;
};

}  // namespace ssh_test
