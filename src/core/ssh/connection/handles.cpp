// The public connection handle: work posted to the actor, channels opened, forwards registered.
#include <fmt/format.h>

#include <atomic>

#include "core/ssh/connection/internal.hpp"
#include "utils/runtime.hpp"

namespace core::ssh {

using detail::session_error;

SshConnection::SshConnection(Private, std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}

// Blocks until the actor has ended, because join() follows request_stop(). Dropping the last
// reference to a connection can therefore take time.
SshConnection::~SshConnection() {
  core_->request_stop();
  core_->join();
}

// Only queues and returns, so anything `task` captures must outlive this call. start_pump shows
// the pattern: shared ownership in the captures, and an `on_fail` that closes the channel and
// reports the reason.
void SshConnection::post_task(std::function<void(ssh_session)> task, std::function<void(std::string_view)> on_fail) {
  core_->enqueue_task({std::move(task), std::move(on_fail)});
}

// `step` returns true once it has finished, whether it succeeded or not, and false to be called
// again. A step must therefore keep its progress outside the call, as begin_open does in its
// State.
void SshConnection::post_retry(std::function<bool(ssh_session)> step, std::function<void(std::string_view)> on_fail,
                               std::optional<Deadline> deadline) {
  core_->enqueue_retry({std::move(step), std::move(on_fail), deadline});
}

bool SshConnection::is_closed() const { return !core_->takes_work(); }

// Returns a copy made under the mutex, so the caller's text cannot change once the lock is
// released.
std::string SshConnection::closed_reason() const {
  std::lock_guard lock(core_->mutex);
  return core_->closed_reason;
}

// The reference points into the core, so it must not be kept longer than the core lives.
const ConnectionSettings& SshConnection::settings() const { return core_->settings; }

// Lets a caller check before using a blocking call. open_session_channel, listen_forward and the
// like wait for an answer the actor produces, so on the actor's own thread they would wait for
// themselves.
bool SshConnection::on_actor_thread() const { return std::this_thread::get_id() == core_->actor_id; }

namespace {

std::atomic<std::chrono::milliseconds::rep> open_limit_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kChannelOpenLimit).count()};

// The retry's own text when its deadline passed.
constexpr std::string_view kRetryTimedOut = "timed out";

