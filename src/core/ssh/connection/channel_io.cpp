// Channel I/O: the queue a channel shares with its handle, the libssh callbacks that fill it, and
// the actor's reads and writes for each channel.
#include <algorithm>
#include <limits>

#include "core/ssh/connection/internal.hpp"
#include "utils/log.hpp"

namespace core::ssh::detail {

namespace {
// Largest read of a read-mode channel into one event.
constexpr int kReadPiece = 256 * 1024;
// Largest event of data that waited in libssh.
constexpr std::size_t kBacklogPiece = 32 * 1024;
}  // namespace

ChannelCore::ChannelCore() : read_efd(make_eventfd()), write_efd(make_eventfd()) {
  set_fd(write_efd.get());
  write_fd_set = true;
}

ChannelCore::~ChannelCore() = default;

void ChannelCore::push(ChannelEvent event, bool bypass_capacity) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex);
    if (queue_ended) return;
    (void)bypass_capacity;
    bool was_empty = queue.empty();
    if (event.is_end()) queue_ended = true;
    if (event.kind == ChannelEvent::Kind::Data) queued_bytes += event.data.size();
    queue.push_back(std::move(event));
    if (was_empty) {
      if (!read_fd_set) {
        set_fd(read_efd.get());
        read_fd_set = true;
      }
      notify = notifier;
    }
  }
  readable_cv.notify_all();
  if (notify) notify();
}

bool ChannelCore::has_room() {
  std::lock_guard lock(mutex);
  return !full_locked();
}

bool ChannelCore::take_directly(std::string_view data) {
  if (!direct_reader.load(std::memory_order_acquire)) return false;
  std::lock_guard loan(reader_mutex);
  const SshChannel::DirectReader* reader = direct_reader.load(std::memory_order_relaxed);
  if (!reader) return false;
  {
    // Only the actor queues, so an empty queue stays empty until this call has returned.
    std::lock_guard lock(mutex);
    if (!queue.empty() || queue_ended || !in_state(State::Open)) return false;
  }
  return (*reader)(data);
}

void ChannelCore::sync_write_fd_locked() {
  bool want = in_state(State::Closing, State::Closed) || out_bytes < out_capacity;
  if (want && !write_fd_set) {
    set_fd(write_efd.get());
    write_fd_set = true;
  } else if (!want && write_fd_set) {
    clear_fd(write_efd.get());
    write_fd_set = false;
  }
}

bool ChannelCore::advance(State to) {
  {
    std::lock_guard lock(mutex);
    if (to <= state.load()) return false;
    state = to;
    if (to == State::Closed) {
      out.clear();
      out_bytes = 0;
    }
    sync_write_fd_locked();
  }
  if (to >= State::Closing) writable_cv.notify_all();
  return true;
}

void ChannelCore::confirm() {
  confirmed = true;
  advance(State::Open);
}

void ChannelCore::end_with(ChannelEvent event) {
  advance(State::Closed);
  push(std::move(event), true);
}

std::optional<ChannelEvent> ChannelCore::pop(std::optional<Deadline> deadline, bool wait, bool& made_room) {
  made_room = false;
  std::unique_lock lock(mutex);
  if (wait) {
    auto ready = [&] { return !queue.empty(); };
    if (deadline) {
      if (!readable_cv.wait_until(lock, *deadline, ready)) return std::nullopt;
    } else {
      readable_cv.wait(lock, ready);
    }
  }
  if (queue.empty()) return std::nullopt;
  made_room = full_locked();
  ChannelEvent event = std::move(queue.front());
  queue.pop_front();
  if (event.kind == ChannelEvent::Kind::Data) queued_bytes -= std::min(queued_bytes, event.data.size());
  if (queue.empty() && read_fd_set) {
    clear_fd(read_efd.get());
    read_fd_set = false;
  }
  return event;
}

namespace {

ChannelCore* as_channel(void* userdata) { return static_cast<ChannelCore*>(userdata); }

}  // namespace

