// Port forwarding against OpenSSH, through one real sshd on loopback, the same work on both sides
// and the sides alternating round by round (medians printed, with the spread):
//
//   forward_local_throughput    one stream of NORVIK_BENCH_MB MiB (default 256) from a loopback
//                               source through a local forward, against `ssh -N -L`; MB/s
//   forward_dynamic_curl        curl downloads the httpd file through a SOCKS5 dynamic forward,
//                               against `ssh -N -D`; seconds for three downloads
//   forward_local_connections   500 connections one after another through a local forward, each
//                               reading a 16-byte reply to its end; connections per second. Both
//                               sides wait alike on the server, which sends a closing channel's
//                               data and its end in two small packets.
//
// A round of either stream figure varies by about an eighth from the next on a busy machine (the
// source, sshd, the forward and the reader share few cores), so they take enough rounds for their
// medians to hold to a few per cent; a round of OpenSSH's connections takes over twenty seconds
// and its figure is far from Norvik's, so that one takes three. NORVIK_BENCH_ROUNDS sets all three.
//
// Every stream is checked for its length; a short one ends the run with no figure. Started by
// bench/forward/run, which provides the sshd, the test user and the httpd.
//
//   bench_forward --port P --key FILE --user NAME --http-port H --http-path PATH --http-bytes N
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support.hpp"
#include "core/ssh/connect.hpp"
#include "tty/shell_manager/forward/forwards.hpp"
#include "utils/app_handle.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using bench::Failure;

struct Options {
  std::uint16_t port = 0;
  std::string key_file, user;
  std::uint16_t http_port = 0;
  std::string http_path;
  std::size_t http_bytes = 0;
};

using bench::seconds_since;

// ---- sockets ----

int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 512) != 0)
    throw Failure("cannot listen on loopback");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A port nothing listens on now, for a forward to bind.
std::uint16_t free_port() {
  std::uint16_t port = 0;
  ::close(listen_loopback(port));
  return port;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads to the end of the stream; the byte count.
std::size_t drain(int fd) {
  static thread_local std::vector<char> buffer(1 << 18);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      total += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return total;
    }
  }
}

