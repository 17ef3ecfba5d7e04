#pragma once
// The one HTTP client of the back end: a single thread that owns a libcurl multi handle and carries
// every cloud, push, pull and WebDAV request. Callers hand in a request and a completion; nothing
// of theirs waits on the network, and the thread sleeps in curl_multi_poll until woken.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::http {

/// True when `value` can go into a header line as it is: no control character but HTAB, no DEL.
/// libcurl writes header bytes raw, so a CR or LF here would start a header (or a request) of its own.
bool is_valid_header_value(std::string_view value);

// No reply a real cloud or WebDAV server gives for this program comes near it (snapshots are a few
// MiB at most); a body past it is refused with kBodyTooLargeText instead of filling the memory.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{256} << 20;
inline constexpr std::string_view kBodyTooLargeText = "the server's reply is larger than the limit of 256 MiB";

struct HttpRequest {
  std::string method = "GET";  // any method; GET, POST and HEAD take libcurl's own road
  std::string url;
  // Sent in order. An empty value still sends the header, with nothing after the colon.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // none: the request carries no body
  std::string content_type;         // sent with a body; no Content-Type at all when empty
  long connect_timeout_ms = 0;      // 0: libcurl's default
  long total_timeout_ms = 0;        // 0: no limit
  std::string ca_file;              // empty: the system's trust store
  std::string protocols = "https";  // libcurl's list of the schemes this request may use
  bool reuse_connection = false;    // false: a fresh connection, closed after the request
  // Aborts a transfer slower than `low_speed_bytes` per second for `low_speed_seconds` (0: off).
  long low_speed_bytes = 0;
  long low_speed_seconds = 0;
  std::size_t max_body_bytes = kMaxBodyBytes;
  // Asked at the end of the final header block; true stops the transfer there, before the body.
  std::function<bool(long status)> fail_at_headers;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // the final block's, names as sent
  std::string body;
};

struct HttpError {
  enum class Kind { transport, status };
  Kind kind = Kind::transport;
  std::string text;  // libcurl's text for a transport failure
  long status = 0;   // the refused status, for Kind::status
};

using HttpResult = std::expected<HttpResponse, HttpError>;
using HttpCompletion = std::function<void(HttpResult)>;

class HttpDriver {
 public:
  // `post` runs each completion away from the driver's thread (the runtime pool in the product).
  explicit HttpDriver(std::function<void(std::function<void()>)> post);
  ~HttpDriver();
  HttpDriver(const HttpDriver&) = delete;
  HttpDriver& operator=(const HttpDriver&) = delete;

  /// Queues `request`; `done` runs once with the reply or the failure. After stop(), and for the
  /// requests still in flight when it runs, `done` gets a transport error "cancelled".
  void submit(HttpRequest request, HttpCompletion done);

  /// Ends the thread; idempotent.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// A driver for the process, posting completions to the runtime pool; started on first use and
/// stopped by stop_shared_driver() at exit.
HttpDriver& shared_driver();
void stop_shared_driver();

}  // namespace core::http
