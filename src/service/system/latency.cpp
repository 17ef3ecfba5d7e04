/*
 * Times a TCP connect and reports the milliseconds, or -1, through a callback. measure_latency
 * splits the address and hands it to a Probe, which starts a timer and then either connects
 * straight to an IP literal or resolves the name first. The timer, lookup and connect paths all
 * end in finish(), where the first to arrive cancels the rest. The Probe is kept alive by the
 * shared pointers in its pending handlers and dies once the last one is gone.
 */
#include "service/system/latency.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <charconv>
#include <memory>

namespace service::system {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One probe: the timer, the resolver and the socket share a strand, so whichever finishes first
// answers and the others only see `answered`.
class Probe : public std::enable_shared_from_this<Probe> {
 public:
  Probe(asio::any_io_executor executor, std::move_only_function<void(std::int64_t)> done)
      : strand_(asio::make_strand(executor)),
        timer_(strand_),
        resolver_(strand_),
        socket_(strand_),
        done_(std::move(done)) {}

  void start(ProbeTarget target, std::chrono::milliseconds limit) {
    asio::dispatch(strand_, [self = shared_from_this(), target = std::move(target), limit]() mutable {
      // Taken before the lookup, so for a host name the reported time includes resolving.
      self->started_ = std::chrono::steady_clock::now();
      self->timer_.expires_after(limit);
      self->timer_.async_wait([self](const boost::system::error_code& ec) {
        if (!ec) self->finish(-1);
      });
      // An address literal needs no resolver: the resolver's lookups run one after another, and a
      // slow name must not hold up a probe of an IP.
      boost::system::error_code parse_error;
      auto literal = asio::ip::make_address(target.host, parse_error);
      if (!parse_error) {
        std::uint16_t port = 0;
        std::from_chars(target.port.data(), target.port.data() + target.port.size(), port);
        self->connect(tcp::endpoint(literal, port));
        return;
      }
      self->resolver_.async_resolve(
          target.host, target.port, tcp::resolver::numeric_service,
          [self](const boost::system::error_code& ec, tcp::resolver::results_type results) {
            if (ec || results.empty()) return self->finish(-1);
            // The time-out may have fired while this handler was already queued; connecting now
            // would reopen the socket that finish() closed.
            if (self->answered_) return;
            asio::async_connect(self->socket_, results,
                                [self](const boost::system::error_code& ec, const tcp::endpoint&) {
                                  self->connected(ec);
                                });
          });
    });
  }

 private:
  void connect(const tcp::endpoint& endpoint) {
    socket_.async_connect(endpoint, [self = shared_from_this()](const boost::system::error_code& ec) {
      self->connected(ec);
    });
  }

  void connected(const boost::system::error_code& ec) {
    if (ec) return finish(-1);
    // Rounded down: 12.9 ms gives 12, and a connect under one millisecond gives 0, distinct from
    // the -1 of a failure.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    finish(elapsed.count());
  }

  void finish(std::int64_t result) {
    // Cancelling and closing make outstanding handlers complete with an error, and some come back
    // here; this check keeps the callback from being called twice.
    if (answered_) return;
    answered_ = true;
    boost::system::error_code ignored;
    timer_.cancel();
    resolver_.cancel();
    socket_.close(ignored);
    // Moved to a local so that the callback and what it captured are released on return, not when
    // the last cancelled handler lets go of the Probe.
    auto done = std::move(done_);
    done(result);
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  std::move_only_function<void(std::int64_t)> done_;
  std::chrono::steady_clock::time_point started_;
  bool answered_ = false;
};

// The length cap keeps value at 99999 or less, so the sum can't overflow before the range check;
// "65536" fails there, "0" passes.
bool is_decimal_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

std::optional<ProbeTarget> parse_probe_address(std::string_view address) {
  std::string with_port(address);
  if (address.find(':') == std::string_view::npos) with_port += ":80";
  std::string_view text = with_port;

  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    // For "[::1]:22" close is 4, the host is characters 1 to 3 and the port starts at 6. "[::1]"
    // alone is refused, as its own colons kept ":80" from being added.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty() || !is_decimal_port(port)) return std::nullopt;
  return ProbeTarget{std::string(host), std::string(port)};
}

void measure_latency(boost::asio::any_io_executor executor, std::string address,
                     std::move_only_function<void(std::int64_t)> done, std::chrono::milliseconds limit) {
  auto target = parse_probe_address(address);
  if (!target) {
    // Posted rather than called, so done never runs inside measure_latency itself.
    asio::post(executor, [done = std::move(done)]() mutable { done(-1); });
    return;
  }
  std::make_shared<Probe>(executor, std::move(done))->start(std::move(*target), limit);
}

}  // namespace service::system
