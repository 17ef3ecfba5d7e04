/*
 * Connects a server-opened channel to the local X server and copies bytes both ways once the
 * connection setup has passed a cookie check. `accept_x11_channel` makes a bridge, which finds the
 * X server from DISPLAY through `find_x_server` and then feeds channel data to `X11SetupCheck`.
 * Until that check accepts, nothing is written to the X server or read from it; afterwards the
 * held setup goes first and the two directions run as separate callback chains. The chains share
 * the bridge's fields without a lock because they run on one strand, and both stop through `end`.
 */
#include "core/ssh/x11.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <openssl/crypto.h>

#include <array>
#include <cctype>
#include <cerrno>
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
constexpr std::size_t kXServerReadBuffer = 4096;

// Rounds up to a multiple of 4: 18 gives 21 & ~3 = 20, while 16 and 0 stay as they are. The
// lengths passed in have 16 bits, so the addition can't overflow.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Turns two hex digits of either case into one byte: "4a" gives 4 * 16 + 10 = 74. An odd length or
// any other character yields nothing; an empty text yields an empty string, which `decide` turns
// down by its size.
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
  // Equal length is refused too: the copy below includes the terminating zero and needs size + 1
  // bytes.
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

// One TCP connect to the display's own port, each step a callback on the runtime.
class TcpConnect : public std::enable_shared_from_this<TcpConnect> {
 public:
  TcpConnect(boost::asio::any_io_executor executor, X11TcpDisplay display,
             std::function<void(std::optional<proxy::UniqueFd>)> done)
      : resolver_(executor), socket_(executor), display_(std::move(display)), done_(std::move(done)) {}

  // Resolves the host, then tries its addresses in turn until one connects. The callbacks hold
  // `self`, which keeps the object alive once the caller has dropped its pointer, so a shared_ptr
  // must own it before this call.
  void start() {
    resolver_.async_resolve(display_.host, std::to_string(display_.port),
                            [self = shared_from_this()](const boost::system::error_code& ec,
                                                        boost::asio::ip::tcp::resolver::results_type results) {
                              if (ec) return self->failed(ec);
                              boost::asio::async_connect(
                                  self->socket_, results,
                                  [self](const boost::system::error_code& ec, const boost::asio::ip::tcp::endpoint&) {
                                    self->connected(ec);
                                  });
                            });
  }

 private:
  void connected(const boost::system::error_code& ec) {
    if (ec) return failed(ec);
    utils::log::info(kTarget, "通过TCP连接到X11服务器: {}:{}", display_.host, display_.port);
    boost::system::error_code release_error;
    // Takes the descriptor out of the socket without closing it; otherwise the socket's destructor
    // would close it under its new owner.
    const int fd = socket_.release(release_error);
    if (release_error) {
      done_(std::nullopt);
      return;
    }
    done_(proxy::UniqueFd(fd));
  }

  // Common end of a failed lookup and a failed connect. The count in the second message is 1 for
  // the whole display, however many addresses its name resolved to.
  void failed(const boost::system::error_code& ec) {
    utils::log::debug(kTarget, "尝试连接X11 TCP端口{}失败: {}", display_.port, ec.message());
    utils::log::error(kTarget, "无法连接到X11服务器，已尝试{}次", 1);
    done_(std::nullopt);
  }

  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::socket socket_;
  X11TcpDisplay display_;
  std::function<void(std::optional<proxy::UniqueFd>)> done_;
};

// One x11 channel: find the X server, hold the setup back until it is checked, then copy both
// ways on the bridge's strand. Channel data is written to the X server whole before the next
// event is taken, so a full X server keeps the channel's window shut. Either side ending ends the
// bridge: the X server's socket is closed and the channel released; the bridge sends no end of
// file of its own (the X client learns of the end from the channel's close).
class X11Bridge : public std::enable_shared_from_this<X11Bridge> {
 public:
  X11Bridge(SshChannel channel, std::shared_ptr<SshConnection> connection)
      : channel_(std::move(channel)),
        connection_(std::move(connection)),
        strand_(boost::asio::make_strand(utils::runtime::executor())),
        x_server_(strand_),
        channel_writable_(strand_) {}

  // An unset DISPLAY is passed on as nothing and an empty one as an empty text; both end the
  // search without an attempt.
  void start() {
    const char* display = std::getenv("DISPLAY");
    std::optional<std::string> value = display ? std::optional<std::string>(display) : std::nullopt;
    find_x_server(strand_, value, [self = shared_from_this()](std::optional<proxy::UniqueFd> fd) {
      boost::asio::post(self->strand_, [self, fd = std::move(fd)]() mutable { self->found(std::move(fd)); });
    });
  }

