#include "core/proxy/direct.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace core::proxy {

namespace {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
};

std::optional<Address> literal(const std::string& host, std::uint16_t port) {
  Address a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
    a.family = AF_INET;
    return a;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.length = sizeof(sockaddr_in6);
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

// getaddrinfo cannot be interrupted, so it runs on a thread of its own and the caller waits only
// until its deadline; a late answer is dropped.
utils::Result<std::vector<Address>> resolve(const std::string& host, std::uint16_t port, Deadline deadline,
                                            const std::stop_token& stop) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    std::vector<Address> addresses;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    std::vector<Address> found;
    for (auto* ai = list; rc == 0 && ai; ai = ai->ai_next) {
      Address a;
      std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
      a.length = static_cast<socklen_t>(ai->ai_addrlen);
      a.family = ai->ai_family;
      found.push_back(a);
    }
    if (list) ::freeaddrinfo(list);
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->rc = rc;
    shared->addresses = std::move(found);
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  while (!shared->done) {
    if (stop.stop_requested()) return utils::fail("connection cancelled");
    auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    shared->cv.wait_until(lock, slice);
    if (!shared->done && std::chrono::steady_clock::now() >= deadline) return utils::fail("connection timed out");
  }
  if (shared->rc != 0 || shared->addresses.empty()) return utils::fail("could not resolve to any address");
  return shared->addresses;
}

}  // namespace

bool wait_fd(int fd, short events, Deadline deadline, const std::stop_token& stop, std::string& cause) {
  for (;;) {
    if (stop.stop_requested()) {
      cause = "connection cancelled";
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      cause = "connection timed out";
      return false;
    }
    // Sleep in slices only so that a stop request is seen; no work happens while waiting.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    int timeout = static_cast<int>(std::min<long long>(left, stop.stop_possible() ? 200 : left));
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, timeout);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) {
      cause = std::strerror(errno);
      return false;
    }
  }
}

utils::Result<UniqueFd> connect_tcp(const std::string& host, std::uint16_t port, Deadline deadline,
                                    std::stop_token stop) {
  std::vector<Address> addresses;
  if (auto a = literal(host, port)) {
    addresses.push_back(*a);
  } else {
    auto r = resolve(host, port, deadline, stop);
    if (!r) return std::unexpected(r.error());
    addresses = std::move(*r);
  }
  std::string cause = "could not resolve to any address";
  for (const auto& a : addresses) {
    UniqueFd fd(::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      cause = std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.storage), a.length);
    if (rc != 0 && errno != EINPROGRESS) {
      cause = std::strerror(errno);
      continue;
    }
    if (rc != 0) {
      if (!wait_fd(fd.get(), POLLOUT, deadline, stop, cause)) return utils::fail(cause);
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        cause = std::strerror(err);
        continue;
      }
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  return utils::fail(cause);
}

}  // namespace core::proxy