// Opens a channel with `open_step` (SSH_AGAIN while pending) and hands the handle, or libssh's
// text, to `done`. `done` runs on the actor, or on the caller's thread when the connection is
// already gone: it must not block. The open waits at most channel_open_limit(), or until the
// caller's deadline when that comes first; `what` names the channel in the limit's text.
void begin_open(SshConnection& conn, const std::shared_ptr<detail::ConnectionCore>& core, ChannelOptions options,
                std::optional<Deadline> deadline, std::string what, std::function<int(ssh_channel)> open_step,
                std::function<void(utils::Result<SshChannel>)> done) {
  // Shared by the repeated step and by `fail`. The channel is kept here between tries, so a retry
  // continues the open it began instead of creating a second channel.
  struct State {
    std::shared_ptr<detail::ChannelCore> channel;
    std::function<void(utils::Result<SshChannel>)> done;
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  // Weak, so that a pending open does not keep the connection alive and hold off its destructor.
  std::weak_ptr<SshConnection> owner = conn.weak_from_this();
  const auto limit = channel_open_limit();
  const Deadline own = Clock::now() + limit;
  // The earlier deadline wins, and a tie goes to the limit. With a limit of 10 s and a caller's
  // deadline 4 s away this is false, the retry runs for 4 s and the plain reason is reported; with
  // a deadline 60 s away, or none, it is true and the text names the channel and the 10 s.
  const bool own_first = !deadline || own <= *deadline;
  // Reached when the retry is given up from outside the step. The channel is absent if that
  // happens before the first step ran; otherwise it moves to Closing, and wake() makes the actor
  // notice, since this may run on another thread.
  auto fail = [state, core, own_first, limit, what = std::move(what)](std::string_view reason) {
    if (state->channel) {
      state->channel->advance(detail::ChannelCore::State::Closing);
      core->wake();
    }
    // The reason is matched by its exact text, so a different failure, such as a lost connection,
    // keeps its own words even while the limit was the nearer deadline.
    const bool ours = own_first && reason == kRetryTimedOut;
    state->done(utils::fail(ours ? channel_open_timeout_text(what, limit) : std::string(reason)));
  };
  core->enqueue_retry({
      [state, core, options, open_step, owner](ssh_session session) {
        if (!state->channel) {
          ssh_channel raw = ssh_channel_new(session);
          if (!raw) {
            state->done(utils::fail(session_error(session)));
            return true;
          }
          // Only channels that ask for it read in large-window mode: it gives up the arrival order
          // between standard output and standard error, which exec needs.
          std::uint32_t window = options.window;
          // The comparison is strict: 1280000 gives 0 and ordinary queueing, 1280001 is passed on
          // and turns on read mode, in which adopt_channel also lifts the byte bound of the queue.
          state->channel = core->adopt_channel(raw, options.queue_capacity, window > 1280000 ? window : 0);
        }
        int rc = open_step(state->channel->channel);
        if (rc == SSH_AGAIN) return false;
        // Taken only after the answer arrived. The server may have accepted the channel while the
        // last owner let go of the connection; the open then fails with the disconnected text, as
        // libssh has no error to tell.
        auto self = owner.lock();
        if (rc != SSH_OK || !self) {
          std::string text = rc != SSH_OK ? session_error(session) : std::string(kDisconnectedText);
          state->channel->advance(detail::ChannelCore::State::Closing);
          state->done(utils::fail(text));
          return true;
        }
        // Must come before the handle is given out: it moves the channel to Open, and
        // release_channel sends a close only for a confirmed channel.
        state->channel->confirm();
        if (state->channel->window_target) {
          // Ask once for the whole window so the server may send that much at once.
          core->drain_channel(*state->channel);
        }
        state->done(detail::ConnectionCore::make_handle(state->channel, std::move(self)));
        return true;
      },
      fail, own_first ? own : *deadline});
}

// The blocking form: the caller waits for the server's answer.
utils::Result<SshChannel> open_channel(SshConnection& conn, const std::shared_ptr<detail::ConnectionCore>& core,
                                       ChannelOptions options, std::optional<Deadline> deadline, std::string what,
                                       std::function<int(ssh_channel)> open_step) {
  // std::function needs a copyable callable and a promise can only be moved, hence the shared_ptr.
  auto promise = std::make_shared<std::promise<utils::Result<SshChannel>>>();
  auto future = promise->get_future();
  begin_open(conn, core, options, deadline, std::move(what), std::move(open_step),
             [promise](utils::Result<SshChannel> r) { promise->set_value(std::move(r)); });
  // There is no timeout on this wait. It relies on begin_open calling `done` on each way out, with
  // the retry's deadline as the last resort, so a path added there without `done` would hang the
  // caller.
  return future.get();
}

std::function<int(ssh_channel)> direct_tcpip_step(std::string host, std::uint16_t port, Originator originator) {
  // The closure owns both strings because the step is called repeatedly, after the caller's
  // arguments are gone, and the c_str() pointers must be valid each time.
  return [host = std::move(host), port, originator = std::move(originator)](ssh_channel ch) {
    return ssh_channel_open_forward(ch, host.c_str(), port, originator.address.c_str(), originator.port);
  };
}

std::string direct_tcpip_name(std::string_view host, std::uint16_t port) {
  return fmt::format("direct-tcpip channel to {}:{}", host, port);
}

}  // namespace

std::chrono::milliseconds channel_open_limit() { return std::chrono::milliseconds(open_limit_ms.load()); }

// begin_open reads the limit once, so a change affects only opens that start afterwards.
void set_channel_open_limit_for_tests(std::chrono::milliseconds limit) { open_limit_ms.store(limit.count()); }

std::string channel_open_timeout_text(std::string_view what, std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // Whole seconds are shown as seconds: 10000 gives "10 s", while 1500 stays "1500 ms" instead of
  // being cut to 1 s.
  if (ms % 1000 == 0) return fmt::format("{} open timed out after {} s", what, ms / 1000);
  return fmt::format("{} open timed out after {} ms", what, ms);
}

