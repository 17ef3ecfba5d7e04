// A dynamic forward's client: the SOCKS5 handshake (no authentication, CONNECT only), the target
// resolved on this machine, a direct-tcpip channel to it, then the connection's pump. Every step
// is asynchronous; a malformed greeting or request never reaches the SSH connection.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <array>
#include <chrono>

#include "core/proxy/socks5_server.hpp"
#include "tty/shell_manager/forward/forwards.hpp"
#include "tty/shell_manager/forward/kinds.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace tty::forward::detail {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using core::proxy::Socks5ServerStep;

// From the accept to a complete request. A client that stays silent, or sends half a greeting,
// would otherwise hold its socket for ever.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);

// The socket, the resolver and the time limit share one strand: the limit's handler closes the
// socket, which must never run beside a handler of the socket's own.
class SocksClient : public std::enable_shared_from_this<SocksClient> {
 public:
  SocksClient(tcp::socket socket, std::shared_ptr<core::ssh::SshConnection> connection)
      : socket_(std::move(socket)),
        connection_(std::move(connection)),
        resolver_(socket_.get_executor()),
        limit_(socket_.get_executor()) {}

  void run() {
    std::weak_ptr<SocksClient> weak = weak_from_this();
    limit_.expires_after(kHandshakeLimit);
    limit_.async_wait([weak](const boost::system::error_code& ec) {
      if (ec) return;  // cancelled: the request came in time, or the client is gone
      if (auto self = weak.lock()) self->time_out();
    });
    read();
  }

 private:
  void time_out() {
    if (requested_) return;
    timed_out_ = true;
    fail("SOCKS handshake not finished within 10 s");
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](const boost::system::error_code& ec, std::size_t n) {
      if (ec) {
        if (self->timed_out_) return;  // said once, by the limit
        self->fail(ec == asio::error::eof ? "client closed the connection during the SOCKS handshake" : ec.message());
        return;
      }
      self->take(self->handshake_.feed(std::string_view(self->buffer_.data(), n)));
    });
  }

  // Writes what the handshake owes the client, then acts on its outcome.
  void take(Socks5ServerStep step) {
    auto self = shared_from_this();
    auto owed = std::make_shared<std::string>(std::move(step.to_write));
    auto next = std::make_shared<Socks5ServerStep>(std::move(step));
    if (owed->empty()) {
      act(std::move(*next));
      return;
    }
    asio::async_write(socket_, asio::buffer(*owed), [self, owed, next](const boost::system::error_code& ec, std::size_t) {
      if (ec) {
        self->fail(ec.message());
        return;
      }
      self->act(std::move(*next));
    });
  }

  void act(Socks5ServerStep step) {
    switch (step.outcome) {
      case Socks5ServerStep::Outcome::NeedMore:
        read();
        return;
      case Socks5ServerStep::Outcome::Failed:
        fail(step.error);
        return;
      case Socks5ServerStep::Outcome::Ready:
        requested_ = true;
        limit_.cancel();
        rest_ = std::move(step.rest);
        if (step.target.is_domain) {
          resolve(step.target);
        } else {
          open(step.target.host, step.target.port);
        }
        return;
    }
  }

  // Names are resolved here, not by the server; the first address is taken.
  void resolve(const core::proxy::Socks5Target& target) {
    auto self = shared_from_this();
    resolver_.async_resolve(
        target.host, std::to_string(target.port), tcp::resolver::numeric_service,
        [self, port = target.port](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
          if (ec || results.empty()) {
            self->refuse(ec ? ec.message() : "未解析到目标地址", core::proxy::kSocks5HostUnreachable);
            return;
          }
          self->open(results.begin()->endpoint().address().to_string(), port);
        });
  }

  void open(const std::string& host, std::uint16_t port) {
    target_host_ = host;
    target_port_ = port;
    boost::system::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    if (ec) {
      fail(ec.message());
      return;
    }
    auto self = shared_from_this();
    connection_->open_direct_tcpip_async(
        host, port, core::ssh::Originator{peer.address().to_string(), peer.port()},
        [self](utils::Result<core::ssh::SshChannel> channel) {
          auto held = std::make_shared<utils::Result<core::ssh::SshChannel>>(std::move(channel));
          asio::post(self->socket_.get_executor(), [self, held] { self->opened(std::move(*held)); });
        });
  }

  void opened(utils::Result<core::ssh::SshChannel> channel) {
    if (!channel) {
      if (const auto reason = refusal_reason(channel.error().message)) {
        utils::log::warn("app", "SSH连接失败: {}:{}: {}", target_host_, target_port_, utils::log::one_line(*reason));
      } else {
        utils::log::error(kLogTarget, "SSH连接失败: {}", utils::log::one_line(channel.error().message));
      }
      auto reply = std::make_shared<std::string>(core::proxy::socks5_reply(core::proxy::kSocks5GeneralFailure));
      auto self = shared_from_this();
      asio::async_write(socket_, asio::buffer(*reply), [self, reply](const boost::system::error_code& ec, std::size_t) {
        if (ec) self->fail(ec.message());
      });
      return;
    }
    auto held = std::make_shared<core::ssh::SshChannel>(std::move(*channel));
    auto reply = std::make_shared<std::string>(core::proxy::socks5_reply(core::proxy::kSocks5Succeeded));
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*reply), [self, reply, held](const boost::system::error_code& ec, std::size_t) {
      if (ec) {
        self->fail(ec.message());
        return;
      }
      boost::system::error_code release_ec;
      const int fd = self->socket_.release(release_ec);
      if (release_ec) {
        self->fail(release_ec.message());
        return;
      }
      core::ssh::PumpOptions options{8192};
      // What the client sent after its request goes into the channel before anything newer.
      options.to_channel_first = std::move(self->rest_);
      options.on_end = [](std::optional<std::string> error) {
        if (error) utils::log::error(kLogTarget, "SOCKS连接处理错误: {}", *error);
      };
      self->connection_->start_pump(std::move(*held), core::proxy::UniqueFd(fd), {}, std::move(options));
    });
  }

  // A refusal the client is told about (reply code), then the close.
  void refuse(const std::string& error, std::uint8_t code) {
    utils::log::error(kLogTarget, "SOCKS连接处理错误: {}", error);
    auto reply = std::make_shared<std::string>(core::proxy::socks5_reply(code));
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*reply), [self, reply](const boost::system::error_code&, std::size_t) {});
  }

  void fail(const std::string& error) { utils::log::error(kLogTarget, "SOCKS连接处理错误: {}", error); }

  tcp::socket socket_;
  std::shared_ptr<core::ssh::SshConnection> connection_;
  tcp::resolver resolver_;
  core::proxy::Socks5ServerHandshake handshake_;
  std::array<char, 512> buffer_{};
  asio::steady_timer limit_;
  bool requested_ = false;
  bool timed_out_ = false;
  std::string rest_;
  std::string target_host_;
  std::uint16_t target_port_ = 0;
};

}  // namespace

void serve_socks_client(tcp::socket socket, std::shared_ptr<core::ssh::SshConnection> connection) {
  // The accepted socket moves onto a strand of its own (see SocksClient).
  boost::system::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return;
  const int fd = socket.release(ec);
  if (ec) return;
  tcp::socket own(asio::make_strand(utils::runtime::executor()));
  own.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  std::make_shared<SocksClient>(std::move(own), std::move(connection))->run();
}

}  // namespace tty::forward::detail
