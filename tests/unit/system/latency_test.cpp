/*
 * Checks the address parser directly and the latency command through the dispatcher, against
 * loopback sockets that each behave in one known way. Listener provides a port that accepts, one
 * that refuses at once, or, after fill_queue(), one that never answers. The command resolves with
 * milliseconds, or with -1 for a failure, so a failed probe is a value and not a rejection. Timing
 * bounds tell an immediate refusal from a wait that ran out.
 */
#include "service/system/latency.hpp"
#include "unit/system/helpers.hpp"
#include "utils/runtime.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using norvik_test::args;
using plugin::Json;
using Clock = std::chrono::steady_clock;

// A loopback TCP socket that listens (with the given backlog) or, when `listening` is false, only
// holds its port so that nothing answers there.
class Listener {
 public:
  explicit Listener(bool listening = true, int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port is 0 and bind picks a free one. getsockname reads it back
    // below, which lets tests run side by side without a fixed port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    if (listening && ::listen(fd_, backlog) != 0) throw std::runtime_error("listen");
  }
  ~Listener() {
    for (int fd : clients_) ::close(fd);
    ::close(fd_);
  }
  // The destructor closes the descriptors, so a copy would close them a second time.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }

  // Fills the accept queue without accepting: with backlog 0 the kernel then drops further SYNs.
  void fill_queue() {
    // A backlog of 0 still admits one connection on Linux, so one client alone might not leave the
    // queue full.
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, because a connect that gets no answer would otherwise hold up the test
      // itself.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port_);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      clients_.push_back(fd);
    }
    // Gives the loopback handshakes time to finish, so the queue is full before the first probe.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> clients_;
};

// Throws if the call is rejected or gives no answer within call_system's 10 seconds. A result of
// -1 passes through as an ordinary value.
std::int64_t probe(const std::string& address) {
  auto answer = norvik_test::call_system("utils_measure_latency_by_address", args({{"address", address}}));
  if (!answer || !answer->resolved()) throw std::runtime_error("the probe did not resolve");
  return answer->value.get<std::int64_t>();
}

TEST(LatencyAddress, ParsesHostAndPort) {
  struct Case {
    const char* address;
    std::optional<service::system::ProbeTarget> expected;
  };
  using service::system::ProbeTarget;
  // A bare host gets port 80. An IPv6 address needs both brackets and a port, since "::1" alone
  // could not be split clearly. Ports are plain digits up to 65535, so a sign or a service name is
  // refused.
  const Case cases[] = {
      {"10.1.2.3", ProbeTarget{"10.1.2.3", "80"}},
      {"10.1.2.3:22", ProbeTarget{"10.1.2.3", "22"}},
      {"host.example:65535", ProbeTarget{"host.example", "65535"}},
      {"[::1]:2222", ProbeTarget{"::1", "2222"}},
      {"", std::nullopt},
      {":22", std::nullopt},
      {"host:", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:+22", std::nullopt},
      {"host:ssh", std::nullopt},
      {"::1", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]22", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto parsed = service::system::parse_probe_address(c.address);
    // Comparing presence first makes it valid to dereference the expected value once parsed holds
    // one.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->host, c.expected->host);
      EXPECT_EQ(parsed->port, c.expected->port);
    }
  }
}

TEST(LatencyCommand, MeasuresAConnectToARealListener) {
  // Nothing calls accept: the kernel completes the handshake for a listening socket, which is all
  // a connect needs.
  Listener accepting;
  const auto ip = probe("127.0.0.1:" + std::to_string(accepting.port()));
  EXPECT_GE(ip, 0);
  EXPECT_LT(ip, 800);
  const auto named = probe("localhost:" + std::to_string(accepting.port()));  // through the resolver
  EXPECT_GE(named, 0);
  EXPECT_LT(named, 800);
}

TEST(LatencyCommand, FailuresGiveMinusOne) {
  // Holding the port without listening keeps other programs from taking it, so the refusal is
  // certain.
  Listener closed(/*listening=*/false);
  auto start = Clock::now();
  EXPECT_EQ(probe("127.0.0.1:" + std::to_string(closed.port())), -1);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "a refused connect answers at once";

  EXPECT_EQ(probe(""), -1);
  EXPECT_EQ(probe("127.0.0.1:notaport"), -1);
  // The .invalid domain is reserved and never resolves, so this fails in the name lookup.
  EXPECT_EQ(probe("name.invalid:22"), -1);

  Listener full(/*listening=*/true, /*backlog=*/0);
  full.fill_queue();
  start = Clock::now();
  EXPECT_EQ(probe("127.0.0.1:" + std::to_string(full.port())), -1);
  const auto waited = Clock::now() - start;
  // The lower bound proves that the probe waited for its time limit; a refusal would also give -1,
  // but at once.
  EXPECT_GE(waited, std::chrono::milliseconds(750));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
}

TEST(LatencyCommand, ManyProbesAtOnceDoNotQueueBehindEachOther) {
  // More probes than the pool has threads: if a probe held a thread while it waited, the later ones
  // would only start after the first ones timed out.
  Listener full(/*listening=*/true, /*backlog=*/0);
  full.fill_queue();
  // hardware_concurrency may return 0, so at least 12 probes run; 8 threads give 24.
  const std::size_t count = std::max<std::size_t>(4, std::thread::hardware_concurrency()) * 3;
  const auto address = "127.0.0.1:" + std::to_string(full.port());
  std::vector<norvik_test::PendingCall> pending(count);
  const auto start = Clock::now();
  // Every probe is started before the first wait, so they all overlap.
  for (auto& p : pending) {
    plugin::Invocation invocation{"utils_measure_latency_by_address",
                                  plugin::JsonText{args({{"address", address}}).dump()},
                                  p.responder("utils_measure_latency_by_address")};
    ASSERT_TRUE(norvik_test::system_dispatcher().invoke(invocation));
  }
  for (auto& p : pending) {
    auto answer = p.wait(std::chrono::seconds(5));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, Json(-1));
  }
  // Three rounds in turn would take at least 3 times 750 ms, well over this bound.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1600));
}

}  // namespace
