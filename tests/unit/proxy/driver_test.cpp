// The proxy drivers over a loopback socket: the target's first bytes, sent by the proxy in the
// same write as its reply, stay in the socket for the next layer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/proxy/open_proxy_stream.hpp"
#include "support/loopback.hpp"

namespace {

// Accepts one connection, reads `expect_bytes` request bytes per step and answers each step.
class ScriptedProxy {
 public:
  explicit ScriptedProxy(std::vector<std::pair<std::size_t, std::string>> steps) {
    listener_ = norvik_test::listen_loopback(port_, 1);
    thread_ = std::thread([this, steps = std::move(steps)] {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::string received;
      for (const auto& [want, reply] : steps) {
        std::string got;
        char buf[4096];
        while (got.size() < want) {
          ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        received += got;
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      received_.set_value(std::move(received));
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 2000);  // keep the socket open until the client is done
      ::close(fd);
    });
  }
  ~ScriptedProxy() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // The request bytes of every step, once the proxy's thread has answered the last one (a client
  // may read that answer before the thread reports what it read).
  std::string received() const {
    if (received_reported_.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return "(the proxy did not finish its steps)";
    return received_reported_.get();
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::promise<std::string> received_;
  std::shared_future<std::string> received_reported_ = received_.get_future().share();
  std::thread thread_;
};

std::string read_some(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 2000) <= 0) return "";
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

TEST(ProxyDriver, HttpReplyAndBannerInOneWrite) {
  std::string request = "CONNECT 10.0.0.5:22 HTTP/1.1\r\nHost: 10.0.0.5:22\r\n\r\n";
  ScriptedProxy proxy({{request.size(), "HTTP/1.1 200 Connection established\r\n\r\nSSH-2.0-Test\r\n"}});
  auto stream = core::proxy::open_proxy_stream(core::proxy::RouteHttp{"127.0.0.1", proxy.port(), std::nullopt},
                                               "10.0.0.5", 22);
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_TRUE(stream->leftover.empty());
  EXPECT_EQ(read_some(stream->fd.get()), "SSH-2.0-Test\r\n");
}

TEST(ProxyDriver, HttpRefusalCarriesTheReply) {
  std::string request = "CONNECT h:22 HTTP/1.1\r\nHost: h:22\r\n\r\n";
  ScriptedProxy proxy({{request.size(), "HTTP/1.1 403 Forbidden\r\nX: 200 OK\r\n\r\n"}});
  auto stream =
      core::proxy::open_proxy_stream(core::proxy::RouteHttp{"127.0.0.1", proxy.port(), std::nullopt}, "h", 22);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message,
            fmt::format("Failed to connect via HTTP proxy 127.0.0.1:{} to target h:22: HTTP Proxy connection failed: "
                        "HTTP/1.1 403 Forbidden\r\nX: 200 OK\r\n\r\n",
                        proxy.port()));
}

TEST(ProxyDriver, Socks5ReplyAndBannerInOneWrite) {
  std::string reply("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x16", 10);
  ScriptedProxy proxy({{3, std::string("\x05\x00", 2)}, {5 + 11 + 2, reply + "SSH-2.0-Test\r\n"}});
  auto stream = core::proxy::open_proxy_stream(core::proxy::RouteSocks5{"127.0.0.1", proxy.port(), std::nullopt},
                                               "example.org", 22);
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ(read_some(stream->fd.get()), "SSH-2.0-Test\r\n");
  EXPECT_EQ(proxy.received().substr(3), std::string("\x05\x01\x00\x03\x0b", 5) + "example.org" + std::string("\x00\x16", 2));
}

TEST(ProxyDriver, ASilentProxyTimesOut) {
  ScriptedProxy proxy({{3, ""}});
  auto started = std::chrono::steady_clock::now();
  auto stream = core::proxy::open_proxy_stream(core::proxy::RouteSocks5{"127.0.0.1", proxy.port(), std::nullopt}, "h",
                                               22, {}, started + std::chrono::milliseconds(300));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message, fmt::format("Failed to connect via SOCKS5 proxy 127.0.0.1:{} to target h:22: "
                                                "connection timed out",
                                                proxy.port()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
