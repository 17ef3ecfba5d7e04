#pragma once
// Inside of the connection actor: what connect.cpp needs to start one, and what the channel
// handles share with the actor. Not for other callers; they use connection.hpp.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ssh/connection.hpp"

namespace core::ssh::detail {

// ssh_init() once per process, and libssh's log callback and level on the calling thread: libssh
// keeps both per thread, so every thread that drives a session calls this first.
void init_libssh_on_this_thread();

// Owns an ssh_session until it is handed to an actor.
struct SessionDeleter {
  void operator()(ssh_session s) const noexcept {
    if (s) ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionDeleter>;

struct Pump;
struct Relay;

struct ChannelCore {
  // One way only: Opening (the open is on its way to the server), Open (accepted: data moves),
  // Closing (ended on this side: no more writes; the actor releases it on its next pass), Closed
  // (released, or the connection ended: pending writes are dropped and the final event follows).
  // Written under `mutex` by advance(); read anywhere. What the server did is kept apart, in the
  // actor's `confirmed` and `remote_closed`: a server Close ends the event queue while the
  // channel stays Open here until its holder closes it, which must still reach the actor.
  enum class State : std::uint8_t { Opening, Open, Closing, Closed };
  std::atomic<State> state{State::Opening};

  // ---- shared with the handle (guarded by mutex)
  std::mutex mutex;
  std::condition_variable readable_cv;
  std::condition_variable writable_cv;
  std::deque<ChannelEvent> queue;
  std::size_t capacity = 100;
  // The data bytes in `queue`, and how many may wait there. A reader that stops taking (a terminal
  // whose page has used its credit) then holds back at most this much here; the rest stays in
  // libssh, whose window stays shut, so the server holds the flood. A channel in read mode has no
  // byte bound: one of its reads can be a whole large window.
  std::size_t queued_bytes = 0;
  std::size_t byte_capacity = 256 * 1024;
  bool queue_ended = false;  // Close or ConnectionClosed is queued: nothing more is queued
  bool read_fd_set = false;
  bool write_fd_set = false;
  std::function<void()> notifier;
  // A reader lent by the handle's holder while it sleeps (see SshChannel::lend_reader). Set under
  // `reader_mutex`, which a call holds for as long as it runs, so ending the loan waits for that
  // call; the atomic lets a channel with no reader lent pass without taking the lock.
  std::mutex reader_mutex;
  std::atomic<const SshChannel::DirectReader*> direct_reader{nullptr};
  struct Outgoing {
    std::string bytes;
    std::size_t offset = 0;
    bool eof = false;
  };
  std::deque<Outgoing> out;
  std::size_t out_bytes = 0;
  std::size_t out_capacity = 256 * 1024;
  proxy::UniqueFd read_efd;
  proxy::UniqueFd write_efd;

  // ---- actor only
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  bool callbacks_set = false;
  std::uint32_t window_target = 0;  // read mode: the actor reads, the callback never consumes
  struct Backlog {
    enum class Kind { Data, Control } kind = Kind::Data;
    int stream = 0;
    std::size_t count = 0;
    ChannelEvent event;
  };
  std::deque<Backlog> backlog;
  std::size_t leftover[2] = {0, 0};
  bool read_pending[2] = {false, false};  // read mode: libssh holds data for this stream
  std::size_t read_since_grow = 0;
  bool confirmed = false;      // the server accepted the open: it holds the channel until closed
  bool remote_closed = false;  // the server sent its Close
  std::unique_ptr<Pump> pump;

  ChannelCore();
  ~ChannelCore();

  // Moves to `to` when it lies ahead of the current state; a move backwards, or to where it is,
  // is refused (false). From Closing on, the write eventfd is set so a waiting poller looks again,
  // and at Closed pending writes are dropped, under the lock; writers blocked for room are woken
  // after it. Whoever moves a channel to Closing off the actor wakes the actor.
  bool advance(State to);
  template <class... States>
  bool in_state(States... states) const {
    const State now = state.load();
    return ((now == states) || ...);
  }
  // Actor: the server accepted the open.
  void confirm();

  // Queue access (any thread).
  void push(ChannelEvent event, bool bypass_capacity);
  bool has_room();
  // Actor: hands standard output to the lent reader when nothing is queued ahead of it (an empty
  // queue also has room).
  bool take_directly(std::string_view data);
  bool full_locked() const { return queue.size() >= capacity || queued_bytes >= byte_capacity; }
  void end_with(ChannelEvent event);  // Closed, then the final event
  // `made_room`: the queue was full before this pop, so the actor has held data back.
  std::optional<ChannelEvent> pop(std::optional<Deadline> deadline, bool wait, bool& made_room);
  void sync_write_fd_locked();
};

struct ConnectionCore : std::enable_shared_from_this<ConnectionCore> {
  ConnectionSettings settings;
  SessionPtr session_owner;
  ssh_session session = nullptr;
  std::shared_ptr<void> transport_hold;  // a jump hop or a pump the session's stream depends on
  std::weak_ptr<SshConnection> self;

  std::thread thread;
  std::thread::id actor_id;
  // Held while `thread` is joined or detached: a disconnect and the handle's destructor may both
  // end the connection at once, and a second join of one thread throws.
  std::mutex join_mutex;
  proxy::UniqueFd wake_fd;

  // One way only: Starting (the actor runs the handshake and authentication), Running (the loop
  // serves work), Stopping (the handle asked it to end), Closed (no work is taken any more;
  // closed_reason says why when known), Ended (the actor has torn everything down). Written
  // under `mutex` by advance(); read anywhere.
  enum class State : std::uint8_t { Starting, Running, Stopping, Closed, Ended };
  std::atomic<State> state{State::Starting};

  mutable std::mutex mutex;  // tasks, state changes, closed_reason, forwards, cookies
  struct Task {
    std::function<void(ssh_session)> run;
    std::function<void(std::string_view)> fail;
  };
  std::deque<Task> tasks;
  struct Retry {
    std::function<bool(ssh_session)> step;
    std::function<void(std::string_view)> fail;
    std::optional<Deadline> deadline;
  };
  std::deque<Retry> incoming_retries;
  std::string closed_reason;
  std::string disconnect_message = "Bey bey";  // the description of our disconnect message
  std::vector<RemoteForward> forwards;
  std::vector<std::string> cookies;

  // Global requests: one in flight at a time, shared by keepalives and forward requests.
  struct GlobalOp {
    bool listen = true;
    std::string address;
    int port = 0;
    std::optional<Deadline> deadline;
    std::function<void(utils::Result<int>)> done;
  };
  std::deque<GlobalOp> incoming_global;

  // ---- actor only
  ssh_event event = nullptr;
  std::unique_ptr<Relay> relay;
  ssh_callbacks_struct session_callbacks{};
  ssh_counter_struct socket_counter{};
  ssh_counter_struct raw_counter{};
  std::vector<std::shared_ptr<ChannelCore>> channels;
  // What a window-growing read lands in before it is copied out at its real length.
  std::unique_ptr<char[]> scratch;
  std::size_t scratch_size = 0;
  std::vector<Retry> retries;
  std::deque<GlobalOp> global_queue;
  enum class GlobalState { Idle, KeepalivePending, OpPending } global_state = GlobalState::Idle;
  std::optional<GlobalOp> global_in_flight;
  Deadline next_keepalive{};
  std::uint64_t keepalive_seen_bytes = 0;
  unsigned keepalive_missed = 0;

  ~ConnectionCore();

  static SshChannel make_handle(std::shared_ptr<ChannelCore> channel, std::shared_ptr<SshConnection> owner) {
    return SshChannel(std::move(channel), std::move(owner));
  }

  // Starts the actor thread: `setup` (handshake, host key, authentication) runs there, blocking,
  // before the loop. The result arrives once setup finished.
  static utils::Result<std::shared_ptr<SshConnection>> start(
      SessionPtr session, ConnectionSettings settings, std::shared_ptr<void> transport_hold,
      std::function<utils::Result<void>(ssh_session)> setup);

  // Moves to `to` when it lies ahead of the current state; a move backwards, or to where it is,
  // is refused (false). A close fills closed_reason when that is still empty. The state changes
  // under the lock; what follows (waking the actor to stop) happens outside it.
  bool advance(State to, std::string_view reason = {});
  // The same with `mutex` already held, for a caller that must change more under that one lock.
  bool advance_locked(State to, std::string_view reason = {});
  template <class... States>
  bool in_state(States... states) const {
    const State now = state.load();
    return ((now == states) || ...);
  }
  bool takes_work() const { return !in_state(State::Closed, State::Ended); }

  void wake();
  void enqueue_task(Task task);
  void enqueue_retry(Retry retry);
  void enqueue_global(GlobalOp op);
  void request_stop();
  void join();

  // Actor side.
  void run(std::function<utils::Result<void>(ssh_session)> setup,
           std::shared_ptr<std::promise<utils::Result<void>>> started);
  void loop();
  void teardown(std::string reason);
  std::shared_ptr<ChannelCore> adopt_channel(ssh_channel channel, std::size_t capacity, std::uint32_t window);
  void release_channel(ChannelCore& ch);
  char* read_scratch(std::size_t size);
  void drain_channel(ChannelCore& ch);
  void flush_channel(ChannelCore& ch);
  void grow_window(ChannelCore& ch);
  void run_global_gate(Clock::time_point now);
  void run_keepalive(Clock::time_point now);
  int next_timeout_ms(Clock::time_point now) const;
  void attach_pump(const std::shared_ptr<ChannelCore>& ch, proxy::UniqueFd fd, std::string to_fd_first,
                   PumpOptions options);
  void service_pump(ChannelCore& ch);
  void update_pump_events(ChannelCore& ch);
  void on_forwarded_tcpip(ssh_message message);
  ssh_channel on_x11_open(const char* originator, int port);
};

}  // namespace core::ssh::detail