 private:
  // `drain` relies on `check_`, so the check must exist before the notifier is set or `drain` is
  // called.
  void found(std::optional<proxy::UniqueFd> fd) {
    if (!fd || !channel_) return end();
    boost::system::error_code ec;
    // The bare descriptor belongs to `x_server_` once the assign succeeds; if it fails nobody owns
    // it, so it is closed by hand.
    const int raw = fd->release();
    x_server_.assign(raw, ec);
    if (ec) ::close(raw);
    // The channel's own fd stays the channel's; the bridge waits on a duplicate it may close.
    const int writable = ::fcntl(channel_.writable_fd(), F_DUPFD_CLOEXEC, 0);
    if (ec || writable < 0) return end();
    channel_writable_.assign(writable, ec);
    if (ec) return end();
    // The check gets its own copy of the cookies as they stand now, so a cookie requested later
    // doesn't count for this channel.
    check_ = std::make_unique<X11SetupCheck>(connection_->x11_cookies());
    // The notifier keeps the bridge alive while it waits for channel events; `end` clears it, and
    // a connection that ends queues an event that leads to `end`.
    channel_.set_notifier([self = shared_from_this()] {
      boost::asio::post(self->strand_, [self] { self->drain(); });
    });
    // Events that came in before the notifier was set are picked up here, without waiting for a
    // further one.
    drain();
  }

  // Channel -> X server, one event at a time.
  void drain() {
    // Stops while a write is pending, because `to_x_` holds one block at a time; the write's
    // completion calls `drain` again. Notifier calls arriving in between return at once and leave
    // the events queued.
    while (!done_ && !writing_to_x_) {
      auto event = channel_.try_next();
      if (!event) return;
      switch (event->kind) {
        case ChannelEvent::Kind::Data:
          // Extended data is no part of the X protocol stream.
          if (event->is_stderr) break;
          // `copying_` never goes back to false, so the check sees only the start of the stream.
          if (!copying_) {
            switch (check_->feed(event->data)) {
              case X11SetupCheck::State::NeedMore:
                break;
              case X11SetupCheck::State::Accepted:
                // Acceptance opens both directions. The held bytes, which may run past the setup,
                // go out before later channel data because the write sets `writing_to_x_` and so
                // ends the loop.
                copying_ = true;
                read_x_server();
                write_x_server(check_->take_held());
                break;
              case X11SetupCheck::State::Rejected:
                return end();
            }
            break;
          }
          write_x_server(std::move(event->data));
          break;
        case ChannelEvent::Kind::Eof:
        case ChannelEvent::Kind::Close:
        case ChannelEvent::Kind::ConnectionClosed:
          return end();
        default:
          break;
      }
    }
  }

  void write_x_server(std::string bytes) {
    // Without bytes no write starts, so the flag stays clear and `drain` goes straight on to the
    // next event.
    if (bytes.empty()) return;
    writing_to_x_ = true;
    // The bytes must stay in place until the write completes, so they move into a field; a local
    // would be gone by then.
    to_x_ = std::move(bytes);
    boost::asio::async_write(x_server_, boost::asio::buffer(to_x_),
                             [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                               self->writing_to_x_ = false;
                               // `end` closes the socket, which completes a pending write with an
                               // error; `done_` is tested first to tell that from a real failure.
                               if (self->done_) return;
                               if (ec) return self->end();
                               self->drain();
                             });
  }

  // X server -> channel: one read of at most 4096 bytes, sent whole before the next.
  void read_x_server() {
    x_server_.async_read_some(boost::asio::buffer(from_x_),
                              [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                                if (self->done_) return;
                                // The X server closing its side is a normal finish and isn't
                                // logged.
                                if (ec == boost::asio::error::eof) return self->end();
                                if (ec) {
                                  utils::log::error(kTarget, "从X11 TCP套接字读取失败: {}", ec.message());
                                  return self->end();
                                }
                                self->to_channel_.assign(self->from_x_.data(), n);
                                self->send_to_channel();
                              });
  }

  // Sends `to_channel_` piece by piece: if 600 of 1000 bytes are taken, the other 400 are offered
  // at once. When none are taken, it waits on the duplicate descriptor and starts again with what
  // is left. Only an empty buffer leads to the next read, so at most one block of 4096 bytes waits
  // here.
  void send_to_channel() {
    while (!to_channel_.empty()) {
      auto taken = channel_.try_write(to_channel_);
      if (!taken) return end();
      if (*taken == 0) {
        channel_writable_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                     [self = shared_from_this()](const boost::system::error_code& ec) {
                                       if (self->done_) return;
                                       if (ec) return self->end();
                                       self->send_to_channel();
                                     });
        return;
      }
      to_channel_.erase(0, *taken);
    }
    read_x_server();
  }

  // The body runs once, however many callbacks get here. Clearing the notifier breaks the
  // ownership loop from bridge to channel to notifier and back, which would otherwise keep the
  // bridge from being destroyed. Closing the descriptors cancels the pending operations, whose
  // handlers then return on `done_` and drop their hold on the bridge.
  void end() {
    if (done_) return;
    done_ = true;
    channel_.set_notifier(nullptr);
    boost::system::error_code ignored;
    x_server_.close(ignored);
    channel_writable_.close(ignored);
    channel_ = SshChannel();
  }

  SshChannel channel_;
  std::shared_ptr<SshConnection> connection_;
  // Must be declared before the two descriptors: members are initialised in declaration order and
  // both are built from it.
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::posix::stream_descriptor x_server_;
  boost::asio::posix::stream_descriptor channel_writable_;
  // Null until `found` has a connected X server.
  std::unique_ptr<X11SetupCheck> check_;
  std::array<char, kXServerReadBuffer> from_x_{};
  std::string to_x_;
  std::string to_channel_;
  bool copying_ = false;
  bool writing_to_x_ = false;
  bool done_ = false;
};

}  // namespace