int on_channel_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  auto& ch = *as_channel(userdata);
  int stream = is_stderr ? 1 : 0;
  if (ch.pump) {
    // A pump carries standard output only; anything else is dropped.
    if (stream == 1) return static_cast<int>(len);
    auto& to_fd = ch.pump->to_fd;
    if (ch.pump->failed || to_fd.size() >= kPumpHold) {
      ch.pump->libssh_pending = true;
      return 0;
    }
    std::size_t take = std::min<std::size_t>(len, kPumpHold - to_fd.size());
    to_fd.append(static_cast<const char*>(data), take);
    ch.pump->since_grow += take;
    if (take < len) ch.pump->libssh_pending = true;
    return static_cast<int>(take);
  }
  if (ch.window_target) {
    // Read mode: the actor takes the data with reads that keep the large window open.
    ch.read_pending[stream] = true;
    return 0;
  }
  std::size_t fresh = len - std::min<std::size_t>(len, ch.leftover[stream]);
  const std::string_view bytes(static_cast<const char*>(data), len);
  if (ch.backlog.empty() && stream == 0 && ch.take_directly(bytes)) {
    ch.leftover[stream] = 0;
    return static_cast<int>(len);
  }
  if (ch.backlog.empty() && ch.has_room()) {
    ChannelEvent ev;
    ev.kind = ChannelEvent::Kind::Data;
    ev.is_stderr = stream == 1;
    ev.data.assign(bytes);
    ch.leftover[stream] = 0;
    ch.push(std::move(ev), false);
    return static_cast<int>(len);
  }
  if (fresh > 0) {
    ChannelCore::Backlog b;
    b.kind = ChannelCore::Backlog::Kind::Data;
    b.stream = stream;
    b.count = fresh;
    ch.backlog.push_back(std::move(b));
  }
  ch.leftover[stream] = len;
  return 0;
}

void queue_control(ChannelCore& ch, ChannelEvent ev) {
  bool pending_data = !ch.backlog.empty() || ch.read_pending[0] || ch.read_pending[1];
  if (!pending_data) {
    ch.push(std::move(ev), true);
    return;
  }
  ChannelCore::Backlog b;
  b.kind = ChannelCore::Backlog::Kind::Control;
  b.event = std::move(ev);
  ch.backlog.push_back(std::move(b));
}

void on_channel_eof(ssh_session, ssh_channel, void* userdata) {
  auto& ch = *as_channel(userdata);
  if (ch.pump) {
    ch.pump->channel_eof = true;
    return;
  }
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::Eof;
  queue_control(ch, std::move(ev));
}

void on_channel_close(ssh_session, ssh_channel, void* userdata) {
  auto& ch = *as_channel(userdata);
  ch.remote_closed = true;
  if (ch.pump) {
    ch.pump->channel_eof = true;
    return;
  }
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::Close;
  queue_control(ch, std::move(ev));
}

void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
  auto& ch = *as_channel(userdata);
  if (ch.pump) return;
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::ExitStatus;
  ev.exit_status = status;
  queue_control(ch, std::move(ev));
}

void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* userdata) {
  auto& ch = *as_channel(userdata);
  if (ch.pump) return;
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::ExitSignal;
  ev.data = signal ? signal : "";
  queue_control(ch, std::move(ev));
}

std::shared_ptr<ChannelCore> ConnectionCore::adopt_channel(ssh_channel channel, std::size_t capacity,
                                                           std::uint32_t window) {
  auto ch = std::make_shared<ChannelCore>();
  ch->channel = channel;
  ch->capacity = capacity ? capacity : settings.channel_buffer;
  ch->window_target = window;
  if (window) ch->byte_capacity = std::numeric_limits<std::size_t>::max();
  ssh_callbacks_init(&ch->callbacks);
  ch->callbacks.userdata = ch.get();
  ch->callbacks.channel_data_function = on_channel_data;
  ch->callbacks.channel_eof_function = on_channel_eof;
  ch->callbacks.channel_close_function = on_channel_close;
  ch->callbacks.channel_exit_status_function = on_exit_status;
  ch->callbacks.channel_exit_signal_function = on_exit_signal;
  ssh_set_channel_callbacks(channel, &ch->callbacks);
  ch->callbacks_set = true;
  channels.push_back(ch);
  return ch;
}

