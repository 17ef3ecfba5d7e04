#include "core/ssh/connection.hpp"

#include <fcntl.h>
#include <libssh/server.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/proxy/direct.hpp"
#include "core/ssh/connection_core.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace core::ssh {

namespace {

constexpr std::string_view kTarget = "Norvik::core::ssh";

std::mutex g_x11_mutex;
X11ChannelHandler g_x11_handler;

X11ChannelHandler x11_handler() {
  std::lock_guard lock(g_x11_mutex);
  return g_x11_handler;
}

proxy::UniqueFd make_eventfd() { return proxy::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)); }

void set_fd(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

void clear_fd(int fd) {
  std::uint64_t value = 0;
  [[maybe_unused]] auto n = ::read(fd, &value, sizeof value);
}

std::string session_error(ssh_session session) {
  const char* text = ssh_get_error(session);
  return text && *text ? std::string(text) : std::string("SSH error");
}

void route_libssh_log(int priority, const char*, const char* buffer, void*) {
  auto level = priority <= SSH_LOG_WARN ? utils::log::Level::Warn : utils::log::Level::Debug;
  utils::log::write(kTarget, level, buffer ? buffer : "");
}

}  // namespace

void detail::init_libssh_on_this_thread() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
  ssh_set_log_callback(route_libssh_log);
  ssh_set_log_level(SSH_LOG_WARN);
}

void set_x11_channel_handler(X11ChannelHandler handler) {
  std::lock_guard lock(g_x11_mutex);
  g_x11_handler = std::move(handler);
}

namespace detail {

// Joins one channel to one fd on the actor.
struct Pump {
  proxy::UniqueFd fd;
  std::size_t buffer_size = 8192;
  std::string to_fd;            // channel data not yet written to the fd
  bool fd_eof = false;          // the fd gave end of file: eof sent on the channel
  bool channel_eof = false;     // the channel gave end of file
  bool fd_shut = false;         // shutdown(SHUT_WR) done
  bool libssh_pending = false;  // channel data left in libssh's buffer
  bool readable = false;        // poll said POLLIN (or HUP/ERR)
  bool writable = false;
  short registered = 0;
  bool registered_any = false;
  bool failed = false;
};

ChannelCore::ChannelCore() : read_efd(make_eventfd()), write_efd(make_eventfd()) {
  set_fd(write_efd.get());
  write_fd_set = true;
}

ChannelCore::~ChannelCore() = default;

void ChannelCore::push(ChannelEvent event, bool bypass_capacity) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex);
    if (ended) return;
    (void)bypass_capacity;
    bool was_empty = queue.empty();
    if (event.is_end()) ended = true;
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
  return queue.size() < capacity;
}

void ChannelCore::sync_write_fd_locked() {
  bool want = closed || out_bytes < out_capacity;
  if (want && !write_fd_set) {
    set_fd(write_efd.get());
    write_fd_set = true;
  } else if (!want && write_fd_set) {
    clear_fd(write_efd.get());
    write_fd_set = false;
  }
}

void ChannelCore::mark_closed() {
  {
    std::lock_guard lock(mutex);
    closed = true;
    is_closed_flag = true;
    sync_write_fd_locked();
  }
  writable_cv.notify_all();
}

void ChannelCore::end_with(ChannelEvent event) {
  mark_closed();
  push(std::move(event), true);
}

std::optional<ChannelEvent> ChannelCore::pop(std::optional<Deadline> deadline, bool wait) {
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
  ChannelEvent event = std::move(queue.front());
  queue.pop_front();
  if (queue.empty() && read_fd_set) {
    clear_fd(read_efd.get());
    read_fd_set = false;
  }
  return event;
}

// ---------------------------------------------------------------------------------------------
// libssh callbacks. They run on the actor, inside libssh's packet processing: they only record.