utils::Result<SshChannel> SshConnection::open_session_channel(ChannelOptions options, std::optional<Deadline> deadline) {
  return open_channel(*this, core_, options, deadline, "session channel",
                      [](ssh_channel ch) { return ssh_channel_open_session(ch); });
}

utils::Result<SshChannel> SshConnection::open_direct_tcpip(std::string host, std::uint16_t port,
                                                           ChannelOptions options, std::optional<Deadline> deadline,
                                                           Originator originator) {
  // Built first, because `host` is moved into the step below.
  std::string what = direct_tcpip_name(host, port);
  return open_channel(*this, core_, options, deadline, std::move(what),
                      direct_tcpip_step(std::move(host), port, std::move(originator)));
}

void SshConnection::open_direct_tcpip_async(std::string host, std::uint16_t port, Originator originator,
                                            std::function<void(utils::Result<SshChannel>)> handler,
                                            ChannelOptions options) {
  // The handler may block or open more channels, so it never runs on the actor.
  auto shared = std::make_shared<std::function<void(utils::Result<SshChannel>)>>(std::move(handler));
  std::string what = direct_tcpip_name(host, port);
  // Without a caller's deadline, only channel_open_limit() bounds this open.
  begin_open(*this, core_, options, std::nullopt, std::move(what),
             direct_tcpip_step(std::move(host), port, std::move(originator)),
             [shared](utils::Result<SshChannel> r) {
               // Shared so that the posted closure can be copied without copying the channel
               // handle inside the result.
               auto result = std::make_shared<utils::Result<SshChannel>>(std::move(r));
               utils::runtime::post([shared, result] { (*shared)(std::move(*result)); });
             });
}

void SshConnection::start_pump(SshChannel channel, proxy::UniqueFd fd, std::string to_fd_first, PumpOptions options) {
  auto link = channel.take_link();  // the pump owns the channel from here on
  // No link means the handle has no channel to give. `on_end` then runs on the caller's thread,
  // before this function returns.
  if (!link) {
    if (options.on_end) options.on_end(std::string(kNotRunningText));
    return;
  }
  auto ch = link->core;
  auto shared_fd = std::make_shared<proxy::UniqueFd>(std::move(fd));
  auto core = core_;
  post_task(
      [core, ch, shared_fd, to_fd_first = std::move(to_fd_first), options](ssh_session) mutable {
        // The actor may have released the channel between the post and this moment;
        // release_channel leaves a null pointer behind.
        if (!ch->channel) {
          if (options.on_end) options.on_end(std::string(kNotRunningText));
          return;
        }
        core->attach_pump(ch, std::move(*shared_fd), std::move(to_fd_first), options);
      },
      [ch, on_end = options.on_end](std::string_view reason) {
        // The handle's link is already taken, so nobody else would close the channel if the task
        // never runs.
        ch->advance(detail::ChannelCore::State::Closing);
        if (on_end) on_end(std::string(reason));
      });
}

// Changes only the local list and asks nothing of the server; listen_forward does that. Duplicates
// are not filtered.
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
  // Blocks until the actor has run the operation, so this must not be called on the actor's
  // thread.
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
  // Both operations share one result type; a cancel has no use for the number and passes on only
  // the error.
  if (!r) return std::unexpected(r.error());
  return {};
}

void SshConnection::add_x11_cookie(std::string cookie_hex) {
  std::lock_guard lock(core_->mutex);
  // Adding a cookie again leaves one entry. The comparison is exact, so "ab12" and "AB12" count as
  // two.
  if (std::find(core_->cookies.begin(), core_->cookies.end(), cookie_hex) == core_->cookies.end())
    core_->cookies.push_back(std::move(cookie_hex));
}

std::vector<std::string> SshConnection::x11_cookies() const {
  std::lock_guard lock(core_->mutex);
  return core_->cookies;
}

void SshConnection::disconnect(std::string_view description) {
  {
    // The message is stored before the stop is requested, so the actor can find it when it winds
    // down. The lock ends with this block: join() under it would deadlock with an actor that still
    // needs the mutex.
    std::lock_guard lock(core_->mutex);
    core_->disconnect_message = std::string(description);
  }
  core_->request_stop();
  core_->join();
}

}  // namespace core::ssh