void ConnectionCore::release_channel(ChannelCore& ch) {
  if (ch.pump) {
    if (ch.pump->registered_any) ssh_event_remove_fd(event, ch.pump->fd.get());
    ch.pump.reset();
  }
  if (ch.channel) {
    if (ch.callbacks_set) ssh_remove_channel_callbacks(ch.channel, &ch.callbacks);
    ch.callbacks_set = false;
    if (ch.confirmed && !ch.remote_closed) ssh_channel_close(ch.channel);
    // libssh keeps a channel the server has not closed yet until its close arrives.
    ssh_channel_free(ch.channel);
    ch.channel = nullptr;
  }
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::Close;
  ch.end_with(std::move(ev));
}

char* ConnectionCore::read_scratch(std::size_t size) {
  if (scratch_size < size) {
    scratch = std::make_unique_for_overwrite<char[]>(size);
    scratch_size = size;
  }
  return scratch.get();
}

void ConnectionCore::drain_channel(ChannelCore& ch) {
  if (ch.window_target) {
    // Read mode. A read that asks for more than libssh holds grows the window to that size; asking
    // again after every eighth of it keeps the window nearly full, which is what a long round trip
    // needs. What libssh holds is taken first, straight into its event, so each event is as long as
    // its data and nothing is zeroed or copied twice. The growing read comes once libssh holds
    // nothing of the stream: what lands in the scratch buffer then is only what that read's own
    // packet processing brings, not the run that waited. The window it opens is the same either
    // way: the target less what libssh still holds, which is nothing by then.
    for (int stream = 0; stream < 2; ++stream) {
      bool grow = stream == 0 && (ch.read_since_grow == 0 || ch.read_since_grow >= ch.window_target / 8);
      while (ch.channel && (ch.read_pending[stream] || grow) && ch.has_room()) {
        std::string data;
        int n = 0;
        bool more = false;  // libssh still holds data of this stream
        if (grow && !ch.read_pending[stream]) {
          char* buffer = read_scratch(ch.window_target);
          n = ssh_channel_read_timeout(ch.channel, buffer, ch.window_target, stream, 0);
          if (n > 0) data.assign(buffer, static_cast<std::size_t>(n));
          more = n == static_cast<int>(ch.window_target);
          ch.read_since_grow = 1;
          grow = false;
        } else if (const int held = ssh_channel_poll(ch.channel, stream); held > 0) {
          const int ask = std::min(held, kReadPiece);
          data.resize_and_overwrite(static_cast<std::size_t>(ask), [&](char* out, std::size_t size) {
            n = ssh_channel_read_timeout(ch.channel, out, static_cast<std::uint32_t>(size), stream, 0);
            return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
          });
          more = held > ask;
        }
        ch.read_pending[stream] = more;
        if (n <= 0) {
          // A grow that is still due goes on: what was pending turned out to be nothing.
          if (grow && n == 0) continue;
          break;
        }
        if (stream == 0) ch.read_since_grow += static_cast<std::size_t>(n);
        ChannelEvent ev;
        ev.kind = ChannelEvent::Kind::Data;
        ev.is_stderr = stream == 1;
        ev.data = std::move(data);
        ch.push(std::move(ev), false);
      }
    }
    if (ch.read_pending[0] || ch.read_pending[1]) return;
    while (!ch.backlog.empty()) {
      auto b = std::move(ch.backlog.front());
      ch.backlog.pop_front();
      ch.push(std::move(b.event), true);
    }
    return;
  }
  while (!ch.backlog.empty() && ch.channel) {
    auto& b = ch.backlog.front();
    if (b.kind == ChannelCore::Backlog::Kind::Control) {
      ch.push(std::move(b.event), true);
      ch.backlog.pop_front();
      continue;
    }
    if (!ch.has_room()) return;
    // Every read tops libssh's window up again, however much it still holds; reading a held run
    // piece by piece would let a flood pile up in libssh without bound. So the whole run of one
    // stream's data goes in one read, which empties what libssh holds of it: what waits for a
    // reader that stopped taking is then at most the queue's bound, one window here and one
    // window's worth still on its way.
    const int stream = b.stream;
    std::size_t want = 0;
    for (const auto& next : ch.backlog) {
      if (next.kind != ChannelCore::Backlog::Kind::Data || next.stream != stream) break;
      want += next.count;
    }
    char* buffer = read_scratch(want);
    const int n = ssh_channel_read_timeout(ch.channel, buffer, static_cast<std::uint32_t>(want), stream, 0);
    if (n <= 0) {
      // libssh no longer holds those bytes (the session failed); the loop ends the connection.
      ch.backlog.clear();
      ch.leftover[0] = ch.leftover[1] = 0;
      return;
    }
    std::size_t got = static_cast<std::size_t>(n);
    ch.leftover[stream] -= std::min(ch.leftover[stream], got);
    for (std::size_t left = got; left > 0;) {
      auto& front = ch.backlog.front();
      if (front.count > left) {
        front.count -= left;
        break;
      }
      left -= front.count;
      ch.backlog.pop_front();
    }
    // Queued in pieces of at most one packet's size, as the data arrived.
    for (std::size_t at = 0; at < got; at += kBacklogPiece) {
      ChannelEvent ev;
      ev.kind = ChannelEvent::Kind::Data;
      ev.is_stderr = stream == 1;
      ev.data.assign(buffer + at, std::min(kBacklogPiece, got - at));
      ch.push(std::move(ev), true);
    }
  }
}

