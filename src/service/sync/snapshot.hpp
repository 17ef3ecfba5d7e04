#pragma once
// A sync snapshot: the envelope (`TemData`) that a snapshot file, a WebDAV file, the body of a cloud
// push and the `data` of a cloud pull all hold. Its plain part (`SyncData`: the settings row, the
// groups, the deletion log) travels as JSON text under `baseData`; its private part
// (`SyncEncryptionData`: every other synchronised table) travels encrypted under the user's sync
// key under `ciphertext`.
//
// Rows travel exactly as stored, in their models' JSON forms: passwords and keys stay encrypted
// under the session secret inside the private part, so both installations must keep the same
// built-in session secret.
//
// An optional list reads as absent when it is missing or null, and absent is not the same as an
// empty list: the merge leaves the table of an absent list alone. The writer writes absent as
// null; an export fills every list, so it never does.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/entities/config.hpp"
#include "entity/entities/deletion_log.hpp"
#include "entity/entities/docker_session.hpp"
#include "entity/entities/env_var.hpp"
#include "entity/entities/file_favorites.hpp"
#include "entity/entities/group.hpp"
#include "entity/entities/local_shell_session.hpp"
#include "entity/entities/login_credentials.hpp"
#include "entity/entities/port_forwarding.hpp"
#include "entity/entities/rdp_session.hpp"
#include "entity/entities/session.hpp"
#include "entity/entities/shortcut_cmd.hpp"
#include "entity/entities/shortcut_cmd_group.hpp"
#include "entity/entities/ssh_session.hpp"
#include "entity/entities/telnet_session.hpp"
#include "entity/frame/json.hpp"
#include "utils/error.hpp"
#include "utils/json/json.hpp"

namespace service::sync {

// The operating system every envelope, snapshot file name and cloud pull names. Stored files, other
// installations and the cloud rely on this exact text, so it is not the platform we run on.
inline constexpr std::string_view kSnapshotOsType = "windows";

// Any failure to open the private part, a wrong key included.
inline constexpr std::string_view kSyncDataFormatError = "请检查密钥或者同步数据格式是否有误";

enum class TemVersion { V1 };
struct TemVersionNames {
  using type = TemVersion;
  static constexpr std::array<std::pair<TemVersion, std::string_view>, 1> names{{{TemVersion::V1, "V1"}}};
};

namespace models = entity::entities;

struct SyncData {
  std::optional<models::config::Model> config;
  std::vector<models::group::Model> group;
  std::optional<std::vector<models::deletion_log::Model>> deletion_log;

  bool operator==(const SyncData&) const = default;
  static constexpr auto json_record() {
    using utils::json::field;
    using T = SyncData;
    return utils::json::record("SyncData", field("config", &T::config), field("group", &T::group),
                               field("deletion_log", &T::deletion_log));
  }
};

struct SyncEncryptionData {
  std::vector<models::login_credentials::Model> login_credential;
  std::vector<models::session::Model> session;
  std::vector<models::ssh_session::Model> ssh_session;
  std::optional<std::vector<models::port_forwarding::Model>> port_forwarding;
  std::vector<models::shortcut_cmd::Model> shortcut;
  std::vector<models::shortcut_cmd_group::Model> shortcut_group;
  std::vector<models::env_var::Model> env_var;
  std::vector<models::file_favorites::Model> file_favorites;
  std::optional<std::vector<models::telnet_session::Model>> telnet_session;
  std::optional<std::vector<models::docker_session::Model>> docker_session;
  std::optional<std::vector<models::rdp_session::Model>> rdp_session;
  std::optional<std::vector<models::local_shell_session::Model>> local_shell_session;

  bool operator==(const SyncEncryptionData&) const = default;
  static constexpr auto json_record() {
    using utils::json::field;
    using T = SyncEncryptionData;
    return utils::json::record("SyncEncryptionData", field("login_credential", &T::login_credential),
                               field("session", &T::session), field("ssh_session", &T::ssh_session),
                               field("port_forwarding", &T::port_forwarding), field("shortcut", &T::shortcut),
                               field("shortcut_group", &T::shortcut_group), field("env_var", &T::env_var),
                               field("file_favorites", &T::file_favorites), field("telnet_session", &T::telnet_session),
                               field("docker_session", &T::docker_session), field("rdp_session", &T::rdp_session),
                               field("local_shell_session", &T::local_shell_session));
  }
};

// The envelope.
struct TemData {
  std::optional<std::string> base_data;
  std::optional<std::string> ciphertext;
  TemVersion tem_version = TemVersion::V1;
  std::string os_type;
  std::string version;  // local "%Y-%m-%d %H:%M:%S" of sealing; stored on import as it came

  bool operator==(const TemData&) const = default;
  static constexpr auto json_record() {
    using utils::json::field;
    using T = TemData;
    return utils::json::record("TemData", field("baseData", &T::base_data), field("ciphertext", &T::ciphertext),
                               field("temVersion", &T::tem_version, utils::json::EnumOf<TemVersionNames>{}),
                               field("osType", &T::os_type), field("version", &T::version));
  }
};

// What an export gathers and an import merges.
struct Snapshot {
  SyncData plain;
  SyncEncryptionData secret;
  bool operator==(const Snapshot&) const = default;
};

// Seals a snapshot under the key: the private part encrypted (a fresh IV each time), the plain
// part as text, `version` the given local time text.
TemData seal(const Snapshot& snapshot, std::string_view sync_key, std::string version);

// The envelope's debug form under its member names, for the push's log record.
std::string envelope_debug_form(const TemData& envelope);

// The envelope's JSON text, compact, as a file holds it.
std::string envelope_text(const TemData& envelope);
// An envelope from text; failures carry the reader's text and position.
utils::Result<TemData> read_envelope(std::string_view text);
// The plain part from `baseData`, read as a document of its own; the reader's text on failure.
utils::Result<SyncData> read_plain(std::string_view base_data);
// The private part under the key. Every failure (Base64, length, padding, not UTF-8, not a
// SyncEncryptionData) is kSyncDataFormatError.
utils::Result<SyncEncryptionData> open_secret(std::string_view sync_key, std::string_view ciphertext);

}  // namespace service::sync
