// Starting a connection: libssh's per-thread set-up, the actor thread that runs the handshake and
// authentication before its loop, and the queues other threads hand work through.
#include <libssh/server.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "core/ssh/connection/internal.hpp"
#include "utils/log.hpp"

namespace core::ssh::detail {

namespace {

void route_libssh_log(int priority, const char*, const char* buffer, void*) {
  auto level = priority <= SSH_LOG_WARN ? utils::log::Level::Warn : utils::log::Level::Debug;
  utils::log::write(kTarget, level, buffer ? buffer : "");
}

int on_wake(socket_t fd, int, void* userdata) {
  clear_fd(fd);
  return 0;
}

}  // namespace

void init_libssh_on_this_thread() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
  ssh_set_log_callback(route_libssh_log);
  ssh_set_log_level(SSH_LOG_WARN);
}

ConnectionCore::~ConnectionCore() = default;

bool ConnectionCore::advance_locked(State to, std::string_view reason) {
  if (to <= state.load()) return false;
  state = to;
  if (to >= State::Closed && closed_reason.empty()) closed_reason = std::string(reason);
  return true;
}

bool ConnectionCore::advance(State to, std::string_view reason) {
  bool moved = false;
  {
    std::lock_guard lock(mutex);
    moved = advance_locked(to, reason);
  }
  if (moved && to == State::Stopping) wake();
  return moved;
}

void ConnectionCore::wake() { set_fd(wake_fd.get()); }

void ConnectionCore::enqueue_task(Task task) {
  {
    std::lock_guard lock(mutex);
    if (takes_work()) {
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
    if (takes_work()) {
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
    if (takes_work()) {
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
  // A connection that has already closed is ending by itself; waking it does no harm.
  if (!advance(State::Stopping)) wake();
}

void ConnectionCore::join() {
  if (std::this_thread::get_id() == actor_id) {
    // The thread holds its own reference to this core, so it may let itself go. When another
    // thread holds the lock it is joining this one, which ends as soon as it returns from here.
    std::unique_lock lock(join_mutex, std::try_to_lock);
    if (lock.owns_lock() && thread.joinable()) thread.detach();
    return;
  }
  std::lock_guard lock(join_mutex);
  if (thread.joinable()) thread.join();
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
    advance(State::Closed);
    session_owner.reset();
    session = nullptr;
    advance(State::Ended);
    started->set_value(std::unexpected(ok.error()));
    return;
  }
  ssh_set_blocking(session, 0);
  ssh_set_message_callback(session, on_message, this);
  event = ssh_event_new();
  ssh_event_add_session(event, session);
  ssh_event_add_fd(event, wake_fd.get(), POLLIN, on_wake, this);
  relay = Relay::take_over(session, &socket_counter);
  if (relay) relay->update(event);
  if (settings.keepalive_interval && settings.keepalive_interval->count() > 0) {
    next_keepalive = Clock::now() + *settings.keepalive_interval;
    keepalive_seen_bytes = socket_counter.in_bytes;
  }
  advance(State::Running);  // refused when a stop came during the handshake: the loop then ends at once
  started->set_value({});
  loop();
}

}  // namespace core::ssh::detail

