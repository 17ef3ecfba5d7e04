// The public channel handle: reads from the channel queue, writes to the actor, channel requests.
#include "core/ssh/connection/internal.hpp"

namespace core::ssh {

using detail::session_error;
using ChannelState = detail::ChannelCore::State;

// The link is built once and is const from then on, so threads that load it share it without a
// lock. A null core gives a null link, which is the same empty state that a default-constructed,
// moved-from or closed handle has.
SshChannel::SshChannel(std::shared_ptr<detail::ChannelCore> core, std::shared_ptr<SshConnection> connection)
    : link_(core ? std::make_shared<const Link>(Link{std::move(core), std::move(connection)}) : nullptr) {}

// The exchange empties `other`, so its destructor's close() finds no link and leaves the moved
// channel open.
SshChannel::SshChannel(SshChannel&& other) noexcept : link_(other.take_link()) {}

SshChannel& SshChannel::operator=(SshChannel&& other) noexcept {
  // Without this test a self-move would take the handle's own link in close() and shut the
  // channel.
  if (this != &other) {
    // The channel held so far has to be marked Closing here: merely replacing the link would leave
    // it in the actor's list, still Open.
    close();
    link_.store(other.take_link(), std::memory_order_release);
  }
  return *this;
}

SshChannel::~SshChannel() { close(); }

std::optional<ChannelEvent> SshChannel::try_next() { return next_impl(std::nullopt, false); }

std::optional<ChannelEvent> SshChannel::next(std::optional<Deadline> deadline) { return next_impl(deadline, true); }

// An empty or closed handle answers nothing at once, even with `wait` set. The local `link` keeps
// core and connection alive through a blocking pop while another thread closes the handle.
std::optional<ChannelEvent> SshChannel::next_impl(std::optional<Deadline> deadline, bool wait) {
  auto link = this->link();
  if (!link) return std::nullopt;
  bool made_room = false;
  auto ev = link->core->pop(deadline, wait, made_room);
  // Room again: the actor takes what libssh still holds for this channel.
  if (made_room && link->connection) link->connection->core_->wake();
  return ev;
}

// Gives -1 on an empty or closed handle. The number is only borrowed from the core, so stop
// polling it before the channel goes away.
int SshChannel::readable_fd() const {
  auto link = this->link();
  return link ? link->core->read_efd.get() : -1;
}

void SshChannel::set_notifier(std::function<void()> notifier) {
  auto link = this->link();
  if (!link) return;
  detail::ChannelCore& core = *link->core;
  bool call = false;
  {
    std::lock_guard lock(core.mutex);
    core.notifier = notifier;
    // Events queued before the notifier was installed have already had their turn to non-empty, so
    // they are announced by one call from here, on the installing thread rather than the actor.
    call = !core.queue.empty();
  }
  // Called after the lock is released, so the notifier may use members that take the same mutex,
  // such as try_write.
  if (call && notifier) notifier();
}

void SshChannel::lend_reader(const DirectReader* reader) {
  auto link = this->link();
  if (!link) return;
  // The atomic store alone would not wait for anything; the mutex is what lets a nullptr loan end
  // only after a call in progress, so the caller may then destroy the reader.
  std::lock_guard loan(link->core->reader_mutex);
  link->core->direct_reader.store(reader, std::memory_order_release);
}

// Queues the bytes in pieces as room appears. With 200 KiB of the 256 KiB queue in use, a 100 KiB
// write queues 56 KiB, waits, then queues the other 44 KiB as the actor frees room. The lock is
// dropped between pieces, so another writer's bytes can land between them. After a timeout or a
// close part way, earlier pieces stay queued and the error does not say how many.
utils::Result<void> SshChannel::write(std::string_view bytes, std::optional<Deadline> deadline) {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  detail::ChannelCore& core = *link->core;
  while (!bytes.empty()) {
    std::unique_lock lock(core.mutex);
    // Closing counts as ready so that a writer does not wait for room on a dead channel; hence the
    // state check after the wait.
    auto ready = [&] {
      return core.in_state(ChannelState::Closing, ChannelState::Closed) || core.out_bytes < core.out_capacity;
    };
    if (deadline) {
      if (!core.writable_cv.wait_until(lock, *deadline, ready)) return utils::fail("timed out");
    } else {
      core.writable_cv.wait(lock, ready);
    }
    if (core.in_state(ChannelState::Closing, ChannelState::Closed)) return utils::fail(std::string(kNotRunningText));
    // `ready` held under this same lock and the channel is open, so room is at least 1 and every
    // pass makes progress.
    std::size_t room = core.out_capacity - core.out_bytes;
    std::size_t take = std::min(room, bytes.size());
    core.out.push_back({std::string(bytes.substr(0, take)), 0, false});
    core.out_bytes += take;
    core.sync_write_fd_locked();
    bytes.remove_prefix(take);
    lock.unlock();
    link->connection->core_->wake();
  }
  return {};
}

utils::Result<std::size_t> SshChannel::try_write(std::string_view bytes) {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  detail::ChannelCore& core = *link->core;
  std::size_t take = 0;
  {
    std::lock_guard lock(core.mutex);
    if (core.in_state(ChannelState::Closing, ChannelState::Closed)) return utils::fail(std::string(kNotRunningText));
    // The min keeps the unsigned subtraction from wrapping if the queue ever exceeds its capacity.
    // With 262,000 of 262,144 bytes queued, room is 144: a 1,000-byte paste has 144 taken and the
    // caller keeps 856.
    std::size_t room = core.out_capacity - std::min(core.out_capacity, core.out_bytes);
    take = std::min(room, bytes.size());
    if (take > 0) {
      core.out.push_back({std::string(bytes.substr(0, take)), 0, false});
      core.out_bytes += take;
    }
    // Done even when nothing was taken, so the descriptor matches the queue before the caller
    // waits on it.
    core.sync_write_fd_locked();
  }
  if (take > 0) link->connection->core_->wake();
  // Zero is a success meaning "full": wait on writable_fd() and offer the rest again.
  return take;
}

int SshChannel::writable_fd() const {
  auto link = this->link();
  return link ? link->core->write_efd.get() : -1;
}

utils::Result<void> SshChannel::send_eof() {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  detail::ChannelCore& core = *link->core;
  {
    std::lock_guard lock(core.mutex);
    if (core.in_state(ChannelState::Closing, ChannelState::Closed)) return utils::fail(std::string(kNotRunningText));
    // An empty piece with the end-of-file flag set keeps its place behind queued data. It adds
    // nothing to out_bytes and ignores the capacity, so this call never waits for room.
    core.out.push_back({std::string(), 0, true});
  }
  link->connection->core_->wake();
  return {};
}

namespace {

// Runs one channel request (SSH_AGAIN while pending) on the actor and waits for the answer.
utils::Result<void> channel_request(SshConnection& conn, const std::shared_ptr<detail::ChannelCore>& ch,
                                    std::optional<Deadline> deadline, std::function<int(ssh_channel)> request) {
  // The step may run on many actor turns, so it owns copies of the core and the request. The loop
  // tries it before looking at the deadline, so a deadline already past still allows one attempt.
  auto future = conn.post_until(
      [ch, request](ssh_session session) -> std::optional<utils::Result<bool>> {
        // Checked on every attempt, because the channel can be closed and released between two
        // turns.
        if (!ch->channel || ch->in_state(ChannelState::Closing, ChannelState::Closed))
          return utils::Result<bool>(utils::fail(std::string(kNotRunningText)));
        int rc = request(ch->channel);
        if (rc == SSH_AGAIN) return std::nullopt;
        if (rc != SSH_OK) return utils::Result<bool>(utils::fail(session_error(session)));
        return utils::Result<bool>(true);
      },
      deadline);
  // Blocks until the actor settles the promise; on the actor's own thread it would wait for
  // itself.
  auto r = future.get();
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

utils::Result<void> SshChannel::request_exec(std::string_view command, std::optional<Deadline> deadline) {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  // Copied into a string because libssh needs a terminated C string and the step outlives this
  // expression.
  return channel_request(*link->connection, link->core, deadline, [cmd = std::string(command)](ssh_channel ch) {
    return ssh_channel_request_exec(ch, cmd.c_str());
  });
}

utils::Result<void> SshChannel::request_pty(std::string_view term, int cols, int rows, std::optional<Deadline> deadline) {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  return channel_request(*link->connection, link->core, deadline, [t = std::string(term), cols, rows](ssh_channel ch) {
    return ssh_channel_request_pty_size(ch, t.c_str(), cols, rows);
  });
}

// Takes no deadline: a window change has no reply in the SSH protocol, so there is no server
// answer to wait for.
utils::Result<void> SshChannel::change_pty_size(int cols, int rows) {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  return channel_request(*link->connection, link->core, std::nullopt,
                         [cols, rows](ssh_channel ch) { return ssh_channel_change_pty_size(ch, cols, rows); });
}

utils::Result<void> SshChannel::request_shell(std::optional<Deadline> deadline) {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  return channel_request(*link->connection, link->core, deadline, [](ssh_channel ch) { return ssh_channel_request_shell(ch); });
}

utils::Result<void> SshChannel::request_x11(std::string cookie_hex, int screen_number, bool single_connection,
                                            std::optional<Deadline> deadline) {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  // Must precede the request, since the server may open an x11 channel as soon as it accepts, and
  // precede the move of the cookie below. The cookie stays recorded if the request is refused.
  link->connection->add_x11_cookie(cookie_hex);
  return channel_request(*link->connection, link->core, deadline,
                         [cookie = std::move(cookie_hex), screen_number, single_connection](ssh_channel ch) {
                           return ssh_channel_request_x11(ch, single_connection ? 1 : 0, "MIT-MAGIC-COOKIE-1",
                                                          cookie.c_str(), screen_number);
                         });
}

utils::Result<void> SshChannel::request_subsystem(std::string_view name, std::optional<Deadline> deadline) {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  return channel_request(*link->connection, link->core, deadline, [n = std::string(name)](ssh_channel ch) {
    return ssh_channel_request_subsystem(ch, n.c_str());
  });
}

utils::Result<void> SshChannel::send_subsystem_request(std::string_view name) {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  auto ch = link->core;
  // Uses post, not post_until, so the request is called exactly once and never retried for its
  // reply.
  auto future = link->connection->post([ch, n = std::string(name)](ssh_session session) -> utils::Result<void> {
    if (!ch->channel || ch->in_state(ChannelState::Closing, ChannelState::Closed))
      return utils::fail(std::string(kNotRunningText));
    // In non-blocking mode the first call sends the request and answers SSH_AGAIN; the reply is
    // left to libssh and never examined.
    int rc = ssh_channel_request_subsystem(ch->channel, n.c_str());
    // SSH_AGAIN, the usual outcome here, counts as success.
    if (rc == SSH_ERROR) return utils::fail(session_error(session));
    return {};
  });
  auto r = future.get();
  // Two layers of result: the outer error means the closure never ran because the connection was
  // gone, the inner one is the closure's own.
  if (!r) return std::unexpected(r.error());
  return *r;
}

utils::Result<void> SshChannel::send_signal(std::string_view name) {
  auto link = this->link();
  if (!link) return utils::fail(std::string(kNotRunningText));
  auto ch = link->core;
  auto future = link->connection->post([ch, n = std::string(name)](ssh_session session) -> utils::Result<void> {
    if (!ch->channel || ch->in_state(ChannelState::Closing, ChannelState::Closed))
      return utils::fail(std::string(kNotRunningText));
    // No reply is asked for, so the request is sent at once and nothing is left pending.
    if (ssh_channel_request_send_signal(ch->channel, n.c_str()) == SSH_ERROR) return utils::fail(session_error(session));
    return {};
  });
  auto r = future.get();
  if (!r) return std::unexpected(r.error());
  return *r;
}

void SshChannel::close() {
  // The exchange hands the link to one caller only, so repeated or simultaneous closes do the work
  // once.
  auto link = take_link();
  if (!link) return;
  {
    // A reader lent through this handle is never called again once it is closed.
    std::lock_guard loan(link->core->reader_mutex);
    link->core->direct_reader.store(nullptr, std::memory_order_release);
  }
  // Only marks the channel; the actor releases the ssh_channel when its loop sees Closing. The
  // mark comes before the wake, or the actor could look too early and go back to sleep.
  link->core->advance(ChannelState::Closing);
  if (link->connection) link->connection->core_->wake();
}

bool SshChannel::is_closed() const {
  auto link = this->link();
  return !link || link->core->in_state(ChannelState::Closing, ChannelState::Closed);
}

// The returned pointer shares ownership and keeps the connection alive; it is null once this
// handle is closed.
std::shared_ptr<SshConnection> SshChannel::connection() const {
  auto link = this->link();
  return link ? link->connection : nullptr;
}

}  // namespace core::ssh

