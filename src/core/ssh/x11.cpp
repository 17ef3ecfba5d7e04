#include "core/ssh/x11.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <openssl/crypto.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace core::ssh {

namespace {

constexpr std::string_view kTarget = "Norvik::core::ssh";
constexpr std::string_view kCookieProtocol = "MIT-MAGIC-COOKIE-1";
constexpr std::uint16_t kFirstPort = 6000;
constexpr int kDisplays = 100;
constexpr std::size_t kXServerReadBuffer = 4096;

std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::optional<std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = hex[i + k];
      int nibble;
      if (c >= '0' && c <= '9') nibble = c - '0';
      else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
      else return std::nullopt;
      value = value * 16 + nibble;
    }
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::optional<proxy::UniqueFd> connect_unix(const std::string& path) {
  proxy::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A local socket connects at once or not at all; a full backlog counts as a failure, so the
  // search never waits here.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    utils::log::debug(kTarget, "尝试连接X11 Unix套接字{}失败: {}", path, std::system_category().message(errno));
    return std::nullopt;
  }
  utils::log::info(kTarget, "通过Unix套接字连接到X11服务器: {}", path);
  return fd;
}

// One TCP search over the display ports, each step a callback on the runtime.
class TcpSearch : public std::enable_shared_from_this<TcpSearch> {
 public:
  TcpSearch(boost::asio::any_io_executor executor, std::function<void(std::optional<proxy::UniqueFd>)> done)
      : executor_(executor), socket_(executor), timer_(executor), done_(std::move(done)) {}

  void attempt() {
    const auto port = static_cast<std::uint16_t>(kFirstPort + attempt_);
    boost::system::error_code ignored;
    socket_.close(ignored);
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port);
    socket_.async_connect(endpoint, [self = shared_from_this(), port](const boost::system::error_code& ec) {
      self->connected(ec, port);
    });
  }

 private:
  void connected(const boost::system::error_code& ec, std::uint16_t port) {
    if (!ec) {
      utils::log::info(kTarget, "通过TCP连接到X11服务器: 127.0.0.1:{}", port);
      boost::system::error_code release_error;
      const int fd = socket_.release(release_error);
      if (release_error) {
        done_(std::nullopt);
        return;
      }
      done_(proxy::UniqueFd(fd));
      return;
    }
    utils::log::debug(kTarget, "尝试连接X11 TCP端口{}失败: {}", port, ec.message());
    ++attempt_;
    // The pause follows the last failure too, as it does every other.
    timer_.expires_after(std::chrono::milliseconds(10));
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
      if (self->attempt_ < kDisplays) {
        self->attempt();
      } else {
        utils::log::error(kTarget, "无法连接到X11服务器，已尝试{}次", kDisplays);
        self->done_(std::nullopt);
      }
    });
  }

  boost::asio::any_io_executor executor_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  std::function<void(std::optional<proxy::UniqueFd>)> done_;
  int attempt_ = 0;
};

// One x11 channel: search, then hold the setup back until it is checked, then hand the channel
// and the X server socket to a pump on the actor.
class X11Bridge : public std::enable_shared_from_this<X11Bridge> {
 public:
  X11Bridge(SshChannel channel, std::shared_ptr<SshConnection> connection)
      : channel_(std::move(channel)),
        connection_(std::move(connection)),
        strand_(boost::asio::make_strand(utils::runtime::executor())) {}

  void start() {
    const char* display = std::getenv("DISPLAY");
    std::optional<std::string> value = display ? std::optional<std::string>(display) : std::nullopt;
    find_x_server(strand_, value, [self = shared_from_this()](std::optional<proxy::UniqueFd> fd) {
      boost::asio::post(self->strand_, [self, fd = std::move(fd)]() mutable { self->found(std::move(fd)); });
    });
  }

 private:
  void found(std::optional<proxy::UniqueFd> fd) {
    if (!fd) {
      end();
      return;
    }
    x_server_ = std::move(*fd);
    check_ = std::make_unique<X11SetupCheck>(connection_->x11_cookies());
    // The notifier keeps the bridge alive while it waits for the setup; `end` and `hand_over`
    // clear it, and a connection that ends queues an event that leads to `end`.
    channel_.set_notifier([self = shared_from_this()] {
      boost::asio::post(self->strand_, [self] { self->drain(); });
    });
    drain();
  }