// The target of the local forwards: each connection gets `bytes` bytes and then the end of the
// stream. One connection at a time, which is all the figures use.
class Source {
 public:
  Source() : fd_(listen_loopback(port_)), chunk_(1 << 18, 'x') {
    thread_ = std::thread([this] { serve(); });
  }
  ~Source() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  void set_bytes(std::size_t bytes) { bytes_ = bytes; }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::size_t left = bytes_;
      while (left > 0) {
        const ssize_t n = ::write(c, chunk_.data(), std::min(left, chunk_.size()));
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  std::uint16_t port_ = 0;
  int fd_;
  std::string chunk_;
  std::atomic<std::size_t> bytes_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits until something accepts on the port (a forward that has started listening).
void wait_listening(std::uint16_t port) {
  const auto until = Clock::now() + 15s;
  while (Clock::now() < until) {
    const int fd = connect_loopback(port);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  throw Failure(fmt::format("nothing listens on port {}", port));
}

// ---- the two sides ----

// A running forward on one side: a Norvik forward on its connection, or an `ssh -N` process.
class Forward {
 public:
  virtual ~Forward() = default;
  virtual std::uint16_t port() const = 0;
};

class NorvikForward : public Forward {
 public:
  NorvikForward(std::shared_ptr<core::ssh::SshConnection> connection, const tty::forward::PortForwardKind& kind,
                std::size_t kind_index, std::uint16_t port)
      : kind_index_(kind_index), port_(port) {
    if (auto started = tty::forward::start_forward(id_, kind, std::move(connection)); !started)
      throw Failure("norvik forward: " + started.error().message);
    wait_listening(port_);
  }
  ~NorvikForward() override { (void)tty::forward::stop_forward(id_, kind_index_); }
  std::uint16_t port() const override { return port_; }

 private:
  std::string id_ = "bench-forward";
  std::size_t kind_index_;
  std::uint16_t port_;
};

class OpensshForward : public Forward {
 public:
  OpensshForward(const Options& o, const std::string& spec_flag, const std::string& spec, std::uint16_t port)
      : port_(port) {
    const std::vector<std::string> argv = {"ssh", "-N", "-q", "-i", o.key_file, "-p", std::to_string(o.port),
                                           "-c", "chacha20-poly1305@openssh.com",
                                           "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                           "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes",
                                           spec_flag, spec, o.user + "@127.0.0.1"};
    pid_ = bench::spawn(argv);
    wait_listening(port_);
  }
  ~OpensshForward() override { bench::stop(pid_); }
  std::uint16_t port() const override { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_;
};

struct Sides {
  std::function<std::unique_ptr<Forward>()> norvik, reference;
};

// Runs `work` on each side in turn, `rounds` times, each time through a freshly started forward.
bench::Samples alternate(const Sides& sides, int rounds, const std::function<double(std::uint16_t)>& work) {
  return bench::alternate(
      rounds,
      [&] {
        auto f = sides.norvik();
        return work(f->port());
      },
      [&] {
        auto f = sides.reference();
        return work(f->port());
      });
}

Sides local_sides(const Options& o, const std::shared_ptr<core::ssh::SshConnection>& connection, std::uint16_t target) {
  return {[=] {
            const auto port = free_port();
            return std::make_unique<NorvikForward>(
                connection, tty::forward::Local{"127.0.0.1", port, "127.0.0.1", target}, 0, port);
          },
          [=] {
            const auto port = free_port();
            return std::make_unique<OpensshForward>(o, "-L", fmt::format("127.0.0.1:{}:127.0.0.1:{}", port, target),
                                                    port);
          }};
}

void local_throughput(const Options& o, const std::shared_ptr<core::ssh::SshConnection>& connection, Source& source) {
  const std::size_t mib = std::strtoul(std::getenv("NORVIK_BENCH_MB") ? std::getenv("NORVIK_BENCH_MB") : "256", nullptr, 10);
  const std::size_t bytes = mib << 20;
  source.set_bytes(bytes);
  const auto samples = alternate(local_sides(o, connection, source.port()), bench::rounds(15),
            [&](std::uint16_t port) {
              const int fd = connect_loopback(port);
              if (fd < 0) throw Failure("cannot connect to the forward");
              const auto start = Clock::now();
              const std::size_t got = drain(fd);
              const double s = seconds_since(start);
              ::close(fd);
              if (got != bytes) throw Failure(fmt::format("the stream ended after {} of {} bytes", got, bytes));
              return static_cast<double>(bytes) / 1e6 / s;
            });
  bench::print("forward_local_throughput", "MB/s", samples, bench::Better::higher);
}

void local_connections(const Options& o, const std::shared_ptr<core::ssh::SshConnection>& connection, Source& source) {
  constexpr int kConnections = 500;
  constexpr std::size_t kReply = 16;
  source.set_bytes(kReply);
  const auto samples = alternate(local_sides(o, connection, source.port()), bench::rounds(3),
            [&](std::uint16_t port) {
              const auto start = Clock::now();
              for (int i = 0; i < kConnections; ++i) {
                const int fd = connect_loopback(port);
                if (fd < 0) throw Failure("cannot connect to the forward");
                const std::size_t got = drain(fd);
                ::close(fd);
                if (got != kReply) throw Failure(fmt::format("connection {} got {} of {} bytes", i, got, kReply));
              }
              return kConnections / seconds_since(start);
            });
  bench::print("forward_local_connections", "/s", samples, bench::Better::higher);
}

void dynamic_curl(const Options& o, const std::shared_ptr<core::ssh::SshConnection>& connection) {
  Sides sides{[=] {
                const auto port = free_port();
                return std::make_unique<NorvikForward>(connection, tty::forward::Dynamic{"127.0.0.1", port}, 2, port);
              },
              [=] {
                const auto port = free_port();
                return std::make_unique<OpensshForward>(o, "-D", fmt::format("127.0.0.1:{}", port), port);
              }};
  const auto samples = alternate(sides, bench::rounds(21),
            [&](std::uint16_t port) {
              const std::string command = fmt::format(
                  "curl -s -o /dev/null -w '%{{size_download}}\\n' --socks5-hostname 127.0.0.1:{} http://127.0.0.1:{}{}",
                  port, o.http_port, o.http_path);
              const auto start = Clock::now();
              for (int i = 0; i < 3; ++i) {
                FILE* p = ::popen(command.c_str(), "r");
                if (!p) throw Failure("cannot run curl");
                char line[64] = {};
                const bool read = std::fgets(line, sizeof line, p) != nullptr;
                ::pclose(p);
                if (!read || std::strtoull(line, nullptr, 10) != o.http_bytes)
                  throw Failure(fmt::format("curl downloaded {} of {} bytes", read ? line : "nothing", o.http_bytes));
              }
              return seconds_since(start);
            });
  bench::print("forward_dynamic_curl", "s", samples, bench::Better::lower);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port") o.port = static_cast<std::uint16_t>(std::stoi(value));
    if (flag == "--key") o.key_file = value;
    if (flag == "--user") o.user = value;
    if (flag == "--http-port") o.http_port = static_cast<std::uint16_t>(std::stoi(value));
    if (flag == "--http-path") o.http_path = value;
    if (flag == "--http-bytes") o.http_bytes = std::stoull(value);
  }
  if (!o.port || o.key_file.empty() || o.user.empty() || !o.http_port || o.http_path.empty()) {
    std::fprintf(stderr,
                 "usage: bench_forward --port P --key FILE --user NAME --http-port H --http-path PATH --http-bytes N\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // A private application home: its own known_hosts.
  const auto home = bench::private_home("norvik-bench-");
  if (!home) return 1;
  utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());

  int status = 0;
  try {
    // A forward runs on its terminal's connection: the terminal profile.
    auto connection = core::ssh::connect_ssh(bench::key_login(o.user, bench::read_file(o.key_file), o.port), false);
    if (!connection) throw Failure("connect: " + connection.error().message);
    Source source;
    local_throughput(o, *connection, source);
    dynamic_curl(o, *connection);
    local_connections(o, *connection, source);
    (*connection)->disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_forward: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(*home);
  std::fflush(stdout);
  ::_exit(status);
}
