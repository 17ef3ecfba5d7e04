#include "service/sync/sync_http.hpp"

#include "service/cloud/cloud_request.hpp"
#include "utils/http_text.hpp"
#include "utils/json/json.hpp"

namespace service::sync {

utils::Result<SyncResponse> read_sync_response(const core::http::HttpResponse& reply) {
  auto response = utils::json::from_text<SyncResponse>(utils::http::decode_body_text(reply.body, reply.content_type));
  if (!response) return utils::fail(std::move(response.error()));
  return std::move(*response);
}

std::string cloud_failure_text(const core::http::HttpResponse& reply) {
  if (auto response = read_sync_response(reply)) return std::move(response->message);
  return server_service::status_failure_text(reply.status);
}

}  // namespace service::sync
