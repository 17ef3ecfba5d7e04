#pragma once
// What the synchronisation settings page sends to store its targets: five optional texts. The
// page sends back the whole object that get_base_setup gave it, so keys it does not declare
// (id, sync_key, …) are ignored; a missing key and null both mean "no value".
#include <optional>
#include <string>

#include "utils/json/json.hpp"

namespace service::config {

struct BaseSetupDto {
  std::optional<std::string> webdav_endpoint;
  std::optional<std::string> webdav_username;
  std::optional<std::string> webdav_password;  // plain text; stored only encrypted
  std::optional<std::string> webdav_path;
  std::optional<std::string> local_sync_path;

  bool operator==(const BaseSetupDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using T = BaseSetupDto;
    return utils::json::record("BaseSetupDto", field("webdavEndpoint", &T::webdav_endpoint),
                               field("webdavUsername", &T::webdav_username),
                               field("webdavPassword", &T::webdav_password).secret(),
                               field("webdavPath", &T::webdav_path), field("localSyncPath", &T::local_sync_path));
  }
};

}  // namespace service::config
