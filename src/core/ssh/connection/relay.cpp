// The session's socket read in large pieces. libssh reads its socket at most 4 KiB per poll: a
// fast stream then keeps the kernel's receive queue near full, the window it advertises shrinks,
// and the server stalls on it (on loopback, with drops and resends too). After the handshake the
// actor takes the TCP socket itself: libssh's descriptor number is pointed at one end of a local
// socket pair, and the actor moves bytes between the other end and the network, up to kPiece per
// read, within the same poll as libssh's own descriptors. Towards libssh they pass through a pipe
// (take_in, hand_on), so the kernel hands the received pages on instead of copying each byte out
// to the actor and back in. Nothing waits on another thread. What
// libssh writes leaves in the loop turn that wrote it (pass_on), and a side is read only when poll
// named it or its last read came back full.
//
// Relaying costs an interactive byte a read, a write and a poll more each way, which is most of
// what a keystroke's echo costs the connection. So while the traffic is small the pair steps
// aside: once nothing is in flight in it either way and the last read of the network was smaller
// than libssh's own read, libssh's number is pointed at the TCP socket itself (settle), and it is
// pointed back at the pair as soon as one of libssh's reads comes back full (engage). The bytes
// keep their order across either change: the pair is empty when libssh leaves it, and when it
// returns the relay takes the network from where libssh stopped reading.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/ssh/connection/internal.hpp"

