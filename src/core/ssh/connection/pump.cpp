// Pumps: a channel joined to a file descriptor on the actor, both ways, within the channel window.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/ssh/connection/internal.hpp"

namespace core::ssh::detail {

namespace {

// A socket closed with bytes it never read resets the connection, and the reset throws away what
// still waits in its send buffer: the tail the pump has just written. Bytes for a channel the
// server has closed have nowhere to go, so they are read off first.
void discard_unread(int fd) {
  char sink[65536];
  for (int i = 0; i < 64; ++i) {
    if (::read(fd, sink, sizeof sink) <= 0) return;
  }
}

}  // namespace

int on_pump_fd(socket_t, int revents, void* userdata) {
  auto& pump = *static_cast<Pump*>(userdata);
  if (revents & (POLLIN | POLLHUP | POLLERR)) pump.readable = true;
  if (revents & (POLLOUT | POLLERR)) pump.writable = true;
  return 0;
}

void ConnectionCore::attach_pump(const std::shared_ptr<ChannelCore>& ch, proxy::UniqueFd fd, std::string to_fd_first,
                                 PumpOptions options) {
  auto pump = std::make_unique<Pump>();
  pump->fd = std::move(fd);
  pump->buffer_size = options.buffer_size ? options.buffer_size : 8192;
  pump->to_fd = std::move(to_fd_first);
  pump->to_channel = std::move(options.to_channel_first);
  pump->on_end = std::move(options.on_end);
  // Events that were queued before the pump took over go to the fd first, in order.
  {
    std::lock_guard lock(ch->mutex);
    for (auto& ev : ch->queue) {
      if (ev.kind == ChannelEvent::Kind::Data && !ev.is_stderr) pump->to_fd += ev.data;
      if (ev.kind == ChannelEvent::Kind::Eof || ev.kind == ChannelEvent::Kind::Close) pump->channel_eof = true;
    }
    ch->queue.clear();
    ch->queued_bytes = 0;
    if (ch->read_fd_set) {
      clear_fd(ch->read_efd.get());
      ch->read_fd_set = false;
    }
  }
  for (auto& b : ch->backlog) {
    if (b.kind == ChannelCore::Backlog::Kind::Control &&
        (b.event.kind == ChannelEvent::Kind::Eof || b.event.kind == ChannelEvent::Kind::Close))
      pump->channel_eof = true;
  }
  if (ch->leftover[0] || ch->window_target) pump->libssh_pending = true;
  ch->backlog.clear();
  ch->leftover[0] = ch->leftover[1] = 0;
  ch->window_target = 0;
  int flags = ::fcntl(pump->fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(pump->fd.get(), F_SETFL, flags | O_NONBLOCK);
  pump->readable = true;
  pump->writable = true;
  ch->pump = std::move(pump);
  if (ch->remote_closed) ch->pump->channel_eof = true;
}

void ConnectionCore::update_pump_events(ChannelCore& ch) {
  auto& p = *ch.pump;
  short want = 0;
  if (!p.fd_eof && !ch.remote_closed && p.to_channel.empty() && ssh_channel_window_size(ch.channel) > 0)
    want |= POLLIN;
  if (!p.to_fd.empty()) want |= POLLOUT;
  if (p.registered_any && want == p.registered) return;
  if (p.registered_any) ssh_event_remove_fd(event, p.fd.get());
  p.registered_any = false;
  p.registered = want;
  if (want) {
    ssh_event_add_fd(event, p.fd.get(), want, on_pump_fd, &p);
    p.registered_any = true;
  }
}

void ConnectionCore::service_pump(ChannelCore& ch) {
  auto& p = *ch.pump;
  bool finished = false;
  for (int round = 0; round < 64 && !p.failed; ++round) {
    bool progress = false;
    // Channel -> fd.
    if (!p.to_fd.empty() && p.writable) {
      ssize_t n = ::send(p.fd.get(), p.to_fd.data(), p.to_fd.size(), MSG_NOSIGNAL);
      if (n > 0) {
        p.to_fd.erase(0, static_cast<std::size_t>(n));
        progress = true;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        p.writable = false;
      } else if (n < 0 && errno == ENOTSOCK) {
        n = ::write(p.fd.get(), p.to_fd.data(), p.to_fd.size());
        if (n > 0) {
          p.to_fd.erase(0, static_cast<std::size_t>(n));
          progress = true;
        } else if (n < 0 && errno == EAGAIN) {
          p.writable = false;
        } else {
          p.fail(std::strerror(errno));
        }
      } else {
        p.fail(n < 0 ? std::strerror(errno) : "connection closed");
      }
    }
    if (p.to_fd.size() < kPumpHold && p.libssh_pending && !p.failed) {
      // What libssh holds joins what waits already, up to the pump's hold, for one write. The
      // poll may process packets, whose data the callback appends; the read that follows takes
      // only what is buffered, so it runs no callback while the string is being filled.
      const std::size_t before = p.to_fd.size();
      const int buffered = ssh_channel_poll(ch.channel, 0);
      int n = 0;
      const std::size_t have = p.to_fd.size();
      if (buffered > 0 && have < kPumpHold) {
        const std::size_t ask = std::min<std::size_t>(static_cast<std::size_t>(buffered), kPumpHold - have);
        p.to_fd.resize_and_overwrite(have + ask, [&](char* out, std::size_t) {
          n = ssh_channel_read_timeout(ch.channel, out + have, static_cast<std::uint32_t>(ask), 0, 0);
          return have + (n > 0 ? static_cast<std::size_t>(n) : std::size_t{0});
        });
      }
      if (n > 0) p.since_grow += static_cast<std::size_t>(n);
      if (p.to_fd.size() != before) progress = true;
      if (buffered <= n) p.libssh_pending = false;
    }
    if (!p.libssh_pending && p.since_grow >= kPumpWindow / 8 && !p.channel_eof && !ch.remote_closed && !p.failed) {
      // Nothing is buffered, so this read only grows the window; packets it processes go
      // through the callback, and what that refused (the hold is full) lands in the scratch.
      p.since_grow = 0;
      char* scratch = read_scratch(kPumpWindow);
      const int n = ssh_channel_read_timeout(ch.channel, scratch, static_cast<std::uint32_t>(kPumpWindow), 0, 0);
      if (n > 0) {
        p.to_fd.append(scratch, static_cast<std::size_t>(n));
        p.since_grow += static_cast<std::size_t>(n);
        progress = true;
      }
    }
    // The channel's end reaches the fd only behind every byte the server sent before it: what the
    // pump holds and what libssh still buffers. A server's Close often comes while both are full
    // (the fd's reader is slower than the link), and libssh keeps such a channel readable.
    if (p.to_fd.empty() && !p.libssh_pending && p.channel_eof && !p.fd_shut && !p.failed) {
      if (ssh_channel_poll(ch.channel, 0) > 0) {
        p.libssh_pending = true;
      } else {
        ::shutdown(p.fd.get(), SHUT_WR);
        p.fd_shut = true;
      }
      progress = true;
    }
    // Bytes that were owed to the channel before the fd's own, within the window.
    if (!p.to_channel.empty() && !p.failed) {
      std::uint32_t window = ssh_channel_window_size(ch.channel);
      if (window > 0) {
        std::size_t take = std::min<std::size_t>(p.to_channel.size(), window);
        if (ssh_channel_write(ch.channel, p.to_channel.data(), static_cast<std::uint32_t>(take)) == SSH_ERROR) {
          p.fail(session_error(session));
        } else {
          p.to_channel.erase(0, take);
          progress = true;
        }
      }
    }
    // fd -> channel, never more than the window, and only while the server takes data.
    if (!p.fd_eof && !ch.remote_closed && p.readable && p.to_channel.empty()) {
      std::uint32_t window = ssh_channel_window_size(ch.channel);
      if (window > 0) {
        std::string buf(std::min<std::size_t>(p.buffer_size, window), '\0');
        ssize_t n = ::read(p.fd.get(), buf.data(), buf.size());
        if (n > 0) {
          int rc = ssh_channel_write(ch.channel, buf.data(), static_cast<std::uint32_t>(n));
          if (rc == SSH_ERROR) p.fail(session_error(session));
          progress = true;
        } else if (n == 0) {
          p.fd_eof = true;
          ssh_channel_send_eof(ch.channel);
          progress = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
          p.readable = false;
        } else {
          p.fail(std::strerror(errno));
        }
      }
    }
    // Done once the channel's bytes and its end are in the fd, and the fd has nothing more the
    // channel can take: its own end of file, or a server that has closed.
    if (p.fd_shut && (p.fd_eof || ch.remote_closed)) {
      finished = true;
      break;
    }
    if (!progress) break;
  }
  if (finished && !p.fd_eof) discard_unread(p.fd.get());
  if (p.failed || finished) {
    release_channel(ch);
    return;
  }
  update_pump_events(ch);
}

}  // namespace core::ssh::detail

