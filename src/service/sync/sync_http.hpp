#pragma once
// How the cloud's replies to a push or a pull are judged: the HTTP status alone decides success
// (any 2xx, whatever the body says); a refusal shows the reply's `message` when the body is the
// cloud's reply envelope, else "HTTP Error {status}: {reason}".
#include <string>

#include "core/http/http_driver.hpp"
#include "module/dto/cloud.hpp"
#include "service/sync/snapshot.hpp"
#include "utils/error.hpp"

namespace service::sync {

// The cloud's reply envelope with a snapshot as its `data`.
using SyncResponse = module::cloud::Response<TemData>;

inline bool is_success(long status) { return status >= 200 && status <= 299; }

// The body, decoded by its charset, read as a SyncResponse; the reader's text on failure.
utils::Result<SyncResponse> read_sync_response(const core::http::HttpResponse& reply);

// The failure text of a refused push or pull.
std::string cloud_failure_text(const core::http::HttpResponse& reply);

}  // namespace service::sync
