#pragma once
// `base_setup`: what synchronisation needs besides the settings row: the user's synchronisation
// key and WebDAV password (both stored encrypted as the services hand them over, and masked in the
// debug form), the WebDAV and local-folder targets and two marks. `last_modified_time` is text, not
// a timestamp. The table's `sync_type` is not mapped: never read or written, kept by updates.
// The JSON form is written only (the settings command reads its own request record).
#include <optional>
#include <string>

#include "entity/entity.hpp"

namespace entity::entities::base_setup {

struct Model {
  std::string id;
  std::optional<std::string> sync_key;
  std::optional<std::string> sync_data_version;
  std::optional<std::string> webdav_endpoint;
  std::optional<std::string> webdav_username;
  std::optional<std::string> webdav_password;
  std::optional<std::string> webdav_path;
  std::optional<std::string> local_sync_path;
  std::optional<std::string> last_modified_time;  // local time, "%Y-%m-%d_%H-%M-%S"

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("base_setup",
                        KeyKind::Text,
                        JsonForm::WriteOnly,
                        column("id", &Model::id),
                        column("sync_key", &Model::sync_key).secret(),
                        column("sync_data_version", &Model::sync_data_version),
                        column("webdav_endpoint", &Model::webdav_endpoint).key("webdavEndpoint"),
                        column("webdav_username", &Model::webdav_username).key("webdavUsername"),
                        column("webdav_password", &Model::webdav_password).key("webdavPassword").secret(),
                        column("webdav_path", &Model::webdav_path).key("webdavPath"),
                        column("local_sync_path", &Model::local_sync_path).key("localSyncPath"),
                        column("last_modified_time", &Model::last_modified_time));
  }
};

using Form = EditableForm<Model>;

}  // namespace entity::entities::base_setup