namespace {

ChannelCore* as_channel(void* userdata) { return static_cast<ChannelCore*>(userdata); }

int on_channel_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  auto& ch = *as_channel(userdata);
  int stream = is_stderr ? 1 : 0;
  if (ch.pump) {
    // A pump carries standard output only; anything else is dropped.
    if (stream == 1) return static_cast<int>(len);
    if (!ch.pump->to_fd.empty() || ch.pump->failed) {
      ch.pump->libssh_pending = true;
      return 0;
    }
    std::size_t take = std::min<std::size_t>(len, std::max<std::size_t>(ch.pump->buffer_size, 32768));
    ch.pump->to_fd.assign(static_cast<const char*>(data), take);
    if (take < len) ch.pump->libssh_pending = true;
    return static_cast<int>(take);
  }
  if (ch.window_target) {
    // Read mode: the actor takes the data with reads that keep the large window open.
    ch.read_pending[stream] = true;
    return 0;
  }
  std::size_t fresh = len - std::min<std::size_t>(len, ch.leftover[stream]);
  if (ch.backlog.empty() && ch.has_room()) {
    ChannelEvent ev;
    ev.kind = ChannelEvent::Kind::Data;
    ev.is_stderr = stream == 1;
    ev.data.assign(static_cast<const char*>(data), len);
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

int on_wake(socket_t fd, int, void* userdata) {
  clear_fd(fd);
  return 0;
}

int on_pump_fd(socket_t, int revents, void* userdata) {
  auto& pump = *static_cast<Pump*>(userdata);
  if (revents & (POLLIN | POLLHUP | POLLERR)) pump.readable = true;
  if (revents & (POLLOUT | POLLERR)) pump.writable = true;
  return 0;
}

int on_message(ssh_session, ssh_message message, void* userdata) {
  if (ssh_message_type(message) == SSH_REQUEST_CHANNEL_OPEN &&
      ssh_message_subtype(message) == SSH_CHANNEL_FORWARDED_TCPIP) {
    static_cast<ConnectionCore*>(userdata)->on_forwarded_tcpip(message);
    return 0;
  }
  return 1;  // libssh's default answer
}

ssh_channel on_x11(ssh_session, const char* originator, int port, void* userdata) {
  return static_cast<ConnectionCore*>(userdata)->on_x11_open(originator, port);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Connection core: any thread.

ConnectionCore::~ConnectionCore() = default;

void ConnectionCore::wake() { set_fd(wake_fd.get()); }

void ConnectionCore::enqueue_task(Task task) {
  {
    std::lock_guard lock(mutex);
    if (!closed) {
      tasks.push_back(std::move(task));
      task.fail = nullptr;
    }
  }
  if (task.fail) {
    task.fail(kNotRunningText);
    return;
  }
  wake();
}

void ConnectionCore::enqueue_retry(Retry retry) {
  {
    std::lock_guard lock(mutex);
    if (!closed) {
      incoming_retries.push_back(std::move(retry));
      retry.fail = nullptr;
    }
  }
  if (retry.fail) {
    retry.fail(kNotRunningText);
    return;
  }
  wake();
}

void ConnectionCore::enqueue_global(GlobalOp op) {
  {
    std::lock_guard lock(mutex);
    if (!closed) {
      incoming_global.push_back(std::move(op));
      op.done = nullptr;
    }
  }
  if (op.done) {
    op.done(utils::fail(std::string(kNotRunningText)));
    return;
  }
  wake();
}

void ConnectionCore::request_stop() {
  stop_requested = true;
  wake();
}

void ConnectionCore::join() {
  if (!thread.joinable()) return;
  if (std::this_thread::get_id() == actor_id) {
    thread.detach();  // the thread holds its own reference to this core
  } else {
    thread.join();
  }
}

utils::Result<std::shared_ptr<SshConnection>> ConnectionCore::start(
    SessionPtr session, ConnectionSettings settings, std::shared_ptr<void> transport_hold,
    std::function<utils::Result<void>(ssh_session)> setup) {
  auto core = std::make_shared<ConnectionCore>();
  core->settings = std::move(settings);
  core->session = session.get();
  core->session_owner = std::move(session);
  core->transport_hold = std::move(transport_hold);
  core->wake_fd = make_eventfd();
  if (!core->wake_fd) return utils::fail(fmt::format("eventfd: {}", std::strerror(errno)));

  auto started = std::make_shared<std::promise<utils::Result<void>>>();
  auto result = started->get_future();
  core->running = true;
  core->thread = std::thread([core, setup = std::move(setup), started]() mutable {
    core->actor_id = std::this_thread::get_id();
    core->run(std::move(setup), started);
  });
  auto outcome = result.get();
  if (!outcome) {
    core->thread.join();
    return std::unexpected(outcome.error());
  }
  auto connection = std::make_shared<SshConnection>(SshConnection::Private{}, core);
  {
    std::lock_guard lock(core->mutex);
    core->self = connection;
  }
  return connection;
}

// ---------------------------------------------------------------------------------------------
// Actor.

void ConnectionCore::run(std::function<utils::Result<void>(ssh_session)> setup,
                         std::shared_ptr<std::promise<utils::Result<void>>> started) {
  // Server-opened x11 channels are offered through this callback, so it must be in place before
  // the handshake.
  init_libssh_on_this_thread();
  session_callbacks = {};
  ssh_callbacks_init(&session_callbacks);
  session_callbacks.userdata = this;
  session_callbacks.channel_open_request_x11_function = on_x11;
  ssh_set_callbacks(session, &session_callbacks);
  ssh_set_counters(session, &socket_counter, &raw_counter);

  auto ok = setup(session);
  if (!ok) {
    closed = true;
    running = false;
    session_owner.reset();
    session = nullptr;
    started->set_value(std::unexpected(ok.error()));
    return;
  }
  ssh_set_blocking(session, 0);
  ssh_set_message_callback(session, on_message, this);
  event = ssh_event_new();
  ssh_event_add_session(event, session);
  ssh_event_add_fd(event, wake_fd.get(), POLLIN, on_wake, this);
  if (settings.keepalive_interval && settings.keepalive_interval->count() > 0) {
    next_keepalive = Clock::now() + *settings.keepalive_interval;
    keepalive_seen_bytes = socket_counter.in_bytes;
  }
  started->set_value({});
  loop();
}

int ConnectionCore::next_timeout_ms(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  if (settings.keepalive_interval && settings.keepalive_interval->count() > 0) next = next_keepalive;
  auto consider = [&](const std::optional<Deadline>& d) {
    if (d && (!next || *d < *next)) next = *d;
  };
  for (const auto& r : retries) consider(r.deadline);
  for (const auto& op : global_queue) consider(op.deadline);
  if (global_in_flight) consider(global_in_flight->deadline);
  if (!next) return -1;
  if (*next <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

void ConnectionCore::loop() {
  std::string reason;
  bool again = false;
  for (;;) {
    int timeout = again ? 0 : next_timeout_ms(Clock::now());
    {
      std::lock_guard lock(mutex);
      if (!tasks.empty() || !incoming_retries.empty() || !incoming_global.empty()) timeout = 0;
    }
    if (stop_requested) break;
    if (ssh_event_dopoll(event, timeout) == SSH_ERROR && !ssh_is_connected(session)) {
      reason = session_error(session);
      break;
    }
    if (stop_requested) break;
    if (!ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
      reason = session_error(session);
      break;
    }
    std::uint64_t before = socket_counter.in_bytes;

    std::deque<Task> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(tasks);
      for (auto& r : incoming_retries) retries.push_back(std::move(r));
      incoming_retries.clear();
      for (auto& op : incoming_global) global_queue.push_back(std::move(op));
      incoming_global.clear();
    }
    for (auto& task : batch) task.run(session);

    auto now = Clock::now();
    for (std::size_t i = 0; i < retries.size();) {
      bool done = retries[i].step(session);
      if (!done && retries[i].deadline && *retries[i].deadline <= now) {
        retries[i].fail("timed out");
        done = true;
      }
      if (done) {
        retries.erase(retries.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }

    for (std::size_t i = 0; i < channels.size(); ++i) {
      auto ch = channels[i];
      if (ch->close_requested) {
        release_channel(*ch);
        continue;
      }
      if (!ch->open) continue;
      if (ch->pump) {
        service_pump(*ch);
      } else {
        drain_channel(*ch);
        flush_channel(*ch);
        grow_window(*ch);
      }
    }
    std::erase_if(channels, [](const auto& ch) { return ch->channel == nullptr; });

    run_global_gate(now);
    run_keepalive(now);
    if (closed) {
      reason = closed_reason;
      break;
    }
    again = socket_counter.in_bytes != before;
  }
  if (reason.empty()) reason = stop_requested ? "connection closed" : "connection lost";
  teardown(reason);
}

void ConnectionCore::teardown(std::string reason) {
  std::deque<Task> pending_tasks;
  std::deque<Retry> pending_retries;
  std::deque<GlobalOp> pending_global;
  {
    std::lock_guard lock(mutex);
    closed = true;
    if (closed_reason.empty()) closed_reason = reason;
    pending_tasks.swap(tasks);
    pending_retries.swap(incoming_retries);
    pending_global.swap(incoming_global);
  }
  for (auto& r : retries) pending_retries.push_back(std::move(r));
  retries.clear();
  for (auto& op : global_queue) pending_global.push_back(std::move(op));
  global_queue.clear();
  if (global_in_flight) pending_global.push_back(std::move(*global_in_flight));
  global_in_flight.reset();

  for (auto& ch : channels) {
    ChannelEvent ev;
    ev.kind = ChannelEvent::Kind::ConnectionClosed;
    ev.data = reason;
    if (ch->pump && ch->pump->registered_any) ssh_event_remove_fd(event, ch->pump->fd.get());
    if (ch->channel) {
      if (ch->callbacks_set) ssh_remove_channel_callbacks(ch->channel, &ch->callbacks);
      ssh_channel_free(ch->channel);
      ch->channel = nullptr;
    }
    ch->pump.reset();
    {
      std::lock_guard lock(ch->mutex);
      ch->out.clear();
      ch->out_bytes = 0;
    }
    ch->end_with(std::move(ev));
  }
  channels.clear();

  for (auto& t : pending_tasks) t.fail(kDisconnectedText);
  for (auto& r : pending_retries) r.fail(kDisconnectedText);
  for (auto& op : pending_global) op.done(utils::fail(std::string(kDisconnectedText)));

  if (session) {
    if (ssh_is_connected(session)) {
      ssh_session_set_disconnect_message(session, "Bey bey");
      ssh_disconnect(session);
    }
    if (event) {
      ssh_event_remove_fd(event, wake_fd.get());
      ssh_event_remove_session(event, session);
      ssh_event_free(event);
      event = nullptr;
    }
    session_owner.reset();
    session = nullptr;
  }
  running = false;
  // A jump hop ends after the connection that runs through it.
  transport_hold.reset();
  utils::log::debug(kTarget, "SSH connection {}:{} ended: {}", settings.host, settings.port, reason);
}

std::shared_ptr<ChannelCore> ConnectionCore::adopt_channel(ssh_channel channel, std::size_t capacity,
                                                           std::uint32_t window) {
  auto ch = std::make_shared<ChannelCore>();
  ch->channel = channel;
  ch->capacity = capacity ? capacity : settings.channel_buffer;
  ch->window_target = window;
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
    if (ch.open && !ch.remote_closed) ssh_channel_close(ch.channel);
    // libssh keeps a channel the server has not closed yet until its close arrives.
    ssh_channel_free(ch.channel);
    ch.channel = nullptr;
  }
  {
    std::lock_guard lock(ch.mutex);
    ch.out.clear();
    ch.out_bytes = 0;
  }
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::Close;
  ch.end_with(std::move(ev));
}

void ConnectionCore::drain_channel(ChannelCore& ch) {
  if (ch.window_target) {
    // Read mode. A read that asks for more than libssh holds grows the window to that size, so
    // once half of the window has been taken, ask for all of it again.
    for (int stream = 0; stream < 2; ++stream) {
      bool grow = stream == 0 && (ch.read_since_grow == 0 || ch.read_since_grow >= ch.window_target / 2);
      while (ch.channel && (ch.read_pending[stream] || grow) && ch.has_room()) {
        std::uint32_t ask = grow ? ch.window_target : 256 * 1024;
        std::string buf(ask, '\0');
        int n = ssh_channel_read_timeout(ch.channel, buf.data(), ask, stream, 0);
        if (grow) ch.read_since_grow = 1;
        grow = false;
        if (n <= 0) {
          ch.read_pending[stream] = false;
          break;
        }
        buf.resize(static_cast<std::size_t>(n));
        if (stream == 0) ch.read_since_grow += static_cast<std::size_t>(n);
        if (static_cast<std::uint32_t>(n) < ask) ch.read_pending[stream] = false;
        ChannelEvent ev;
        ev.kind = ChannelEvent::Kind::Data;
        ev.is_stderr = stream == 1;
        ev.data = std::move(buf);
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
    std::string buf(b.count, '\0');
    int n = ssh_channel_read_timeout(ch.channel, buf.data(), static_cast<std::uint32_t>(b.count), b.stream, 0);
    if (n <= 0) {
      // libssh no longer holds those bytes (the session failed); the loop ends the connection.
      ch.backlog.clear();
      ch.leftover[0] = ch.leftover[1] = 0;
      return;
    }
    std::size_t got = static_cast<std::size_t>(n);
    buf.resize(got);
    ch.leftover[b.stream] -= std::min(ch.leftover[b.stream], got);
    ChannelEvent ev;
    ev.kind = ChannelEvent::Kind::Data;
    ev.is_stderr = b.stream == 1;
    ev.data = std::move(buf);
    if (got < b.count) {
      b.count -= got;
    } else {
      ch.backlog.pop_front();
    }
    ch.push(std::move(ev), false);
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
      ch.close_requested = true;
      ch.mark_closed();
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

void ConnectionCore::run_global_gate(Clock::time_point now) {
  // libssh 0.10 keeps one global-request state per session: a reply still pending is taken by
  // the next global request, which then returns without sending its own. So only one global
  // request is ever in flight, and a keepalive is collected with a harmless cancel before the
  // next request goes out (the cancel sends nothing while a reply is pending).
  for (int guard = 0; guard < 4; ++guard) {
    if (global_state == GlobalState::KeepalivePending) {
      int rc = ssh_channel_cancel_forward(session, "", 0);
      if (rc == SSH_AGAIN) return;
      global_state = GlobalState::Idle;
    }
    if (global_state == GlobalState::OpPending) {
      auto& op = *global_in_flight;
      int bound = 0;
      int rc = op.listen ? ssh_channel_listen_forward(session, op.address.c_str(), op.port, &bound)
                         : ssh_channel_cancel_forward(session, op.address.c_str(), op.port);
      if (rc == SSH_AGAIN) {
        if (op.deadline && *op.deadline <= now) {
          op.done(utils::fail("timed out"));
          op.done = [](utils::Result<int>) {};
          // The request stays in flight in libssh; collect it like a keepalive.
          global_in_flight.reset();
          global_state = GlobalState::KeepalivePending;
        }
        return;
      }
      global_state = GlobalState::Idle;
      if (rc == SSH_OK) {
        op.done(op.port);
      } else {
        op.done(utils::fail(session_error(session)));
      }
      global_in_flight.reset();
    }
    if (global_queue.empty()) return;
    GlobalOp op = std::move(global_queue.front());
    global_queue.pop_front();
    int bound = 0;
    int rc = op.listen ? ssh_channel_listen_forward(session, op.address.c_str(), op.port, &bound)
                       : ssh_channel_cancel_forward(session, op.address.c_str(), op.port);
    if (rc == SSH_AGAIN) {
      global_in_flight = std::move(op);
      global_state = GlobalState::OpPending;
      return;
    }
    if (rc == SSH_OK) {
      op.done(op.port != 0 ? op.port : bound);
    } else {
      op.done(utils::fail(session_error(session)));
    }
  }
}

void ConnectionCore::run_keepalive(Clock::time_point now) {
  if (!settings.keepalive_interval || settings.keepalive_interval->count() <= 0) return;
  if (now < next_keepalive) return;
  next_keepalive = now + *settings.keepalive_interval;
  if (socket_counter.in_bytes == keepalive_seen_bytes) {
    ++keepalive_missed;
    if (keepalive_missed > settings.keepalive_max) {
      std::lock_guard lock(mutex);
      closed_reason = "keepalive timeout";
      closed = true;
      return;
    }
  } else {
    keepalive_missed = 0;
    keepalive_seen_bytes = socket_counter.in_bytes;
  }
  if (global_state != GlobalState::Idle || !global_queue.empty()) return;
  ssh_send_keepalive(session);
  // Whatever state the keepalive left (normally pending), the collector settles it: it sends
  // nothing while a reply is pending and answers SSH_AGAIN exactly while one is.
  global_state = GlobalState::KeepalivePending;
  int rc = ssh_channel_cancel_forward(session, "", 0);
  if (rc != SSH_AGAIN) global_state = GlobalState::Idle;
}

// ---- pumps

void ConnectionCore::attach_pump(const std::shared_ptr<ChannelCore>& ch, proxy::UniqueFd fd, std::string to_fd_first,
                                 PumpOptions options) {
  auto pump = std::make_unique<Pump>();
  pump->fd = std::move(fd);
  pump->buffer_size = options.buffer_size ? options.buffer_size : 8192;
  pump->to_fd = std::move(to_fd_first);
  // Events that were queued before the pump took over go to the fd first, in order.
  {
    std::lock_guard lock(ch->mutex);
    for (auto& ev : ch->queue) {
      if (ev.kind == ChannelEvent::Kind::Data && !ev.is_stderr) pump->to_fd += ev.data;
      if (ev.kind == ChannelEvent::Kind::Eof || ev.kind == ChannelEvent::Kind::Close) pump->channel_eof = true;
    }
    ch->queue.clear();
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
  if (!p.fd_eof && ssh_channel_window_size(ch.channel) > 0) want |= POLLIN;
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
          p.failed = true;
        }
      } else {
        p.failed = true;
      }
    }
    if (p.to_fd.empty() && p.libssh_pending && !p.failed) {
      std::string buf(std::max<std::size_t>(p.buffer_size, 8192), '\0');
      int n = ssh_channel_read_timeout(ch.channel, buf.data(), static_cast<std::uint32_t>(buf.size()), 0, 0);
      if (n > 0) {
        buf.resize(static_cast<std::size_t>(n));
        p.to_fd = std::move(buf);
        progress = true;
      } else {
        p.libssh_pending = false;
      }
    }
    if (p.to_fd.empty() && !p.libssh_pending && p.channel_eof && !p.fd_shut) {
      ::shutdown(p.fd.get(), SHUT_WR);
      p.fd_shut = true;
      progress = true;
    }
    // fd -> channel, never more than the window.
    if (!p.fd_eof && p.readable) {
      std::uint32_t window = ssh_channel_window_size(ch.channel);
      if (window > 0) {
        std::string buf(std::min<std::size_t>(p.buffer_size, window), '\0');
        ssize_t n = ::read(p.fd.get(), buf.data(), buf.size());
        if (n > 0) {
          int rc = ssh_channel_write(ch.channel, buf.data(), static_cast<std::uint32_t>(n));
          if (rc == SSH_ERROR) p.failed = true;
          progress = true;
        } else if (n == 0) {
          p.fd_eof = true;
          ssh_channel_send_eof(ch.channel);
          progress = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
          p.readable = false;
        } else {
          p.failed = true;
        }
      }
    }
    if ((p.fd_eof && p.fd_shut) || ch.remote_closed) {
      finished = p.to_fd.empty() || p.failed || ch.remote_closed;
      if (finished) break;
    }
    if (!progress) break;
  }
  if (p.failed || finished) {
    ch.close_requested = true;
    release_channel(ch);
    return;
  }
  update_pump_events(ch);
}

// ---- server-opened channels

void ConnectionCore::on_forwarded_tcpip(ssh_message message) {
  std::string host = ssh_message_channel_request_open_destination(message)
                         ? ssh_message_channel_request_open_destination(message)
                         : "";
  int port = ssh_message_channel_request_open_destination_port(message);
  std::optional<RemoteForward> match;
  {
    std::lock_guard lock(mutex);
    for (const auto& f : forwards) {
      if (f.host == host && f.port == static_cast<std::uint16_t>(port)) {
        match = f;
        break;
      }
    }
  }
  if (!match) {
    utils::log::warn(kTarget, "Remote port forwarding not found: {}:{}", host, static_cast<std::uint32_t>(port));
    ssh_message_reply_default(message);
    return;
  }
  ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
  if (!channel) return;
  auto core = adopt_channel(channel, 0, 0);
  core->open = true;
  std::shared_ptr<SshConnection> owner;
  {
    std::lock_guard lock(mutex);
    owner = self.lock();
  }
  if (!owner) {
    core->close_requested = true;
    return;
  }
  SshChannel handle = make_handle(core, owner);
  // Connecting here would stall every channel of the connection; the pool does it.
  auto shared = std::make_shared<SshChannel>(std::move(handle));
  utils::runtime::post([shared, target = *match, owner]() {
    auto fd = proxy::connect_tcp(target.target_host, target.target_port, Clock::now() + std::chrono::seconds(15));
    if (!fd) {
      utils::log::warn(kTarget, "Remote port forwarding target {}:{} unreachable: {}", target.target_host,
                       target.target_port, fd.error().message);
      shared->close();
      return;
    }
    owner->start_pump(std::move(*shared), std::move(*fd));
  });
}

ssh_channel ConnectionCore::on_x11_open(const char* originator, int port) {
  utils::log::error(kTarget, "收到X11连接请求: {}:{}", originator ? originator : "", static_cast<std::uint32_t>(port));
  auto handler = x11_handler();
  std::shared_ptr<SshConnection> owner;
  {
    std::lock_guard lock(mutex);
    owner = self.lock();
  }
  if (!handler || !owner) return nullptr;  // libssh refuses the open
  ssh_channel channel = ssh_channel_new(session);
  if (!channel) return nullptr;
  auto core = adopt_channel(channel, 0, 0);
  core->open = true;
  handler(make_handle(core, owner), owner);
  return channel;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Public handles.

SshConnection::SshConnection(Private, std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}

SshConnection::~SshConnection() {
  core_->request_stop();
  core_->join();
}

void SshConnection::post_task(std::function<void(ssh_session)> task, std::function<void(std::string_view)> on_fail) {
  core_->enqueue_task({std::move(task), std::move(on_fail)});
}

void SshConnection::post_retry(std::function<bool(ssh_session)> step, std::function<void(std::string_view)> on_fail,
                               std::optional<Deadline> deadline) {
  core_->enqueue_retry({std::move(step), std::move(on_fail), deadline});
}

bool SshConnection::is_closed() const { return core_->closed.load(); }

std::string SshConnection::closed_reason() const {
  std::lock_guard lock(core_->mutex);
  return core_->closed_reason;
}

const ConnectionSettings& SshConnection::settings() const { return core_->settings; }

bool SshConnection::on_actor_thread() const { return std::this_thread::get_id() == core_->actor_id; }

namespace {

// Opens a channel with `open_step` (SSH_AGAIN while pending) and hands back the handle.
utils::Result<SshChannel> open_channel(SshConnection& conn, const std::shared_ptr<detail::ConnectionCore>& core,
                                       ChannelOptions options, std::optional<Deadline> deadline,
                                       std::function<int(ssh_channel)> open_step) {
  struct State {
    std::shared_ptr<detail::ChannelCore> channel;
  };
  auto state = std::make_shared<State>();
  auto future = conn.post_until(
      [state, core, options, open_step](ssh_session session) -> std::optional<utils::Result<bool>> {
        if (!state->channel) {
          ssh_channel raw = ssh_channel_new(session);
          if (!raw) return utils::Result<bool>(utils::fail(session_error(session)));
          // Only channels that ask for it read in large-window mode: it gives up the arrival order
          // between standard output and standard error, which exec needs.
          std::uint32_t window = options.window;
          state->channel = core->adopt_channel(raw, options.queue_capacity, window > 1280000 ? window : 0);
        }
        int rc = open_step(state->channel->channel);
        if (rc == SSH_AGAIN) return std::nullopt;
        if (rc != SSH_OK) {
          std::string text = session_error(session);
          state->channel->close_requested = true;
          return utils::Result<bool>(utils::fail(text));
        }
        state->channel->open = true;
        if (state->channel->window_target) {
          // Ask once for the whole window so the server may send that much at once.
          core->drain_channel(*state->channel);
        }
        return utils::Result<bool>(true);
      },
      deadline);
  auto outcome = future.get();
  if (!outcome) {
    if (state->channel) {
      state->channel->close_requested = true;
      core->wake();
    }
    return std::unexpected(outcome.error());
  }
  return detail::ConnectionCore::make_handle(state->channel, conn.shared_from_this());
}

}  // namespace

utils::Result<SshChannel> SshConnection::open_session_channel(ChannelOptions options, std::optional<Deadline> deadline) {
  return open_channel(*this, core_, options, deadline, [](ssh_channel ch) { return ssh_channel_open_session(ch); });
}

utils::Result<SshChannel> SshConnection::open_direct_tcpip(std::string host, std::uint16_t port,
                                                           ChannelOptions options, std::optional<Deadline> deadline) {
  return open_channel(*this, core_, options, deadline, [host = std::move(host), port](ssh_channel ch) {
    return ssh_channel_open_forward(ch, host.c_str(), port, "127.0.0.1", 0);
  });
}

void SshConnection::start_pump(SshChannel channel, proxy::UniqueFd fd, std::string to_fd_first, PumpOptions options) {
  auto ch = channel.core_;
  if (!ch) return;
  channel.core_.reset();  // the pump owns the channel from here on
  auto shared_fd = std::make_shared<proxy::UniqueFd>(std::move(fd));
  auto core = core_;
  post_task(
      [core, ch, shared_fd, to_fd_first = std::move(to_fd_first), options](ssh_session) mutable {
        if (!ch->channel) return;
        core->attach_pump(ch, std::move(*shared_fd), std::move(to_fd_first), options);
      },
      [ch](std::string_view) { ch->mark_closed(); });
}

void SshConnection::add_remote_forward(RemoteForward forward) {
  std::lock_guard lock(core_->mutex);
  core_->forwards.push_back(std::move(forward));
}

void SshConnection::remove_remote_forward(std::string_view host, std::uint16_t port) {
  std::lock_guard lock(core_->mutex);
  std::erase_if(core_->forwards, [&](const RemoteForward& f) { return f.host == host && f.port == port; });
}

std::vector<RemoteForward> SshConnection::remote_forwards() const {
  std::lock_guard lock(core_->mutex);
  return core_->forwards;
}

utils::Result<int> SshConnection::listen_forward(std::string address, int port, std::optional<Deadline> deadline) {
  auto promise = std::make_shared<std::promise<utils::Result<int>>>();
  auto future = promise->get_future();
  detail::ConnectionCore::GlobalOp op;
  op.listen = true;
  op.address = std::move(address);
  op.port = port;
  op.deadline = deadline;
  op.done = [promise](utils::Result<int> r) { promise->set_value(std::move(r)); };
  core_->enqueue_global(std::move(op));
  return future.get();
}

utils::Result<void> SshConnection::cancel_forward(std::string address, int port, std::optional<Deadline> deadline) {
  auto promise = std::make_shared<std::promise<utils::Result<int>>>();
  auto future = promise->get_future();
  detail::ConnectionCore::GlobalOp op;
  op.listen = false;
  op.address = std::move(address);
  op.port = port;
  op.deadline = deadline;
  op.done = [promise](utils::Result<int> r) { promise->set_value(std::move(r)); };
  core_->enqueue_global(std::move(op));
  auto r = future.get();
  if (!r) return std::unexpected(r.error());
  return {};
}

void SshConnection::add_x11_cookie(std::string cookie_hex) {
  std::lock_guard lock(core_->mutex);
  if (std::find(core_->cookies.begin(), core_->cookies.end(), cookie_hex) == core_->cookies.end())
    core_->cookies.push_back(std::move(cookie_hex));
}

std::vector<std::string> SshConnection::x11_cookies() const {
  std::lock_guard lock(core_->mutex);
  return core_->cookies;
}

void SshConnection::disconnect() {
  core_->request_stop();
  core_->join();
}

// ---- SshChannel

SshChannel::SshChannel(std::shared_ptr<detail::ChannelCore> core, std::shared_ptr<SshConnection> connection)
    : core_(std::move(core)), connection_(std::move(connection)) {}

SshChannel::SshChannel(SshChannel&& other) noexcept = default;

SshChannel& SshChannel::operator=(SshChannel&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

SshChannel::~SshChannel() { close(); }

std::optional<ChannelEvent> SshChannel::try_next() { return next_impl(std::nullopt, false); }

std::optional<ChannelEvent> SshChannel::next(std::optional<Deadline> deadline) { return next_impl(deadline, true); }

std::optional<ChannelEvent> SshChannel::next_impl(std::optional<Deadline> deadline, bool wait) {
  if (!core_) return std::nullopt;
  bool was_full = false;
  {
    std::lock_guard lock(core_->mutex);
    was_full = core_->queue.size() >= core_->capacity;
  }
  auto ev = core_->pop(deadline, wait);
  // Room again: the actor takes what libssh still holds for this channel.
  if (ev && was_full && connection_) connection_->core_->wake();
  return ev;
}

int SshChannel::readable_fd() const { return core_ ? core_->read_efd.get() : -1; }

void SshChannel::set_notifier(std::function<void()> notifier) {
  if (!core_) return;
  bool call = false;
  {
    std::lock_guard lock(core_->mutex);
    core_->notifier = notifier;
    call = !core_->queue.empty();
  }
  if (call && notifier) notifier();
}

utils::Result<void> SshChannel::write(std::string_view bytes, std::optional<Deadline> deadline) {
  if (!core_) return utils::fail(std::string(kNotRunningText));
  while (!bytes.empty()) {
    std::unique_lock lock(core_->mutex);
    auto ready = [&] { return core_->closed || core_->out_bytes < core_->out_capacity; };
    if (deadline) {
      if (!core_->writable_cv.wait_until(lock, *deadline, ready)) return utils::fail("timed out");
    } else {
      core_->writable_cv.wait(lock, ready);
    }
    if (core_->closed) return utils::fail(std::string(kNotRunningText));
    std::size_t room = core_->out_capacity - core_->out_bytes;
    std::size_t take = std::min(room, bytes.size());
    core_->out.push_back({std::string(bytes.substr(0, take)), 0, false});
    core_->out_bytes += take;
    core_->sync_write_fd_locked();
    bytes.remove_prefix(take);
    lock.unlock();
    connection_->core_->wake();
  }
  return {};
}

utils::Result<std::size_t> SshChannel::try_write(std::string_view bytes) {
  if (!core_) return utils::fail(std::string(kNotRunningText));
  std::size_t take = 0;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closed) return utils::fail(std::string(kNotRunningText));
    std::size_t room = core_->out_capacity - std::min(core_->out_capacity, core_->out_bytes);
    take = std::min(room, bytes.size());
    if (take > 0) {
      core_->out.push_back({std::string(bytes.substr(0, take)), 0, false});
      core_->out_bytes += take;
    }
    core_->sync_write_fd_locked();
  }
  if (take > 0) connection_->core_->wake();
  return take;
}

int SshChannel::writable_fd() const { return core_ ? core_->write_efd.get() : -1; }

utils::Result<void> SshChannel::send_eof() {
  if (!core_) return utils::fail(std::string(kNotRunningText));
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closed) return utils::fail(std::string(kNotRunningText));
    core_->out.push_back({std::string(), 0, true});
  }
  connection_->core_->wake();
  return {};
}

namespace {

// Runs one channel request (SSH_AGAIN while pending) on the actor and waits for the answer.
utils::Result<void> channel_request(SshConnection& conn, const std::shared_ptr<detail::ChannelCore>& ch,
                                    std::optional<Deadline> deadline, std::function<int(ssh_channel)> request) {
  auto future = conn.post_until(
      [ch, request](ssh_session session) -> std::optional<utils::Result<bool>> {
        if (!ch->channel || ch->close_requested) return utils::Result<bool>(utils::fail(std::string(kNotRunningText)));
        int rc = request(ch->channel);
        if (rc == SSH_AGAIN) return std::nullopt;
        if (rc != SSH_OK) return utils::Result<bool>(utils::fail(session_error(session)));
        return utils::Result<bool>(true);
      },
      deadline);
  auto r = future.get();
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

utils::Result<void> SshChannel::request_exec(std::string_view command, std::optional<Deadline> deadline) {
  if (!core_) return utils::fail(std::string(kNotRunningText));
  return channel_request(*connection_, core_, deadline, [cmd = std::string(command)](ssh_channel ch) {
    return ssh_channel_request_exec(ch, cmd.c_str());
  });
}

utils::Result<void> SshChannel::request_pty(std::string_view term, int cols, int rows, std::optional<Deadline> deadline) {
  if (!core_) return utils::fail(std::string(kNotRunningText));
  return channel_request(*connection_, core_, deadline, [t = std::string(term), cols, rows](ssh_channel ch) {
    return ssh_channel_request_pty_size(ch, t.c_str(), cols, rows);
  });
}

utils::Result<void> SshChannel::change_pty_size(int cols, int rows) {
  if (!core_) return utils::fail(std::string(kNotRunningText));
  return channel_request(*connection_, core_, std::nullopt,
                         [cols, rows](ssh_channel ch) { return ssh_channel_change_pty_size(ch, cols, rows); });
}

utils::Result<void> SshChannel::request_shell(std::optional<Deadline> deadline) {
  if (!core_) return utils::fail(std::string(kNotRunningText));
  return channel_request(*connection_, core_, deadline, [](ssh_channel ch) { return ssh_channel_request_shell(ch); });
}

utils::Result<void> SshChannel::request_x11(std::string cookie_hex, int screen_number, bool single_connection,
                                            std::optional<Deadline> deadline) {
  if (!core_) return utils::fail(std::string(kNotRunningText));
  connection_->add_x11_cookie(cookie_hex);
  return channel_request(*connection_, core_, deadline,
                         [cookie = std::move(cookie_hex), screen_number, single_connection](ssh_channel ch) {
                           return ssh_channel_request_x11(ch, single_connection ? 1 : 0, "MIT-MAGIC-COOKIE-1",
                                                          cookie.c_str(), screen_number);
                         });
}

utils::Result<void> SshChannel::send_subsystem_request(std::string_view name) {
  if (!core_) return utils::fail(std::string(kNotRunningText));
  auto ch = core_;
  auto future = connection_->post([ch, n = std::string(name)](ssh_session session) -> utils::Result<void> {
    if (!ch->channel || ch->close_requested) return utils::fail(std::string(kNotRunningText));
    // In non-blocking mode the first call sends the request and answers SSH_AGAIN; the reply is
    // left to libssh and never examined.
    int rc = ssh_channel_request_subsystem(ch->channel, n.c_str());
    if (rc == SSH_ERROR) return utils::fail(session_error(session));
    return {};
  });
  auto r = future.get();
  if (!r) return std::unexpected(r.error());
  return *r;
}

void SshChannel::close() {
  if (!core_) return;
  core_->close_requested = true;
  core_->mark_closed();
  if (connection_) connection_->core_->wake();
  core_.reset();
  connection_.reset();
}

bool SshChannel::is_closed() const { return !core_ || core_->is_closed_flag.load(); }

std::shared_ptr<SshConnection> SshChannel::connection() const { return connection_; }

}  // namespace core::ssh
