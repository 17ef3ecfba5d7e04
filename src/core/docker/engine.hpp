#pragma once
// The Docker Engine's HTTP API over one route: directly, through a SOCKS5 proxy, through an HTTP
// proxy (plain requests in absolute form; CONNECT only for a raw stream), or through a jump host,
// where each network connection is a direct-tcpip channel of the jump host's SSH connection. No
// local port is ever opened for it.
//
// Requests are coroutines that take their request by reference: keep it alive until the reply has
// arrived (GCC 12 mishandles temporaries inside co_await expressions, so callers name them). Run them on a strand (each network connection's timer and socket are
// used from the coroutine's executor only). One idle network connection (not over a jump host) is kept for reuse and is
// dropped when it turns out readable or hung up before reuse, so an Engine restart costs nothing.
// A network connection has 10 s to be ready; requests themselves have no time limit.
//
//   EngineClient engine("10.0.0.5", 2375, core::proxy::RouteNone{});
//   auto reply = co_await engine.send({.method = verb::get, .target = "/version", .read_body = false});
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>  // before awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/verb.hpp>

#include "core/proxy/open_proxy_stream.hpp"
#include "utils/error.hpp"

namespace core::docker {

namespace asio = boost::asio;
using Verb = boost::beast::http::verb;

inline constexpr std::chrono::seconds kReadyLimit{10};
// Large lists and whole logs pass; anything bigger is refused with a clear text.
inline constexpr std::uint64_t kBodyLimit = std::uint64_t{1} << 30;

struct Request {
  Verb method = Verb::get;
  std::string target;                // path and query, inserted texts already encoded
  std::optional<std::string> body;   // JSON, sent with Content-Type and Content-Length
  bool read_body = true;             // false: the status is all that is wanted
  bool read_failure_body = false;    // read the body of a reply outside 200–299 too
  // false: a network connection of this request's own, closed after it. Requests run on an
  // io_context that ends before the Docker connection does (a container shell's) must not leave
  // a connection bound to it behind.
  bool reuse = true;
  // Read the body for at most this long, then keep what arrived (a log that follows).
  std::optional<std::chrono::milliseconds> read_limit = std::nullopt;
};

struct Reply {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  bool cut = false;  // the read limit ended the body
};

// One network connection to the Engine, ready for HTTP.
struct Link {
  asio::generic::stream_protocol::socket socket;
  boost::beast::flat_buffer buffer;  // bytes read past what has been used
  std::shared_ptr<void> hold;        // what the socket needs alive (a jump channel's connection)
  bool absolute_form = false;        // requests go to an HTTP proxy
};

// The header of a reply on a network connection of its own (begin()).
struct Started {
  unsigned status = 0;
  std::unique_ptr<Link> link;
  std::shared_ptr<void> parser;  // the header parser, for reading the body with read_rest()
};

class EngineClient {
 public:
  EngineClient(std::string host, std::uint16_t port, proxy::ProxyRoute route);

  // One request on the kept network connection (or a new one). A reply outside 200–299, or one
  // whose body is not wanted, is not read and its network connection is dropped.
  asio::awaitable<utils::Result<Reply>> send(const Request& request);

  // A request on a network connection of its own, returned after the header: the caller reads the
  // rest with read_rest() (a pull, after the lock), or takes the socket over after 101 (`raw`:
  // through an HTTP proxy the connection is a CONNECT tunnel).
  asio::awaitable<utils::Result<Started>> begin(const Request& request, bool raw);
  static asio::awaitable<utils::Result<std::string>> read_rest(Started& started);

  // Refuses new jump channels from now on; running requests keep theirs.
  void stop();

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  // "direct", "SOCKS5 proxy 127.0.0.1:1080", "HTTP proxy …", "jump host" (no credentials).
  std::string route_text() const;
  // The URL a request goes to, for the log ("http://10.0.0.5:2375/version").
  std::string url(std::string_view target) const;
  // The failure text of a request that was not carried out.
  std::string failure(const Request& request, std::string_view cause) const;

 private:
  asio::awaitable<utils::Result<std::unique_ptr<Link>>> connect(bool raw);
  std::unique_ptr<Link> take_idle();
  void keep_idle(std::unique_ptr<Link> link);
  std::string host_header() const;
  std::string target_of(const Request& request, bool absolute) const;

  std::string host_;
  std::uint16_t port_;
  proxy::ProxyRoute route_;
  std::atomic<bool> stopped_{false};
  std::mutex idle_mutex_;
  std::unique_ptr<Link> idle_;
};

}  // namespace core::docker
