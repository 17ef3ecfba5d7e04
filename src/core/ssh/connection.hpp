#pragma once
// One SSH connection, run by one thread of its own (the actor).
//
// libssh sessions are not thread-safe, so exactly one thread owns the `ssh_session`, every
// `ssh_channel` and the `ssh_event` of a connection. It sleeps in `ssh_event_dopoll` until the next
// timer or until work is posted (an eventfd wakes it), so an idle connection costs no CPU. Everyone
// else talks to it through this header:
//
//   auto channel = conn->open_session_channel();            // blocks the caller, never the actor
//   if (!channel) return std::unexpected(channel.error());
//   if (auto r = channel->request_exec("uname -a"); !r) ...
//   while (auto ev = channel->next(deadline)) {              // bounded queue, arrival order
//     if (ev->kind == ChannelEvent::Kind::Data) out += ev->data;
//     if (ev->is_end()) break;                               // Close or ConnectionClosed
//   }
//
// Reading: every channel has a bounded queue of events (data in arrival order across standard
// output and standard error, end of file, exit status, exit signal, close). While the queue is
// full the actor stops taking that channel's data, which keeps its window shut: a transfer that is
// not read never starves a keystroke on another channel. `readable_fd()` is readable while the
// queue holds events (or call `set_notifier`), so a worker can wait on it next to other fds.
//
// Writing: each channel has a bounded outgoing queue (256 KiB) that the actor empties as the
// server's window allows. `write` blocks until every byte is queued (exec and SFTP may block);
// `try_write` takes what fits and returns at once (terminal input, so a large paste never stops
// output from draining); `writable_fd()` is readable while `try_write` can take bytes again.
// Writing to a closed channel fails with "Channel send error".
//
// Opening: `open_session_channel` / `open_direct_tcpip` block the caller until the server
// answers; a refusal carries libssh's text "Channel opening failure: channel N error (CODE) …"
// where CODE is the server's reason (1 administratively prohibited, 2 connect failed, 3 unknown
// type, 4 resource shortage). Every open ends: one the server never answers fails after
// channel_open_limit() with channel_open_timeout_text (a caller's earlier deadline ends it first,
// with "timed out"). A channel with `ChannelOptions::window` above 1,280,000 bytes keeps that
// receive window open (the file-transfer profile's 2 MiB).
//
// Server-opened channels: "forwarded-tcpip" goes to this connection's remote-forward table (no
// match: refused and logged; a target that cannot be reached: that channel alone is closed);
// "x11" goes to the process's X11 handler (set_x11_channel_handler).
//
// When the session ends (server gone, keepalive failure, disconnect) the connection becomes
// closed, every channel queue receives a ConnectionClosed event, and every pending call fails
// ("Disconnected"); calls made afterwards fail with "Channel send error". Nobody waits forever.
//
// Threading: all members may be called from any thread except the actor's own (posted closures
// run there and must not call back into blocking members of the same connection).
#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/proxy/unique_fd.hpp"
#include "utils/error.hpp"

namespace core::ssh {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// How long any channel open may wait for the server's answer: a server that logged us in but
// never answers would otherwise hold a tab at "connecting", or a pool thread, for good.
inline constexpr std::chrono::seconds kChannelOpenLimit{30};
std::chrono::milliseconds channel_open_limit();
// Tests shorten the limit to reach what lies past it; the application never changes it.
void set_channel_open_limit_for_tests(std::chrono::milliseconds limit);
// "session channel open timed out after 30 s", "direct-tcpip channel to HOST:PORT open timed out
// after 30 s" (`what` names the channel; a limit that is no whole second is given in ms).
std::string channel_open_timeout_text(std::string_view what, std::chrono::milliseconds limit);

// The texts of a connection that is gone.
inline constexpr std::string_view kNotRunningText = "Channel send error";  // before the call
inline constexpr std::string_view kDisconnectedText = "Disconnected";      // while it waited

struct ChannelEvent {
  enum class Kind {
    Data,              // `data` holds the bytes, `is_stderr` says which stream
    Eof,               // the server will send no more data
    ExitStatus,        // `exit_status`
    ExitSignal,        // `data` holds the signal name (without "SIG")
    Close,             // the channel is closed; nothing follows
    ConnectionClosed,  // the whole connection ended; `data` holds the reason; nothing follows
  };
  Kind kind = Kind::Data;
  std::string data;
  bool is_stderr = false;
  int exit_status = 0;