void ConnectionCore::flush_channel(ChannelCore& ch) {
  bool progressed = false;
  for (;;) {
    ChannelCore::Outgoing* front = nullptr;
    {
      std::lock_guard lock(ch.mutex);
      if (ch.out.empty()) break;
      front = &ch.out.front();
    }
    if (front->eof) {
      ssh_channel_send_eof(ch.channel);
      std::lock_guard lock(ch.mutex);
      ch.out.pop_front();
      progressed = true;
      continue;
    }
    std::uint32_t window = ssh_channel_window_size(ch.channel);
    if (window == 0) break;
    std::size_t remaining = front->bytes.size() - front->offset;
    std::size_t n = std::min<std::size_t>(remaining, window);
    int rc = ssh_channel_write(ch.channel, front->bytes.data() + front->offset, static_cast<std::uint32_t>(n));
    if (rc == SSH_ERROR) {
      utils::log::debug(kTarget, "channel write failed: {}", session_error(session));
      ch.advance(ChannelCore::State::Closing);
      return;
    }
    if (rc <= 0) break;
    std::lock_guard lock(ch.mutex);
    front->offset += static_cast<std::size_t>(rc);
    ch.out_bytes -= static_cast<std::size_t>(rc);
    if (front->offset == front->bytes.size()) ch.out.pop_front();
    progressed = true;
    if (static_cast<std::size_t>(rc) < n) break;
  }
  if (progressed) {
    {
      std::lock_guard lock(ch.mutex);
      ch.sync_write_fd_locked();
    }
    ch.writable_cv.notify_all();
  }
}

void ConnectionCore::grow_window(ChannelCore& ch) {
  // The window grows only through a read that asks for more than libssh holds; read mode does
  // exactly that in drain_channel, so nothing is left to do here.
  (void)ch;
}

}  // namespace core::ssh::detail

