// The listener of local and dynamic forwards, and the local forward's connections: each accepted
// client gets its own direct-tcpip channel to the target, joined to the socket by the connection's
// pump. No thread per forward or per client: the accept loop and the opens are asynchronous.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <chrono>

#include "tty/shell_manager/forward/forwards.hpp"
#include "tty/shell_manager/forward/kinds.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace tty::forward::detail {
namespace asio = boost::asio;
using asio::ip::tcp;

std::string peer_text(const std::string& address, std::uint16_t port, bool v6) {
  return v6 ? "[" + address + "]:" + std::to_string(port) : address + ":" + std::to_string(port);
}

std::optional<std::string> refusal_reason(std::string_view open_error) {
  // libssh words a refusal "Channel opening failure: channel N error (CODE) DESCRIPTION", with the
  // server's reason code and text; every other failure reads otherwise.
  static constexpr std::string_view kLead = "Channel opening failure: channel ";
  if (!open_error.starts_with(kLead)) return std::nullopt;
  const auto open = open_error.find(" error (");
  if (open == std::string_view::npos) return std::nullopt;
  const auto code_at = open + 8;
  const auto close = open_error.find(") ", code_at);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view code = open_error.substr(code_at, close - code_at);
  const std::string_view description = open_error.substr(close + 2);
  // The reason codes a server may give (RFC 4254, 5.1).
  std::string reason;
  if (code == "1") {
    reason = "administratively prohibited";
  } else if (code == "2") {
    reason = "connect failed";
  } else if (code == "3") {
    reason = "unknown channel type";
  } else if (code == "4") {
    reason = "resource shortage";
  } else {
    reason = "reason " + std::string(code);
  }
  if (!description.empty()) reason += ": " + std::string(description);
  return reason;
}