  bool is_end() const { return kind == Kind::Close || kind == Kind::ConnectionClosed; }
};

struct ChannelOptions {
  // Capacity of the receive queue in events; 0 takes the connection's channel buffer (100 for the
  // terminal profile, 1024 or 512 for file transfer).
  std::size_t queue_capacity = 0;
  // Receive window to keep open; 0 leaves libssh's own (64,000 bytes at first, then topped up to
  // 1,280,000). SFTP channels pass `connection->settings().window` (the file-transfer profile's
  // 1 MiB or 2 MiB). Above 1,280,000 the channel's data is read in large pieces, standard output
  // before standard error, so exec channels leave this at 0.
  std::uint32_t window = 0;
};

// Settings of one connection, fixed when it is made (see connect.hpp).
struct ConnectionSettings {
  std::string host;  // the hop's own address and port, for log lines
  std::uint16_t port = 0;
  std::size_t channel_buffer = 100;
  std::uint32_t window = 0;  // the profile's SFTP window; 0: libssh's default
  std::optional<std::chrono::milliseconds> keepalive_interval;  // none or 0: no keepalive
  unsigned keepalive_max = 5;
};

namespace detail {
struct ChannelCore;
struct ConnectionCore;
}  // namespace detail

class SshConnection;

// A channel handle. Owning: dropping it closes the channel on the actor. Movable, not copyable.
class SshChannel {
 public:
  SshChannel() = default;
  SshChannel(SshChannel&&) noexcept;
  SshChannel& operator=(SshChannel&&) noexcept;
  ~SshChannel();

  explicit operator bool() const { return link() != nullptr; }

  // ---- reading
  std::optional<ChannelEvent> try_next();
  // Waits for the next event; nothing when the deadline passed first.
  std::optional<ChannelEvent> next(std::optional<Deadline> deadline = std::nullopt);
  // Readable while events are queued. Owned by the channel; never read or close it yourself.
  int readable_fd() const;
  // Called (from the actor thread, keep it short) whenever the queue turns non-empty.
  void set_notifier(std::function<void()> notifier);
  // Takes standard output on the actor thread while the reading thread sleeps: it is handed each
  // piece that arrives with nothing queued ahead of it, and answers whether it took it; what it
  // refuses is queued as usual. So a lone echo reaches its reader without a wake-up of the
  // reading thread. It must be short and must not call back into this channel.
  using DirectReader = std::function<bool(std::string_view)>;
  // Lends `reader` (nullptr ends the loan, after a call in progress has returned). The reader
  // must outlive its loan.
  void lend_reader(const DirectReader* reader);

  // ---- writing
  utils::Result<void> write(std::string_view bytes, std::optional<Deadline> deadline = std::nullopt);
  // Takes what fits the outgoing queue (possibly 0 bytes) and returns at once.
  utils::Result<std::size_t> try_write(std::string_view bytes);
  // Readable while `try_write` would take at least one byte, or the channel is closed.
  int writable_fd() const;
  // Sends end of file after everything queued before it.
  utils::Result<void> send_eof();

  // ---- requests; each waits for the server's answer (or the deadline)
  utils::Result<void> request_exec(std::string_view command, std::optional<Deadline> deadline = std::nullopt);
  utils::Result<void> request_pty(std::string_view term, int cols, int rows,
                                  std::optional<Deadline> deadline = std::nullopt);
  utils::Result<void> change_pty_size(int cols, int rows);
  utils::Result<void> request_shell(std::optional<Deadline> deadline = std::nullopt);
  // Records the cookie on the connection first (its x11 channels accept any cookie requested on
  // it), then asks for "MIT-MAGIC-COOKIE-1" forwarding with that cookie (32 hex characters).
  utils::Result<void> request_x11(std::string cookie_hex, int screen_number = 0, bool single_connection = false,
                                  std::optional<Deadline> deadline = std::nullopt);
  // Sends a "subsystem" request and returns as soon as it is handed to the connection; the
  // server's reply is never examined.
  utils::Result<void> send_subsystem_request(std::string_view name);
  // The same, waiting for the server's answer: a refusal fails with libssh's text ("Channel
  // request subsystem failed").
  utils::Result<void> request_subsystem(std::string_view name, std::optional<Deadline> deadline = std::nullopt);

