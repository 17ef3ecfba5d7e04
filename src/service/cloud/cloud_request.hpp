#pragma once
// The one way the account, AI and release commands talk to the cloud: one HTTPS request to the
// base address plus a path, the token (when there is one) in `Authentication`, the reply read as
// the envelope. Failures come back as the text the command rejects with; the caller logs it.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/http_driver.hpp"
#include "module/dto/cloud.hpp"
#include "service/cloud/cloud_config.hpp"
#include "utils/error.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace service::server_service {

inline constexpr std::string_view kInvalidTokenText = "token is not a valid HTTP header value";
inline constexpr std::string_view kServiceLogTarget = "Norvik::service::server_service";

struct CloudRequest {
  enum class Method { get, post };
  Method method = Method::get;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // form-encoded, in this order
  std::optional<std::string> json_body;
  std::optional<std::string> token;
  long total_ms = 0;      // 0: the default connect and total limits
  bool status_check = false;
  std::string status_text;  // the refusal's own text; empty: "HTTP Error {code}: {reason}"
  std::optional<utils::log::Level> log_reply;
  bool empty_body_text = false;  // an empty body fails with "接口异常" (sendLoginCode)
  bool raw_utf8 = false;         // the body is parsed as bytes, failures are decode failures
};

/// "HTTP Error 500: Internal Server Error"; "Unknown Error" for a code without a phrase.
std::string status_failure_text(long status);

/// The HTTP request a cloud request is carried by: the base address plus the path and the
/// form-encoded query, the JSON body, the token header, the limits and the status check.
core::http::HttpRequest make_http_request(const CloudConfig& config, const CloudRequest& request);

/// Sends `request` and hands `done` the reply's text (decoded, logged when asked), or the
/// failure text. Nothing is sent when the token cannot be a header value.
void cloud_text(core::http::HttpDriver& driver, const CloudConfig& config, CloudRequest request,
                std::function<void(utils::Result<std::string>)> done);

/// The envelope's `data` (none for null or absent), or the failure text: the reader's for a body
/// that is no envelope (after `prefix`), `message` for a code other than 200.
template <class T>
utils::Result<std::optional<T>> read_envelope(std::string_view text, std::string_view prefix = {}) {
  auto reply = utils::json::from_text<module::cloud::Response<T>>(text);
  if (!reply) return utils::fail(std::string(prefix) + reply.error());
  if (reply->code != 200) return utils::fail(std::move(reply->message));
  return std::move(reply->data);
}

template <class T>
void cloud_request(core::http::HttpDriver& driver, const CloudConfig& config, CloudRequest request,
                   std::function<void(utils::Result<std::optional<T>>)> done) {
  // Read as bytes, a body that is not one UTF-8 envelope is one the client could not decode.
  const std::string_view prefix = request.raw_utf8 ? "error decoding response body: " : "";
  cloud_text(driver, config, std::move(request), [done = std::move(done), prefix](utils::Result<std::string> text) {
    if (!text) return done(std::unexpected(std::move(text.error())));
    done(read_envelope<T>(*text, prefix));
  });
}

}  // namespace service::server_service