namespace {

// Out of descriptors or memory: accepting again at once would fail again at once.
bool exhausted(const boost::system::error_code& ec) {
  const int e = ec.value();
  return ec.category() == boost::system::system_category() &&
         (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM);
}

bool is_loopback(const asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().is_loopback();
  const auto v6 = a.to_v6();
  return v6.is_loopback() || (v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback());
}

void open_local(tcp::socket socket, const Local& local, const std::shared_ptr<core::ssh::SshConnection>& connection) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return;
  auto held = std::make_shared<tcp::socket>(std::move(socket));
  connection->open_direct_tcpip_async(
      local.target_host, local.target_port,
      core::ssh::Originator{peer.address().to_string(), peer.port()},
      [held, connection, local](utils::Result<core::ssh::SshChannel> channel) {
        if (!channel) {
          // A refusal is the server's answer, not a fault here, and the only sign a user gets of
          // a server that forbids forwarding: it goes to the application's own log.
          if (const auto reason = refusal_reason(channel.error().message)) {
            utils::log::warn("app", "打开SSH直连通道失败: {}:{} -> {}:{}: {}", local.listen_host, local.listen_port,
                             local.target_host, local.target_port, utils::log::one_line(*reason));
          } else {
            utils::log::error(kLogTarget, "打开SSH直连通道失败: {}", utils::log::one_line(channel.error().message));
          }
          boost::system::error_code ignored;
          held->close(ignored);  // nothing was sent to the client
          return;
        }
        boost::system::error_code release_ec;
        const int fd = held->release(release_ec);
        if (release_ec) return;
        core::ssh::PumpOptions options{8192};
        options.on_end = [](std::optional<std::string> error) {
          if (error) utils::log::error(kLogTarget, "本地端口转发数据复制错误: {}", *error);
        };
        connection->start_pump(std::move(*channel), core::proxy::UniqueFd(fd), {}, std::move(options));
      });
}

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(std::string id, PortForwardKind kind, std::shared_ptr<core::ssh::SshConnection> connection)
      : id_(std::move(id)),
        kind_(std::move(kind)),
        connection_(std::move(connection)),
        acceptor_(utils::runtime::executor()),
        pause_(utils::runtime::executor()),
        signal_(std::make_shared<CloseSignal>()) {}

  utils::Result<void> bind(const std::string& host, std::uint16_t port) {
    tcp::resolver resolver(utils::runtime::executor());
    boost::system::error_code ec;
    // Host and port stay two values: an IPv6 host joined to its port would not read back.
    auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) return utils::fail(ec.message());
    if (results.empty()) return utils::fail("could not resolve to any address");
    boost::system::error_code last;
    for (const auto& result : results) {
      const auto endpoint = result.endpoint();
      boost::system::error_code step;
      acceptor_.open(endpoint.protocol(), step);
      if (!step) acceptor_.set_option(tcp::acceptor::reuse_address(true), step);
      if (!step) acceptor_.bind(endpoint, step);
      if (!step) acceptor_.listen(asio::socket_base::max_listen_connections, step);
      if (!step) {
        if (!is_loopback(endpoint.address())) {
          utils::log::warn("app", "forward {} listens on {}:{}, reachable from other machines", id_, host, port);
        }
        return {};
      }
      last = step;
      boost::system::error_code ignored;
      acceptor_.close(ignored);
    }
    return utils::fail(last.message());
  }

  std::shared_ptr<CloseSignal> start() {
    std::weak_ptr<Listener> weak = weak_from_this();
    // The stop closes the acceptor itself, under the signal's lock: the port is free on return.
    signal_->on_give([weak] {
      if (auto self = weak.lock()) {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
        self->pause_.cancel();
      }
    });
    accept_next();
    return signal_;
  }

 private:
  bool socks() const { return std::holds_alternative<Dynamic>(kind_); }

  void accept_next() {
    auto self = shared_from_this();
    if (!signal_->unless_given([&] {
          acceptor_.async_accept([self](const boost::system::error_code& ec, tcp::socket socket) {
            self->on_accept(ec, std::move(socket));
          });
        })) {
      finish();
    }
  }

  void on_accept(const boost::system::error_code& ec, tcp::socket socket) {
    if (signal_->given() || ec == asio::error::operation_aborted) {
      finish();
      return;
    }
    if (ec) {
      if (socks()) {
        utils::log::error(kLogTarget, "接受SOCKS连接失败: {}", ec.message());
      } else {
        utils::log::error(kLogTarget, "接受本地连接失败: {}", ec.message());
      }
      if (!exhausted(ec)) {
        accept_next();
        return;
      }
      auto self = shared_from_this();
      if (!signal_->unless_given([&] {
            pause_.expires_after(std::chrono::milliseconds(100));
            pause_.async_wait([self](const boost::system::error_code&) { self->accept_next(); });
          })) {
        finish();
      }
      return;
    }
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    if (!peer_ec) {
      const auto text = peer_text(peer.address().to_string(), peer.port(), peer.address().is_v6());
      if (socks()) {
        utils::log::info(kLogTarget, "接受SOCKS连接: {}", text);
      } else {
        utils::log::info(kLogTarget, "接受本地连接: {}", text);
      }
      if (const auto* local = std::get_if<Local>(&kind_)) {
        open_local(std::move(socket), *local, connection_);
      } else {
        serve_socks_client(std::move(socket), connection_);
      }
    }
    accept_next();
  }

  void finish() {
    if (finished_.exchange(true)) return;
    if (const auto* local = std::get_if<Local>(&kind_)) {
      utils::log::info(kLogTarget, "收到本地端口转发关闭信号: {}:{}", local->listen_host, local->listen_port);
    } else if (const auto* dynamic = std::get_if<Dynamic>(&kind_)) {
      utils::log::info(kLogTarget, "收到动态端口转发关闭信号: {}:{}", dynamic->listen_host, dynamic->listen_port);
    }
    PortForwardRegistry::instance().remove_if_own(id_, signal_);
  }

  std::string id_;
  PortForwardKind kind_;
  std::shared_ptr<core::ssh::SshConnection> connection_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::shared_ptr<CloseSignal> signal_;
  std::atomic<bool> finished_{false};
};

}  // namespace

utils::Result<std::shared_ptr<CloseSignal>> start_listener(const std::string& id, const PortForwardKind& kind,
                                                           std::shared_ptr<core::ssh::SshConnection> connection) {
  std::string host;
  std::uint16_t port = 0;
  if (const auto* local = std::get_if<Local>(&kind)) {
    host = local->listen_host;
    port = local->listen_port;
  } else if (const auto* dynamic = std::get_if<Dynamic>(&kind)) {
    host = dynamic->listen_host;
    port = dynamic->listen_port;
  }
  auto listener = std::make_shared<Listener>(id, kind, std::move(connection));
  if (auto bound = listener->bind(host, port); !bound) return std::unexpected(bound.error());
  if (const auto* local = std::get_if<Local>(&kind)) {
    utils::log::info(kLogTarget, "本地端口转发启动: {}:{} -> {}:{}", local->listen_host, local->listen_port,
                     local->target_host, local->target_port);
  } else {
    utils::log::info(kLogTarget, "动态端口转发(SOCKS代理)启动: {}:{}", host, port);
  }
  return listener->start();
}

}  // namespace tty::forward::detail
