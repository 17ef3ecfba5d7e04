#pragma once
// X11 forwarding: every "x11" channel the server opens is bridged to the local X server once the
// remote client's connection setup carries a cookie that was requested on the same connection.
#include <boost/asio/any_io_executor.hpp>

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

// Finds the local X server: the Unix socket when `display` names a local one, then TCP ports
// 6000 to 6099 on 127.0.0.1 in turn, pausing 10 ms after each refusal on an Asio timer. `done`
// gets the connected socket, or nothing after the hundredth failure.
void find_x_server(boost::asio::any_io_executor executor, std::optional<std::string> display,
                   std::function<void(std::optional<proxy::UniqueFd>)> done);

// The connection's handler for server-opened x11 channels: starts one bridge and returns at once.
void accept_x11_channel(SshChannel channel, std::shared_ptr<SshConnection> connection);

// Makes `accept_x11_channel` the handler of every connection made afterwards.
void install_x11_forwarding();

}  // namespace core::ssh
