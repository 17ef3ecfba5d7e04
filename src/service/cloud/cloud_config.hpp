#pragma once
// Where the cloud is and how long its requests may take. The product uses the build's address and
// the system's trust store; tests (and automation runs) name a fixture and its CA, and shorten the
// limits to milliseconds.
#include <string>

#include "build_settings.hpp"

namespace service::server_service {

struct CloudConfig {
  std::string base_url = build_settings::kCloudBaseUrl;
  std::string ca_file;  // empty: the system's trust store
  // The requests' own totals.
  long ticket_ms = 10000;
  long wechat_login_ms = 10000;
  long ai_cmd_ms = 50000;
  long ai_translation_ms = 60000;
  long quantity_used_ms = 10000;
  // The two requests start-up waits on: the catalogue and the release list.
  long startup_ms = 10000;
  // Every other request: a silent service must not keep a call pending for ever.
  long connect_ms = 15000;
  long total_ms = 30000;
  // Push and pull carry a whole snapshot, which on a slow link takes as long as it takes: no total,
  // but a transfer that moves less than a byte a second for this long fails (as WebDAV's do).
  long sync_stall_s = 30;
};

}  // namespace service::server_service