  // Asks the server to send signal `name` (without "SIG") to the channel's command, and returns
  // once the request is on its way; no answer is asked for. OpenSSH signals the command's whole
  // process group.
  utils::Result<void> send_signal(std::string_view name);

  // Closes the channel (asynchronously, on the actor). Idempotent.
  void close();
  // The server closed it, we closed it, or the connection ended.
  bool is_closed() const;

  std::shared_ptr<SshConnection> connection() const;

 private:
  friend class SshConnection;
  friend struct detail::ConnectionCore;
  SshChannel(std::shared_ptr<detail::ChannelCore> core, std::shared_ptr<SshConnection> connection);
  std::optional<ChannelEvent> next_impl(std::optional<Deadline> deadline, bool wait);

  struct Link {
    std::shared_ptr<detail::ChannelCore> core;
    std::shared_ptr<SshConnection> connection;
  };
  // One thread may close the handle while another reads or writes through it (a session ended from
  // a command while its reader drains on the runtime). Every call works on the link it loaded, so a
  // close that drops the handle's references never frees what a running call still uses.
  std::shared_ptr<const Link> link() const { return link_.load(std::memory_order_acquire); }
  std::shared_ptr<const Link> take_link() { return link_.exchange(nullptr, std::memory_order_acq_rel); }
  std::atomic<std::shared_ptr<const Link>> link_;
};

// What a `ChannelPump` copies: for forwarded copies 8192 bytes, for X server reads 4096.
struct PumpOptions {
  std::size_t buffer_size = 8192;
  // Written into the channel before anything read from the fd (bytes a client sent ahead of a
  // SOCKS reply).
  std::string to_channel_first = {};
  // Called once when the pump ends, on the actor (keep it short; post real work elsewhere): with
  // the first error's text, or nothing when both directions ended normally.
  std::function<void(std::optional<std::string>)> on_end = {};
};

// The originator of a "direct-tcpip" open: the client the channel carries, as the server logs it.
struct Originator {
  std::string address = "127.0.0.1";  // without brackets for IPv6
  std::uint16_t port = 0;
};

// Remote forwards of one connection: where a server-opened "forwarded-tcpip" channel goes.
struct RemoteForward {
  std::string host;  // as sent in the forward request
  std::uint16_t port = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
};

class SshConnection : public std::enable_shared_from_this<SshConnection> {
 public:
  struct Private {};  // construction goes through connect.hpp
  SshConnection(Private, std::shared_ptr<detail::ConnectionCore> core);
  ~SshConnection();  // disconnects ("Bey bey") and joins the actor
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // Runs `fn(ssh_session)` on the actor and hands its result back. The future holds an error when
  // the connection is gone before the closure ran. `fn` must not block.
  template <class F>
  auto post(F&& fn) -> std::future<utils::Result<std::invoke_result_t<F&, ssh_session>>>;

  // Runs `step(ssh_session)` on the actor on every wake until it returns a value: for libssh calls
  // that answer SSH_AGAIN in non-blocking mode. Fails with "timed out" at the deadline.
  template <class F>
  auto post_until(F&& step, std::optional<Deadline> deadline)
      -> std::future<typename std::invoke_result_t<F&, ssh_session>::value_type>;

  bool is_closed() const;
  // Why the connection ended; empty while it runs.
  std::string closed_reason() const;
  const ConnectionSettings& settings() const;

  // Opens a "session" channel. A refusal carries libssh's text ("Channel opening failure: channel
  // N error (CODE) …"); a connection that is gone gives the texts above.
  utils::Result<SshChannel> open_session_channel(ChannelOptions options = {},
                                                 std::optional<Deadline> deadline = std::nullopt);
  // Opens a "direct-tcpip" channel to host:port (originator 127.0.0.1:0 unless given).
  utils::Result<SshChannel> open_direct_tcpip(std::string host, std::uint16_t port, ChannelOptions options = {},
                                              std::optional<Deadline> deadline = std::nullopt,
                                              Originator originator = {});
  // The same without blocking anyone: `handler` gets the channel or libssh's text on the runtime's
  // pool (never on the actor). Many opens may be in flight on one connection.
  void open_direct_tcpip_async(std::string host, std::uint16_t port, Originator originator,
                               std::function<void(utils::Result<SshChannel>)> handler, ChannelOptions options = {});

