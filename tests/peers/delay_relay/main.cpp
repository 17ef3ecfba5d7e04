// A loopback TCP relay that adds latency without capping throughput, and can cut every link it
// carries on demand. Driven by tests/peers/delay_relay.sh.
//
//   delay_relay --dir DIR --target-port N [--target-host ADDR] [--delay-ms N] [--queue-bytes N]
//
// Each chunk read from one side is held for the delay before it is written to the other, while
// reading goes on: a timed queue per direction, bounded so a slow reader pushes back instead of
// filling memory. End of file travels the same queue, so a half-close arrives after the data.
// SIGUSR1 closes every connection carried so far (later ones pass normally) and then bumps the
// number in DIR/cuts, which is how the script knows the cut is done. SIGTERM ends the relay.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string dir;
  std::string target_host = "127.0.0.1";
  int target_port = 0;
  std::chrono::milliseconds delay{0};
  std::size_t queue_bytes = 32u << 20;
};

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the end of file of the source side
  std::size_t sent = 0;
};

// One direction of a link: what was read from `from` and waits to be written to `to`.
struct Direction {
  int from = -1, to = -1;
  std::deque<Chunk> queue;
  std::size_t queued = 0;
  bool read_ended = false;   // end of file (or error) seen on `from`
  bool write_ended = false;  // `to` was shut down for writing

  bool done() const { return write_ended; }
};

struct Link {
  int a = -1, b = -1;
  Direction up, down;  // a -> b, b -> a
  bool broken = false;
  ~Link() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "delay_relay: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Written beside the rename so a reader never sees half a number.
void write_file(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text << "\n";
  }
  std::rename(tmp.c_str(), path.c_str());
}

int connect_target(const Options& o) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(o.target_port));
  if (::inet_pton(AF_INET, o.target_host.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what is there into the queue while it has room; false when the link broke.
bool pump_in(Direction& d, const Options& o) {
  char buf[65536];
  while (!d.read_ended && d.queued < o.queue_bytes) {
    ssize_t n = ::read(d.from, buf, sizeof buf);
    if (n > 0) {
      d.queue.push_back({Clock::now() + o.delay, std::string(buf, static_cast<std::size_t>(n))});
      d.queued += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      d.read_ended = true;
      d.queue.push_back({Clock::now() + o.delay, {}});
      break;
    }
    if (errno == EAGAIN || errno == EINTR) break;
    return false;
  }
  return true;
}

// Writes every chunk that is due; false when the link broke.
bool pump_out(Direction& d, Clock::time_point now) {
  while (!d.queue.empty() && d.queue.front().due <= now) {
    Chunk& c = d.queue.front();
    if (c.bytes.empty()) {
      ::shutdown(d.to, SHUT_WR);
      d.write_ended = true;
      d.queue.pop_front();
      return true;
    }
    ssize_t n = ::send(d.to, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      return false;
    }
    c.sent += static_cast<std::size_t>(n);
    if (c.sent < c.bytes.size()) return true;
    d.queued -= c.bytes.size();
    d.queue.pop_front();
  }
  return true;
}

bool writable_wanted(const Direction& d, Clock::time_point now) {
  return !d.queue.empty() && d.queue.front().due <= now;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--dir") o.dir = value;
    else if (key == "--target-port") o.target_port = std::atoi(value.c_str());
    else if (key == "--target-host") o.target_host = value;
    else if (key == "--delay-ms") o.delay = std::chrono::milliseconds(std::atoll(value.c_str()));
    else if (key == "--queue-bytes") o.queue_bytes = static_cast<std::size_t>(std::atoll(value.c_str()));
    else {
      std::fprintf(stderr, "delay_relay: unknown option %s\n", key.c_str());
      std::exit(2);
    }
  }
  if (o.dir.empty() || o.target_port <= 0 || o.target_port > 65535) {
    std::fprintf(stderr, "usage: delay_relay --dir DIR --target-port N [--target-host ADDR] [--delay-ms N]\n");
    std::exit(2);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGUSR1);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  int signals = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) die("signalfd");

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(listener, 128) != 0) die("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  unsigned long cuts = 0;
  write_file(o.dir + "/cuts", "0");
  // Last: the script takes the port file as the sign that the relay is ready.
  write_file(o.dir + "/port", std::to_string(ntohs(addr.sin_port)));

  std::vector<std::unique_ptr<Link>> links;
  for (;;) {
    auto now = Clock::now();
    std::vector<pollfd> fds{{signals, POLLIN, 0}, {listener, POLLIN, 0}};
    // Two entries per link: its a side and its b side.
    int timeout = -1;
    for (auto& l : links) {
      short ea = 0, eb = 0;
      if (!l->up.read_ended && l->up.queued < o.queue_bytes) ea |= POLLIN;
      if (!l->down.read_ended && l->down.queued < o.queue_bytes) eb |= POLLIN;
      if (writable_wanted(l->up, now)) eb |= POLLOUT;
      if (writable_wanted(l->down, now)) ea |= POLLOUT;
      // A side with nothing wanted is left out: its hang-up alone would wake the loop at once.
      fds.push_back({ea ? l->a : -1, ea, 0});
      fds.push_back({eb ? l->b : -1, eb, 0});
      for (const Direction* d : {&l->up, &l->down}) {
        if (d->queue.empty() || d->queue.front().due <= now) continue;
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(d->queue.front().due - now).count();
        int w = static_cast<int>(std::max<long long>(wait, 1));
        timeout = timeout < 0 ? w : std::min(timeout, w);
      }
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) die("poll");

    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      while (::read(signals, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo != SIGUSR1) return 0;
        links.clear();
        fds.resize(2);
        write_file(o.dir + "/cuts", std::to_string(++cuts));
      }
    }
    if (fds[1].revents & POLLIN) {
      for (;;) {
        int in = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (in < 0) break;
        int out = connect_target(o);
        if (out < 0) {
          ::close(in);
          continue;
        }
        int one = 1;
        ::setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        set_nonblocking(in);
        set_nonblocking(out);
        auto l = std::make_unique<Link>();
        l->a = in;
        l->b = out;
        l->up.from = in;
        l->up.to = out;
        l->down.from = out;
        l->down.to = in;
        links.push_back(std::move(l));
      }
    }
    now = Clock::now();
    for (std::size_t i = 0; i + 2 < fds.size() && i / 2 < links.size(); i += 2) {
      Link& l = *links[i / 2];
      short ra = fds[i + 2].revents, rb = fds[i + 3].revents;
      bool ok = true;
      if (ra & (POLLIN | POLLHUP | POLLERR)) ok = ok && pump_in(l.up, o);
      if (rb & (POLLIN | POLLHUP | POLLERR)) ok = ok && pump_in(l.down, o);
      ok = ok && pump_out(l.up, now) && pump_out(l.down, now);
      if (!ok) l.broken = true;
    }
    // Due chunks of links that were not polled this round (a timer ran out) go out as well.
    for (auto& l : links) {
      if (!l->broken && !(pump_out(l->up, now) && pump_out(l->down, now))) l->broken = true;
    }
    std::erase_if(links, [](const std::unique_ptr<Link>& l) { return l->broken || (l->up.done() && l->down.done()); });
  }
}
