#pragma once
// What the connection's source files share: the eventfd helpers, the pump record and the libssh
// callbacks one file registers and another defines. Private to src/core/ssh/connection/.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ssh/connection_core.hpp"

namespace core::ssh::detail {

inline constexpr std::string_view kTarget = "Norvik::core::ssh";

inline proxy::UniqueFd make_eventfd() { return proxy::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)); }

inline void set_fd(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

inline void clear_fd(int fd) {
  std::uint64_t value = 0;
  [[maybe_unused]] auto n = ::read(fd, &value, sizeof value);
}

inline std::string session_error(ssh_session session) {
  const char* text = ssh_get_error(session);
  return text && *text ? std::string(text) : std::string("SSH error");
}

// What libssh 0.10 reads of the session's socket in one poll.
inline constexpr std::uint64_t kLibsshRead = 4096;

// The most channel data a pump holds for its fd. A stream's packets gather up to this before one
// write, so the fd's reader wakes once for many packets; libssh keeps the rest, within the window.
inline constexpr std::size_t kPumpHold = 256 * 1024;
// The window a pump keeps open to the server: libssh alone tops a window up to about 1.2 MB, and
// only once half of it is used, which leaves a fast sender waiting on the adjust. A read that asks
// for more than libssh holds grows the window to the size asked; one after every eighth of it
// keeps the window nearly full.
inline constexpr std::size_t kPumpWindow = 2 * 1024 * 1024;

// Joins one channel to one fd on the actor.
struct Pump {
  proxy::UniqueFd fd;
  std::size_t buffer_size = 8192;
  std::string to_fd;            // channel data not yet written to the fd
  bool fd_eof = false;          // the fd gave end of file: eof sent on the channel
  bool channel_eof = false;     // the channel gave end of file
  bool fd_shut = false;         // shutdown(SHUT_WR) done
  bool libssh_pending = false;  // channel data left in libssh's buffer
  std::size_t since_grow = kPumpWindow;  // channel bytes taken since the window was last grown
  bool readable = false;        // poll said POLLIN (or HUP/ERR)
  bool writable = false;
  short registered = 0;
  bool registered_any = false;
  bool failed = false;
  std::string error;        // the first failure's text
  std::string to_channel;   // bytes for the channel before anything read from the fd
  std::function<void(std::optional<std::string>)> on_end;

  void fail(std::string text) {
    if (!failed) error = std::move(text);
    failed = true;
  }
  // Every way a pump ends (finished, failed, its connection torn down) destroys it on the actor.
  ~Pump() {
    if (on_end) on_end(failed ? std::optional<std::string>(error) : std::nullopt);
  }
};

// The session's TCP socket, read and written by the actor in large pieces on libssh's behalf
// (relay.cpp), or handed to libssh itself while the traffic is small.
struct Relay {
  proxy::UniqueFd net;     // the TCP socket
  proxy::UniqueFd ours;    // our end of the pair whose other end libssh holds
  proxy::UniqueFd theirs;  // libssh's end of the pair, kept while libssh's number names `net`
  int libssh_fd = -1;      // the descriptor number libssh polls, reads and writes
  const ssh_counter_struct* counter = nullptr;  // libssh's count of bytes on its socket
  // libssh's number names the TCP socket itself: one read and one write per packet, and no
  // relaying. Entered only when nothing is in flight in the pair either way.
  bool direct = false;
  // From the network, not yet handed to libssh: a pipe between the two sockets, and its count.
  proxy::UniqueFd pipe_in, pipe_out;
  std::size_t piped = 0;
  std::string out;       // from libssh, not yet on the network
  std::size_t out_at = 0;
  bool net_eof = false;
  bool net_failed = false;
  bool ended = false;
  bool ours_shut = false;
  short net_events = 0;
  short ours_events = 0;
  // Whether a read of each side may find bytes: set by poll (or by libssh having written to its
  // end), cleared by a read that came back short. A keystroke then costs one read each way, not
  // a read of every side that poll did not name.
  bool net_readable = true;
  bool ours_readable = true;
  std::uint64_t libssh_written = 0;  // libssh's out-byte count when its end was last read
  std::size_t last_net_piece = 0;    // the size of the last read of the network
  // Since the pair was last put in place: bytes written into it for libssh and read out of it
  // from libssh, and libssh's counts at that moment. Equal counts mean nothing is in flight.
  std::uint64_t given = 0, taken = 0;
  std::uint64_t in_mark = 0, out_mark = 0;

  // After the handshake: nothing when the session's socket is no TCP socket.
  static std::unique_ptr<Relay> take_over(ssh_session session, const ssh_counter_struct* counter);
  void move();
  ssize_t take_in();
  bool hand_on();
  // After the loop served the channels: what libssh wrote meanwhile goes out now, in this turn,
  // instead of after one more poll. `written` is libssh's count of bytes written to its socket.
  void pass_on(std::uint64_t written);
  // At the end of a turn: a relay with nothing in flight whose last read was small hands the TCP
  // socket to libssh. engage() puts the pair back once libssh's own read came back full.
  void settle(ssh_event event);
  void engage(ssh_event event);
  void update(ssh_event event);
  void detach(ssh_event event);
  void finish();
};

// The handler installed by set_x11_channel_handler (empty when none is).
X11ChannelHandler x11_handler();

// libssh callbacks. They run on the actor, inside libssh's packet processing: they only record.
int on_channel_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata);
void on_channel_eof(ssh_session, ssh_channel, void* userdata);
void on_channel_close(ssh_session, ssh_channel, void* userdata);
void on_exit_status(ssh_session, ssh_channel, int status, void* userdata);
void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* userdata);
int on_pump_fd(socket_t, int revents, void* userdata);
int on_message(ssh_session, ssh_message message, void* userdata);
ssh_channel on_x11(ssh_session, const char* originator, int port, void* userdata);

}  // namespace core::ssh::detail