X11SetupCheck::X11SetupCheck(std::vector<std::string> cookies_hex) : cookies_hex_(std::move(cookies_hex)) {}

// Decides again only while undecided. A rejection is final and drops what was held; after
// acceptance further bytes are merely added to `held_`.
X11SetupCheck::State X11SetupCheck::feed(std::string_view bytes) {
  if (state_ == State::Rejected) return state_;
  held_.append(bytes);
  if (state_ == State::NeedMore) state_ = decide();
  if (state_ == State::Rejected) held_.clear();
  return state_;
}

// Parses from the start of `held_` each time, so no position is kept between calls. With a name of
// 18 bytes and data of 16, the name sits at 12, the data at 12 + 20 = 32, and 32 + 16 = 48 bytes
// must be there before the cookie is compared.
X11SetupCheck::State X11SetupCheck::decide() {
  if (held_.size() < 12) return State::NeedMore;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(held_[i]); };
  std::size_t name_length;
  std::size_t data_length;
  // The first byte gives the byte order of the lengths: 'B' (0x42) high byte first, 'l' (0x6C) low
  // byte first. A length of 18 comes as 0 18 in the first case and as 18 0 in the second.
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
  // Waiting for the padding as well keeps both substr calls below within the held bytes.
  if (held_.size() < data_at + padded(data_length)) return State::NeedMore;

  if (std::string_view(held_).substr(name_at, name_length) != kCookieProtocol || data_length != 16) {
    return State::Rejected;
  }
  const std::string_view data = std::string_view(held_).substr(data_at, data_length);
  for (const auto& hex : cookies_hex_) {
    auto cookie = decode_hex(hex);
    // The sizes must match first, since CRYPTO_memcmp reads the given length from both sides; its
    // time doesn't depend on where they differ. A cookie that isn't valid hex is passed over.
    if (cookie && cookie->size() == data.size() && CRYPTO_memcmp(cookie->data(), data.data(), data.size()) == 0) {
      return State::Accepted;
    }
  }
  return State::Rejected;
}

// The screen is checked and then dropped: ":10.0" gives "/tmp/.X11-unix/X10". The number of digits
// has no limit here; `connect_unix` refuses a path that is too long.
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

std::optional<X11TcpDisplay> x11_tcp_display(std::string_view display) {
  // The last colon splits host from number, so "::1:0" gives the host "::1" and display 0.
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view host = display.substr(0, colon);
  if (host == "unix" || host.find('/') != std::string_view::npos) return std::nullopt;
  const std::string_view rest = display.substr(colon + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  // Five digits at most keep the number within 99999, so `std::stol` can't overflow. Display 10
  // gives port 6010, 59535 gives 65535, and 59536 is refused below.
  if (digits == 0 || digits > 5) return std::nullopt;
  const std::string_view screen = rest.substr(digits);
  if (!screen.empty()) {
    if (screen[0] != '.' || screen.size() == 1) return std::nullopt;
    for (char c : screen.substr(1))
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const long number = std::stol(std::string(rest.substr(0, digits)));
  if (kFirstPort + number > 65535) return std::nullopt;
  return X11TcpDisplay{std::string(host), static_cast<std::uint16_t>(kFirstPort + number)};
}

// The work is posted, so `done` never runs inside this call. Once the text names a Unix socket, a
// failed connect is final and no TCP attempt follows.
void find_x_server(boost::asio::any_io_executor executor, std::optional<std::string> display,
                   std::function<void(std::optional<proxy::UniqueFd>)> done) {
  boost::asio::post(executor, [executor, display = std::move(display), done = std::move(done)]() mutable {
    if (display) {
      if (auto path = x11_unix_socket_path(*display)) {
        auto fd = connect_unix(*path);
        if (!fd) utils::log::error(kTarget, "无法连接到X11服务器，已尝试{}次", 1);
        done(std::move(fd));
        return;
      }
      if (auto tcp = x11_tcp_display(*display)) {
        std::make_shared<TcpConnect>(executor, std::move(*tcp), std::move(done))->start();
        return;
      }
    }
    // Reached without a display or with a text that fits neither form, hence the count of 0.
    utils::log::error(kTarget, "无法连接到X11服务器，已尝试{}次", 0);
    done(std::nullopt);
  });
}

void accept_x11_channel(SshChannel channel, std::shared_ptr<SshConnection> connection) {
  // Ownership passes to the posted function and from there to the notifier and the pending
  // callbacks; the bridge is destroyed when the last of them lets go.
  auto bridge = std::make_shared<X11Bridge>(std::move(channel), std::move(connection));
  // Runs on the actor: the search and the check happen on the runtime.
  utils::runtime::post([bridge] { bridge->start(); });
}

void install_x11_forwarding() { set_x11_channel_handler(&accept_x11_channel); }

}  // namespace core::ssh
