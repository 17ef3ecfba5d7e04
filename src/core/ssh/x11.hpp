#pragma once
// X11 forwarding: every "x11" channel the server opens is bridged to the local X server once the
// remote client's connection setup carries a cookie that was requested on the same connection.
#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy/unique_fd.hpp"
#include "core/ssh/connection.hpp"

namespace core::ssh {

// Holds back the X client's connection setup (RFC 4254, 6.3.1) until its authorisation name and
// data are complete, then accepts it only for "MIT-MAGIC-COOKIE-1" with one of the cookies.
class X11SetupCheck {
 public:
  enum class State { NeedMore, Accepted, Rejected };
  // 12 header bytes, then the name and the data, each at most 65,535 bytes padded to 4.
  static constexpr std::size_t kMaxSetup = 12 + 2 * 65536;

  explicit X11SetupCheck(std::vector<std::string> cookies_hex);
  State feed(std::string_view bytes);
  State state() const { return state_; }
  // Everything held back, to be written unchanged to the X server once accepted.
  std::string take_held() { return std::move(held_); }

 private:
  State decide();

  std::vector<std::string> cookies_hex_;
  std::string held_;
  State state_ = State::NeedMore;
};

// The Unix socket of a local display (":N", ":N.S", "unix:N"), or nothing for other displays.
std::optional<std::string> x11_unix_socket_path(std::string_view display);

// The TCP address of a "host:N" or "host:N.S" display: the host and port 6000 + N; nothing for a
// local display or a text that names no display.
struct X11TcpDisplay {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const X11TcpDisplay&) const = default;
};
std::optional<X11TcpDisplay> x11_tcp_display(std::string_view display);

// Connects to the X server `display` names and to nothing else: its Unix socket, or the TCP port
// of a "host:N" display (any other local listener may belong to another user). `done` gets the
// connected socket, or nothing when there is no display or it does not answer.
void find_x_server(boost::asio::any_io_executor executor, std::optional<std::string> display,
                   std::function<void(std::optional<proxy::UniqueFd>)> done);

// The connection's handler for server-opened x11 channels: starts one bridge and returns at once.
void accept_x11_channel(SshChannel channel, std::shared_ptr<SshConnection> connection);

// Makes `accept_x11_channel` the handler of every connection made afterwards.
void install_x11_forwarding();

}  // namespace core::ssh
