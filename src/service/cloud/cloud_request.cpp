#include "service/cloud/cloud_request.hpp"

#include <fmt/format.h>

#include "utils/http_text.hpp"

namespace service::server_service {

std::string status_failure_text(long status) {
  return fmt::format("HTTP Error {}: {}", status, utils::http::reason_phrase(static_cast<int>(status), "Unknown Error"));
}

core::http::HttpRequest make_http_request(const CloudConfig& config, const CloudRequest& request) {
  core::http::HttpRequest http;
  http.method = request.method == CloudRequest::Method::post ? "POST" : "GET";
  http.url = config.base_url + request.path;
  for (std::size_t i = 0; i < request.query.size(); ++i) {
    http.url += i == 0 ? '?' : '&';
    http.url += request.query[i].first + "=" + utils::http::form_url_encode(request.query[i].second);
  }
  if (request.json_body) {
    http.body = *request.json_body;
    http.content_type = "application/json";
  }
  if (request.token) http.headers.emplace_back("Authentication", *request.token);
  if (request.total_ms > 0) {
    http.total_timeout_ms = request.total_ms;
  } else {
    http.connect_timeout_ms = config.connect_ms;
    http.total_timeout_ms = config.total_ms;
  }
  http.ca_file = config.ca_file;
  if (request.status_check) http.fail_at_headers = [](long status) { return status < 200 || status > 299; };
  return http;
}

void cloud_text(core::http::HttpDriver& driver, const CloudConfig& config, CloudRequest request,
                std::function<void(utils::Result<std::string>)> done) {
  // libcurl writes header bytes as given: a CR or LF in the token would forge headers.
  if (request.token && !core::http::is_valid_header_value(*request.token)) {
    return done(utils::fail(std::string(kInvalidTokenText)));
  }
  core::http::HttpRequest http = make_http_request(config, request);
  driver.submit(std::move(http), [request = std::move(request), done = std::move(done)](core::http::HttpResult reply) {
    if (!reply) {
      const auto& error = reply.error();
      if (error.kind == core::http::HttpError::Kind::status) {
        return done(utils::fail(request.status_text.empty() ? status_failure_text(error.status) : request.status_text));
      }
      return done(utils::fail(error.text));
    }
    std::string text = request.raw_utf8 ? std::move(reply->body)
                                        : utils::http::decode_body_text(reply->body, reply->content_type);
    if (request.empty_body_text && text.empty()) return done(utils::fail("接口异常"));
    if (request.log_reply) utils::log::write(kServiceLogTarget, *request.log_reply, text);
    done(std::move(text));
  });
}

}  // namespace service::server_service