  // Joins the channel to `fd` (a socketpair end or a TCP socket) on the actor until both
  // directions are done or either fails; `to_fd_first` is written to the fd before anything else
  // (for example bytes held back while an X11 setup was checked). Events still queued on the
  // channel are delivered to the fd before newer data. `options.on_end` learns how it ended.
  void start_pump(SshChannel channel, proxy::UniqueFd fd, std::string to_fd_first = {}, PumpOptions options = {});

  // Remote forwards of this connection only. `listen_forward` sends "tcpip-forward" and gives the
  // bound port; it shares the one-global-request-at-a-time gate with the keepalive.
  void add_remote_forward(RemoteForward forward);
  void remove_remote_forward(std::string_view host, std::uint16_t port);
  std::vector<RemoteForward> remote_forwards() const;
  utils::Result<int> listen_forward(std::string address, int port, std::optional<Deadline> deadline = std::nullopt);
  utils::Result<void> cancel_forward(std::string address, int port, std::optional<Deadline> deadline = std::nullopt);

  // Cookies of every X11 request made on this connection (hex text).
  void add_x11_cookie(std::string cookie_hex);
  std::vector<std::string> x11_cookies() const;

  // Sends the disconnect message (reason "by application", `description` as its text) and ends the
  // connection; waits for the actor to end (unless called on the actor). Idempotent; failures are
  // ignored. libssh always sends an empty language tag.
  void disconnect(std::string_view description = "Bey bey");

  // True on the actor's own thread, where blocking members must not be called.
  bool on_actor_thread() const;

 private:
  friend class SshChannel;
  friend struct detail::ConnectionCore;
  void post_task(std::function<void(ssh_session)> task, std::function<void(std::string_view)> on_fail);
  void post_retry(std::function<bool(ssh_session)> step, std::function<void(std::string_view)> on_fail,
                  std::optional<Deadline> deadline);
  std::shared_ptr<detail::ConnectionCore> core_;
};

// Receives every server-opened "x11" channel (after the log line), on the actor thread: it must not
// block. Set once, before connections are made; without a handler such channels are closed.
using X11ChannelHandler = std::function<void(SshChannel channel, std::shared_ptr<SshConnection> connection)>;
void set_x11_channel_handler(X11ChannelHandler handler);

// ---------------------------------------------------------------------------------------------
// Template members.

template <class F>
auto SshConnection::post(F&& fn) -> std::future<utils::Result<std::invoke_result_t<F&, ssh_session>>> {
  using R = std::invoke_result_t<F&, ssh_session>;
  auto promise = std::make_shared<std::promise<utils::Result<R>>>();
  auto future = promise->get_future();
  post_task(
      [promise, fn = std::forward<F>(fn)](ssh_session session) mutable {
        if constexpr (std::is_void_v<R>) {
          fn(session);
          promise->set_value({});
        } else {
          promise->set_value(fn(session));
        }
      },
      [promise](std::string_view reason) { promise->set_value(utils::fail(std::string(reason))); });
  return future;
}

template <class F>
auto SshConnection::post_until(F&& step, std::optional<Deadline> deadline)
    -> std::future<typename std::invoke_result_t<F&, ssh_session>::value_type> {
  using R = typename std::invoke_result_t<F&, ssh_session>::value_type;
  static_assert(std::is_same_v<R, utils::Result<typename R::value_type>>,
                "post_until steps return std::optional<utils::Result<T>>");
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_retry(
      [promise, step = std::forward<F>(step)](ssh_session session) mutable {
        auto outcome = step(session);
        if (!outcome) return false;
        promise->set_value(std::move(*outcome));
        return true;
      },
      [promise](std::string_view reason) { promise->set_value(utils::fail(std::string(reason))); }, deadline);
  return future;
}

}  // namespace core::ssh