namespace core::ssh::detail {

namespace {

constexpr std::size_t kPiece = 256 * 1024;

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Writes what `buffer` holds from `at` on; false once the descriptor failed.
bool flush(int fd, std::string& buffer, std::size_t& at) {
  while (at < buffer.size()) {
    const ssize_t n = ::send(fd, buffer.data() + at, buffer.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && would_block();
    }
  }
  buffer.clear();
  at = 0;
  return true;
}

// Reads one piece into an empty `buffer`: >0 bytes, 0 end of stream, <0 nothing now (or failed,
// with `failed` set). `readable` stays set only after a full piece: a stream socket's read that
// comes back short has emptied its queue, and poll names the socket again once more arrives.
ssize_t fill(int fd, std::string& buffer, bool& failed, bool& readable) {
  ssize_t n = 0;
  buffer.resize_and_overwrite(kPiece, [&](char* out, std::size_t size) {
    do {
      n = ::recv(fd, out, size, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
  });
  if (n < 0 && !would_block()) failed = true;
  readable = n == static_cast<ssize_t>(kPiece);
  return n;
}

}  // namespace

// The network towards libssh, then libssh towards the network, as far as each side takes.
void Relay::move() {
  if (direct) return;
  for (int round = 0; round < 4 && !ended; ++round) {
    bool progress = false;
    if (piped) {
      const std::size_t was = piped;
      if (!hand_on()) ended = true;
      progress |= piped != was;
    }
    if (!piped && !net_eof && !ended && net_readable) {
      const ssize_t n = take_in();
      if (n > 0) {
        progress = true;
        last_net_piece = static_cast<std::size_t>(n);
        if (!hand_on()) ended = true;
      } else if (n == 0 || net_failed) {
        // libssh sees the end (or the failure) as the end of its own socket.
        net_eof = true;
        ::shutdown(ours.get(), SHUT_WR);
      }
    }
    if (!out.empty()) {
      const std::size_t was = out_at;
      if (!flush(net.get(), out, out_at)) net_failed = ended = true;
      progress |= out_at != was || out.empty();
    }
    if (out.empty() && !ended && ours_readable) {
      bool failed = false;
      const ssize_t n = fill(ours.get(), out, failed, ours_readable);
      if (n > 0) {
        progress = true;
        taken += static_cast<std::uint64_t>(n);
        if (!flush(net.get(), out, out_at)) net_failed = ended = true;
      } else if (n == 0 || failed) {
        ended = true;
      }
    }
    if (!progress) break;
  }
  if ((ended || net_failed) && !ours_shut) {
    // A network that failed ends libssh's socket too: its next read or write fails.
    ours_shut = true;
    ::shutdown(ours.get(), SHUT_RDWR);
  }
}

// One piece of the network into the empty pipe. The kernel moves the received pages by reference
// where it can, so a byte is copied once on its way to libssh (by libssh's own read) instead of
// three times (out of the network, into the pair, out of the pair).
// >0 bytes, 0 end of stream, <0 nothing now (or failed, with `net_failed` set). As with a read,
// `net_readable` stays set only after a full piece.
ssize_t Relay::take_in() {
  ssize_t n = 0;
  do {
    n = ::splice(net.get(), nullptr, pipe_in.get(), nullptr, kPiece, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && !would_block()) net_failed = true;
  net_readable = n == static_cast<ssize_t>(kPiece);
  if (n > 0) piped = static_cast<std::size_t>(n);
  return n;
}

// What the pipe holds into libssh's end of the pair, as far as it takes; false once that failed.
// The pair's other end lives as long as the relay and is never written after its shutdown, so
// this write, which cannot ask for no SIGPIPE as a send does, never meets a closed reader.
bool Relay::hand_on() {
  while (piped) {
    const ssize_t n = ::splice(pipe_out.get(), nullptr, ours.get(), nullptr, piped, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
    if (n > 0) {
      piped -= static_cast<std::size_t>(n);
      given += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && would_block();
    }
  }
  return true;
}

int on_relay_fd(socket_t fd, int revents, void* userdata) {
  auto& relay = *static_cast<Relay*>(userdata);
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    if (fd == relay.net.get()) relay.net_readable = true;
    if (fd == relay.ours.get()) relay.ours_readable = true;
  }
  relay.move();
  return 0;
}

void Relay::pass_on(std::uint64_t written) {
  if (written == libssh_written) return;
  libssh_written = written;
  if (direct) return;  // libssh wrote to the network itself
  ours_readable = true;
  move();
}

void Relay::settle(ssh_event event) {
  if (direct || ended || net_failed || net_eof || ours_shut) return;
  // A full read of either side, or anything held here, means a stream is under way.
  if (piped || !out.empty() || net_readable || ours_readable || last_net_piece >= kLibsshRead) return;
  // Everything written into the pair has been read out of it, each way.
  if (counter->in_bytes - in_mark != given || counter->out_bytes - out_mark != taken) return;
  if (::dup3(net.get(), libssh_fd, O_CLOEXEC) < 0) return;
  direct = true;
  update(event);
}

void Relay::engage(ssh_event event) {
  if (!direct) return;
  if (::dup3(theirs.get(), libssh_fd, O_CLOEXEC) < 0) return;  // libssh goes on reading the network
  direct = false;
  given = taken = 0;
  in_mark = counter->in_bytes;
  out_mark = libssh_written = counter->out_bytes;
  last_net_piece = 0;
  net_readable = true;
  ours_readable = false;
  move();
  update(event);
}

void Relay::update(ssh_event event) {
  // Direct: libssh polls the network through its own number, and the pair is idle.
  const bool on = !direct && !ended;
  const short want_net = static_cast<short>((on && !piped && !net_eof ? POLLIN : 0) |
                                            (on && !out.empty() ? POLLOUT : 0));
  const short want_ours = static_cast<short>((on && out.empty() ? POLLIN : 0) |
                                             (on && piped ? POLLOUT : 0));
  if (want_net != net_events) {
    if (net_events) ssh_event_remove_fd(event, net.get());
    if (want_net) ssh_event_add_fd(event, net.get(), want_net, on_relay_fd, this);
    net_events = want_net;
  }
  if (want_ours != ours_events) {
    if (ours_events) ssh_event_remove_fd(event, ours.get());
    if (want_ours) ssh_event_add_fd(event, ours.get(), want_ours, on_relay_fd, this);
    ours_events = want_ours;
  }
}

void Relay::detach(ssh_event event) {
  if (net_events) ssh_event_remove_fd(event, net.get());
  if (ours_events) ssh_event_remove_fd(event, ours.get());
  net_events = ours_events = 0;
}

void Relay::finish() {
  // What libssh wrote last (its disconnect) goes out before the socket closes, as far as the
  // socket takes it without waiting. Direct, libssh wrote it to the network itself.
  if (!net_failed && !direct) {
    for (int i = 0; i < 8; ++i) {
      if (!out.empty() && (!flush(net.get(), out, out_at) || !out.empty())) break;
      bool failed = false;
      bool readable = true;
      if (fill(ours.get(), out, failed, readable) <= 0) break;
    }
    if (!out.empty()) (void)flush(net.get(), out, out_at);
  }
}

std::unique_ptr<Relay> Relay::take_over(ssh_session session, const ssh_counter_struct* counter) {
  const int fd = ssh_get_fd(session);
  int domain = 0;
  socklen_t len = sizeof domain;
  // Only a TCP socket: a proxied stream is already a local pair that something else fills.
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 ||
      (domain != AF_INET && domain != AF_INET6))
    return nullptr;
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  proxy::UniqueFd pipe_out(ends[0]);
  proxy::UniqueFd pipe_in(ends[1]);
  // Room for a whole piece; a smaller pipe only makes the pieces smaller.
  (void)::fcntl(pipe_in.get(), F_SETPIPE_SZ, static_cast<int>(kPiece));
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  proxy::UniqueFd theirs(pair[0]);
  auto relay = std::make_unique<Relay>();
  relay->pipe_in = std::move(pipe_in);
  relay->pipe_out = std::move(pipe_out);
  relay->ours = proxy::UniqueFd(pair[1]);
  relay->counter = counter;
  relay->libssh_fd = fd;
  relay->in_mark = counter->in_bytes;
  relay->out_mark = relay->libssh_written = counter->out_bytes;
  relay->net = proxy::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!relay->net) return nullptr;
  // The number libssh polls and reads now names the pair; the network stays with the relay.
  if (::dup3(theirs.get(), fd, O_CLOEXEC) < 0) return nullptr;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  relay->theirs = std::move(theirs);
  ::fcntl(relay->net.get(), F_SETFL, ::fcntl(relay->net.get(), F_GETFL) | O_NONBLOCK);
  return relay;
}

}  // namespace core::ssh::detail
