#include "core/docker/engine.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "core/proxy/http_connect.hpp"
#include "core/proxy/socks5.hpp"
#include "core/ssh/connection.hpp"
#include "utils/base64.hpp"
#include "utils/log.hpp"

namespace core::docker {

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;
using Socket = asio::generic::stream_protocol::socket;
using Parser = http::response_parser<http::string_body>;
constexpr auto kTunnelTarget = "Norvik::service::docker_service";

// Ends the stage that is running when the time is up; the stages register how to end them. The
// timer's handler holds only the shared state, so it may run after the watch has gone.
class ReadyWatch {
 public:
  explicit ReadyWatch(const asio::any_io_executor& executor, std::chrono::milliseconds limit = kReadyLimit)
      : timer_(executor, limit) {
    timer_.async_wait([state = state_](const error_code& ec) {
      if (ec) return;
      state->expired = true;
      if (state->cancel) state->cancel();
    });
  }
  ~ReadyWatch() {
    state_->cancel = nullptr;
    timer_.cancel();
  }
  void on_expiry(std::function<void()> cancel) { state_->cancel = std::move(cancel); }
  bool expired() const { return state_->expired; }

 private:
  struct State {
    bool expired = false;
    std::function<void()> cancel;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  asio::steady_timer timer_;
};

std::string host_port(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// A TCP connection to host:port, every resolved address in turn.
asio::awaitable<utils::Result<Socket>> tcp_connect(const std::string& host, std::uint16_t port, ReadyWatch& watch) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  watch.on_expiry([&resolver] { resolver.cancel(); });
  error_code ec;
  const std::string service = std::to_string(port);
  auto found = co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return utils::fail(ec.message());
  Socket socket(executor);
  watch.on_expiry([&socket] {
    error_code ignored;
    socket.cancel(ignored);
  });
  for (const auto& entry : found) {
    auto endpoint = entry.endpoint();
    asio::generic::stream_protocol::endpoint target(endpoint.data(), endpoint.size(), IPPROTO_TCP);
    error_code ignored;
    if (socket.is_open()) socket.close(ignored);
    co_await socket.async_connect(target, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      // A terminal's keys go out one small write each: under Nagle's rule a key typed before the
      // one before it is acknowledged waits for that acknowledgement (the echo, or the Engine's
      // delayed one while echo is off), which puts a whole round trip between two quick keys.
      const int one = 1;
      ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      watch.on_expiry(nullptr);
      co_return std::move(socket);
    }
    if (watch.expired()) break;
  }
  watch.on_expiry(nullptr);
  co_return utils::fail(ec.message());
}

// Runs a proxy exchange over the link; bytes past the proxy's reply stay in the link's buffer.
template <class Negotiator>
asio::awaitable<utils::Result<void>> negotiate(Link& link, Negotiator& negotiator, ReadyWatch& watch) {
  watch.on_expiry([&link] {
    error_code ignored;
    link.socket.cancel(ignored);
  });
  error_code ec;
  while (true) {
    std::string out = negotiator.take_output();
    if (!out.empty()) {
      co_await asio::async_write(link.socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    if (negotiator.state() != Negotiator::State::Running) break;
    auto got = co_await link.socket.async_read_some(link.buffer.prepare(8192), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      ec = {};
      negotiator.end_of_input();
      break;
    }
    if (ec) break;
    link.buffer.commit(got);
    auto data = link.buffer.data();
    link.buffer.consume(negotiator.feed(std::string_view(static_cast<const char*>(data.data()), data.size())));
  }
  watch.on_expiry(nullptr);
  if (ec) co_return utils::fail(ec.message());
  if (negotiator.state() == Negotiator::State::Failed) co_return utils::fail(negotiator.error());
  if (negotiator.state() != Negotiator::State::Done) co_return utils::fail("the proxy ended the exchange early");
  co_return utils::Result<void>{};
}

std::optional<proxy::ProxyCredentials> credentials_of(const proxy::ProxyRoute& route) {
  if (auto* s = std::get_if<proxy::RouteSocks5>(&route)) return s->credentials;
  if (auto* h = std::get_if<proxy::RouteHttp>(&route)) return h->credentials;
  return std::nullopt;
}

std::string read_error_text(const error_code& ec) {
  if (ec == http::error::body_limit) return "the Docker Engine reply is larger than 1 GiB";
  if (ec == http::error::header_limit) return "the Docker Engine reply header is larger than 8 KiB";
  if (ec == http::error::end_of_stream || ec == asio::error::eof) return "the Docker Engine closed the connection";
  return ec.message();
}

http::request<http::string_body> http_request(const Request& request, std::string target, std::string host,
                                              const std::optional<proxy::ProxyCredentials>& proxy_login,
                                              bool upgrade) {
  http::request<http::string_body> out{request.method, std::move(target), 11};
  out.set(http::field::host, host);
  if (proxy_login)
    out.set(http::field::proxy_authorization,
            "Basic " + utils::base64_encode(proxy_login->username + ":" + proxy_login->password));
  if (request.body) out.set(http::field::content_type, "application/json");
  if (upgrade) {
    out.set(http::field::connection, "Upgrade");
    out.set(http::field::upgrade, "tcp");
  }
  if (request.body) out.body() = *request.body;
  out.prepare_payload();
  if (!upgrade) out.keep_alive(true);
  return out;
}

}  // namespace

EngineClient::EngineClient(std::string host, std::uint16_t port, proxy::ProxyRoute route)
    : host_(std::move(host)), port_(port), route_(std::move(route)) {}

void EngineClient::stop() {
  if (stopped_.exchange(true)) return;
  if (std::holds_alternative<proxy::RouteJumpHost>(route_))
    utils::log::info(kTunnelTarget, "SSH隧道监听任务收到停止信号，退出");
  std::lock_guard guard(idle_mutex_);
  idle_.reset();
}

std::string EngineClient::route_text() const {
  if (auto* s = std::get_if<proxy::RouteSocks5>(&route_)) return "SOCKS5 proxy " + host_port(s->host, s->port);
  if (auto* h = std::get_if<proxy::RouteHttp>(&route_)) return "HTTP proxy " + host_port(h->host, h->port);
  if (std::holds_alternative<proxy::RouteJumpHost>(route_)) return "jump host";
  return "direct";
}

std::string EngineClient::failure(const Request& request, std::string_view cause) const {
  auto target = std::string_view(request.target);
  target = target.substr(0, target.find('?'));
  return fmt::format("Docker Engine request failed ({} {}): {}", std::string(http::to_string(request.method)), target,
                     cause);
}

std::string EngineClient::url(std::string_view target) const { return "http://" + host_header() + std::string(target); }

std::string EngineClient::host_header() const { return host_port(host_, port_); }

std::string EngineClient::target_of(const Request& request, bool absolute) const {
  return absolute ? "http://" + host_header() + request.target : request.target;
}

std::unique_ptr<Link> EngineClient::take_idle() {
  std::unique_ptr<Link> link;
  {
    std::lock_guard guard(idle_mutex_);
    link = std::move(idle_);
  }
  if (!link) return nullptr;
  // Readable (unasked bytes, or the Engine's close) or hung up: not fit for another request.
  pollfd p{link->socket.native_handle(), POLLIN, 0};
  if (link->buffer.size() != 0 || ::poll(&p, 1, 0) != 0) return nullptr;
  return link;
}

// Over a jump host every request has a channel of its own, ended with its reply: a kept channel
// would be one more open channel on the jump host's connection.
void EngineClient::keep_idle(std::unique_ptr<Link> link) {
  if (stopped_ || std::holds_alternative<proxy::RouteJumpHost>(route_)) return;
  std::lock_guard guard(idle_mutex_);
  idle_ = std::move(link);
}

asio::awaitable<utils::Result<std::unique_ptr<Link>>> EngineClient::connect(bool raw) {
  auto executor = co_await asio::this_coro::executor;
  ReadyWatch watch(executor);
  auto timed_out = [&](std::string cause) {
    if (watch.expired()) return utils::fail(fmt::format("connect to {} timed out after 10 s", host_port(host_, port_)));
    return utils::fail(std::move(cause));
  };
  auto make_link = [&](Socket socket) {
    return std::make_unique<Link>(Link{std::move(socket), {}, nullptr, false});
  };

  if (std::holds_alternative<proxy::RouteNone>(route_)) {
    auto socket = co_await tcp_connect(host_, port_, watch);
    if (!socket) co_return timed_out(socket.error().message);
    co_return make_link(std::move(*socket));
  }
  if (auto* s = std::get_if<proxy::RouteSocks5>(&route_)) {
    auto wrap = [&](const std::string& cause) {
      return timed_out(fmt::format("SOCKS5 proxy {}: {}", host_port(s->host, s->port), cause));
    };
    auto negotiator = proxy::Socks5Negotiator::start(host_, port_, s->credentials);
    if (!negotiator) co_return wrap(negotiator.error().message);
    auto socket = co_await tcp_connect(s->host, s->port, watch);
    if (!socket) co_return wrap(socket.error().message);
    auto link = make_link(std::move(*socket));
    if (auto done = co_await negotiate(*link, *negotiator, watch); !done) co_return wrap(done.error().message);
    co_return link;
  }
  if (auto* h = std::get_if<proxy::RouteHttp>(&route_)) {
    auto wrap = [&](const std::string& cause) {
      return timed_out(fmt::format("HTTP proxy {}: {}", host_port(h->host, h->port), cause));
    };
    auto socket = co_await tcp_connect(h->host, h->port, watch);
    if (!socket) co_return wrap(socket.error().message);
    auto link = make_link(std::move(*socket));
    if (!raw) {
      link->absolute_form = true;
      co_return link;
    }
    proxy::HttpConnectNegotiator negotiator(host_, port_, h->credentials);
    if (auto done = co_await negotiate(*link, negotiator, watch); !done) co_return wrap(done.error().message);
    co_return link;
  }

  // Jump host: a direct-tcpip channel of its SSH connection, pumped to one end of a socketpair.
  const auto& jump = std::get<proxy::RouteJumpHost>(route_);
  if (stopped_ || !jump.connection) co_return utils::fail("the SSH tunnel of this Docker connection has been closed");
  // The open's callback may run long after this run has given up and its io_context has gone (a
  // container shell's). It owns only this shared state and reaches the waiting coroutine through
  // `wake`, which the coroutine clears under the lock before it leaves: after that a late channel
  // is just dropped (closing it).
  struct Pending {
    std::mutex mutex;
    std::optional<utils::Result<ssh::SshChannel>> result;
    asio::steady_timer* wake = nullptr;
    std::optional<asio::any_io_executor> executor;
  };
  auto pending = std::make_shared<Pending>();
  asio::steady_timer wake(executor, asio::steady_timer::time_point::max());
  pending->wake = &wake;
  pending->executor = executor;
  struct Leave {
    std::shared_ptr<Pending> pending;
    ~Leave() {
      std::lock_guard guard(pending->mutex);
      pending->wake = nullptr;
      pending->executor.reset();
    }
  } leave{pending};
  // Runs on the coroutine's own thread.
  auto wake_up = [pending] {
    if (pending->wake) pending->wake->cancel();
  };
  watch.on_expiry(wake_up);
  jump.connection->open_direct_tcpip_async(
      host_, port_, ssh::Originator{"127.0.0.1", 0}, [pending, wake_up](utils::Result<ssh::SshChannel> channel) {
        std::lock_guard guard(pending->mutex);
        if (!pending->executor) {  // given up: the channel, if any, closes here
          utils::log::debug(kTunnelTarget, "a jump channel open ended after its wait was given up: {}",
                            channel ? std::string("opened") : utils::log::one_line(channel.error().message));
          return;
        }
        pending->result = std::move(channel);
        asio::post(*pending->executor, [pending, wake_up] {
          std::lock_guard inner(pending->mutex);
          wake_up();
        });
      });
  error_code ec;
  co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  watch.on_expiry(nullptr);
  {
    // A result that arrives from here on is the late one above.
    std::lock_guard guard(pending->mutex);
    pending->wake = nullptr;
    pending->executor.reset();
  }
  if (!pending->result) co_return timed_out("the jump host did not answer");
  if (!*pending->result) {
    utils::log::error(kTunnelTarget, "隧道连接处理失败: {}", utils::log::one_line(pending->result->error().message));
    co_return utils::fail(pending->result->error().message);
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
    co_return utils::fail(std::strerror(errno));
  proxy::UniqueFd ours(pair[0]);
  Socket socket(executor);
  socket.assign(asio::generic::stream_protocol(AF_UNIX, 0), pair[1], ec);
  if (ec) {
    ::close(pair[1]);
    co_return utils::fail(ec.message());
  }
  utils::log::debug(kTunnelTarget, "SSH隧道通道创建成功");
  ssh::PumpOptions options;
  options.on_end = [](std::optional<std::string> error) {
    if (error)
      utils::log::error(kTunnelTarget, "隧道连接处理失败: {}", *error);
    else
      utils::log::debug(kTunnelTarget, "SSH隧道连接关闭");
  };
  jump.connection->start_pump(std::move(**pending->result), std::move(ours), {}, std::move(options));
  auto link = make_link(std::move(socket));
  link->hold = jump.connection;
  co_return link;
}

asio::awaitable<utils::Result<Reply>> EngineClient::send(const Request& request) {
  auto link = request.reuse ? take_idle() : nullptr;
  if (!link) {
    auto fresh = co_await connect(false);
    if (!fresh) co_return utils::fail(failure(request, fresh.error().message));
    link = std::move(*fresh);
  }
  error_code ec;
  auto out = http_request(request, target_of(request, link->absolute_form), host_header(),
                          link->absolute_form ? credentials_of(route_) : std::nullopt, false);
  co_await http::async_write(link->socket, out, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return utils::fail(failure(request, ec.message()));
  Parser parser;
  parser.body_limit(kBodyLimit);
  co_await http::async_read_header(link->socket, link->buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return utils::fail(failure(request, read_error_text(ec)));

  Reply reply;
  reply.status = parser.get().result_int();
  reply.content_type = std::string(parser.get()[http::field::content_type]);
  const bool passed = reply.status >= 200 && reply.status <= 299;
  const bool wanted = request.read_body && (passed || request.read_failure_body);
  if (wanted && !parser.is_done()) {
    std::optional<ReadyWatch> limit;
    if (request.read_limit) {
      limit.emplace(co_await asio::this_coro::executor, *request.read_limit);
      limit->on_expiry([&link] {
        error_code ignored;
        link->socket.cancel(ignored);
      });
    }
    co_await http::async_read(link->socket, link->buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    reply.cut = limit && limit->expired();
    limit.reset();
    if (ec && !reply.cut) co_return utils::fail(failure(request, read_error_text(ec)));
  }
  const bool whole = parser.is_done();
  const bool keep = request.reuse && whole && parser.get().keep_alive() && !reply.cut;
  if (wanted) reply.body = std::move(parser.get().body());
  if (keep) keep_idle(std::move(link));
  co_return reply;
}

asio::awaitable<utils::Result<Started>> EngineClient::begin(const Request& request, bool raw) {
  auto fresh = co_await connect(raw);
  if (!fresh) co_return utils::fail(failure(request, fresh.error().message));
  auto link = std::move(*fresh);
  const bool absolute = link->absolute_form;
  error_code ec;
  auto out = http_request(request, target_of(request, absolute), host_header(),
                          absolute ? credentials_of(route_) : std::nullopt, raw);
  co_await http::async_write(link->socket, out, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return utils::fail(failure(request, ec.message()));
  auto parser = std::make_shared<Parser>();
  parser->body_limit(kBodyLimit);
  co_await http::async_read_header(link->socket, link->buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return utils::fail(failure(request, read_error_text(ec)));
  Started started;
  started.status = parser->get().result_int();
  started.link = std::move(link);
  started.parser = parser;
  co_return started;
}

asio::awaitable<utils::Result<std::string>> EngineClient::read_rest(Started& started) {
  auto parser = std::static_pointer_cast<Parser>(started.parser);
  error_code ec;
  if (!parser->is_done())
    co_await http::async_read(started.link->socket, started.link->buffer, *parser,
                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return utils::fail(read_error_text(ec));
  co_return std::move(parser->get().body());
}

}  // namespace core::docker