  void drain() {
    while (!done_) {
      auto event = channel_.try_next();
      if (!event) return;
      switch (event->kind) {
        case ChannelEvent::Kind::Data:
          // Extended data is no part of the X protocol stream.
          if (event->is_stderr) break;
          switch (check_->feed(event->data)) {
            case X11SetupCheck::State::NeedMore:
              break;
            case X11SetupCheck::State::Accepted:
              hand_over();
              return;
            case X11SetupCheck::State::Rejected:
              end();
              return;
          }
          break;
        case ChannelEvent::Kind::Eof:
        case ChannelEvent::Kind::Close:
        case ChannelEvent::Kind::ConnectionClosed:
          end();
          return;
        default:
          break;
      }
    }
  }

  void hand_over() {
    done_ = true;
    channel_.set_notifier(nullptr);
    PumpOptions options;
    options.buffer_size = kXServerReadBuffer;
    connection_->start_pump(std::move(channel_), std::move(x_server_), check_->take_held(), options);
  }

  // Nothing reached the X server: close its socket and release the channel.
  void end() {
    done_ = true;
    channel_.set_notifier(nullptr);
    x_server_.reset();
    channel_ = SshChannel();
  }

  SshChannel channel_;
  std::shared_ptr<SshConnection> connection_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  proxy::UniqueFd x_server_;
  std::unique_ptr<X11SetupCheck> check_;
  bool done_ = false;
};

}  // namespace

X11SetupCheck::X11SetupCheck(std::vector<std::string> cookies_hex) : cookies_hex_(std::move(cookies_hex)) {}

X11SetupCheck::State X11SetupCheck::feed(std::string_view bytes) {
  if (state_ == State::Rejected) return state_;
  held_.append(bytes);
  if (state_ == State::NeedMore) state_ = decide();
  if (state_ == State::Rejected) held_.clear();
  return state_;
}

X11SetupCheck::State X11SetupCheck::decide() {
  if (held_.size() < 12) return State::NeedMore;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(held_[i]); };
  std::size_t name_length;
  std::size_t data_length;
  if (byte(0) == 0x42) {
    name_length = std::size_t{byte(6)} << 8 | byte(7);
    data_length = std::size_t{byte(8)} << 8 | byte(9);
  } else if (byte(0) == 0x6C) {
    name_length = std::size_t{byte(7)} << 8 | byte(6);
    data_length = std::size_t{byte(9)} << 8 | byte(8);
  } else {
    return State::Rejected;
  }
  const std::size_t name_at = 12;
  const std::size_t data_at = name_at + padded(name_length);
  if (held_.size() < data_at + padded(data_length)) return State::NeedMore;

  if (std::string_view(held_).substr(name_at, name_length) != kCookieProtocol || data_length != 16) {
    return State::Rejected;
  }
  const std::string_view data = std::string_view(held_).substr(data_at, data_length);
  for (const auto& hex : cookies_hex_) {
    auto cookie = decode_hex(hex);
    if (cookie && cookie->size() == data.size() && CRYPTO_memcmp(cookie->data(), data.data(), data.size()) == 0) {
      return State::Accepted;
    }
  }
  return State::Rejected;
}

std::optional<std::string> x11_unix_socket_path(std::string_view display) {
  std::string_view rest;
  if (display.starts_with(':')) {
    rest = display.substr(1);
  } else if (display.starts_with("unix:")) {
    rest = display.substr(5);
  } else {
    return std::nullopt;
  }
  std::size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  if (digits == 0) return std::nullopt;
  const std::string_view screen = rest.substr(digits);
  if (!screen.empty()) {
    if (screen[0] != '.' || screen.size() == 1) return std::nullopt;
    for (char c : screen.substr(1))
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return "/tmp/.X11-unix/X" + std::string(rest.substr(0, digits));
}

void find_x_server(boost::asio::any_io_executor executor, std::optional<std::string> display,
                   std::function<void(std::optional<proxy::UniqueFd>)> done) {
  boost::asio::post(executor, [executor, display = std::move(display), done = std::move(done)]() mutable {
    // Desktop X servers here often listen on their Unix socket only, so a local display is tried
    // there first; the TCP search follows either way.
    if (display) {
      if (auto path = x11_unix_socket_path(*display)) {
        if (auto fd = connect_unix(*path)) {
          done(std::move(fd));
          return;
        }
      }
    }
    std::make_shared<TcpSearch>(executor, std::move(done))->attempt();
  });
}

void accept_x11_channel(SshChannel channel, std::shared_ptr<SshConnection> connection) {
  auto bridge = std::make_shared<X11Bridge>(std::move(channel), std::move(connection));
  // Runs on the actor: the search and the check happen on the runtime.
  utils::runtime::post([bridge] { bridge->start(); });
}

void install_x11_forwarding() { set_x11_channel_handler(&accept_x11_channel); }

}  // namespace core::ssh
