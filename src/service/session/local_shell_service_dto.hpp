#pragma once
// The local-shell session form the UI saves, and the record a local terminal opens from: a saved
// local-shell session, or one of the built-in shells of this machine.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/session/session_service_dto.hpp"
#include "utils/json/json.hpp"
#include "utils/time/datetime.hpp"

namespace service {

struct LocalShellSessionWithSessionDto {
  std::string session_name;
  std::string group_name;
  std::int16_t type = 0;
  std::optional<std::int16_t> order;
  std::optional<std::string> icon;
  std::optional<bool> temp;
  std::string command;
  // Stored as they came (member order kept) for whoever starts the shell to interpret.
  std::optional<nlohmann::ordered_json> args;
  std::optional<nlohmann::ordered_json> env;
  std::string cwd;
  // Only stored: elevation is not something this platform's terminal does.
  bool run_as_admin = false;

  bool operator==(const LocalShellSessionWithSessionDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using D = LocalShellSessionWithSessionDto;
    return utils::json::record("LocalShellSessionWithSessionDto", field("sessionName", &D::session_name),
                               field("groupName", &D::group_name), field("type", &D::type), field("order", &D::order),
                               field("icon", &D::icon), field("temp", &D::temp), field("command", &D::command),
                               field("args", &D::args), field("env", &D::env), field("cwd", &D::cwd),
                               field("runAsAdmin", &D::run_as_admin));
  }
};

// The node part of a local-shell form: all six node fields.
SessionDto local_shell_dto_to_session_dto(const LocalShellSessionWithSessionDto& dto);

struct LocalShellSessionVO {
  std::string session_name;
  std::string group_name;
  std::int16_t type = 0;
  std::optional<std::int16_t> order;
  std::string session_id;
  std::string command;
  std::optional<nlohmann::ordered_json> args;
  std::optional<nlohmann::ordered_json> env;
  std::optional<std::string> cwd;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;
  bool run_as_admin = false;

  bool operator==(const LocalShellSessionVO&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using V = LocalShellSessionVO;
    return utils::json::record("LocalShellSessionVO", field("sessionName", &V::session_name),
                               field("groupName", &V::group_name), field("type", &V::type), field("order", &V::order),
                               field("sessionId", &V::session_id), field("command", &V::command),
                               field("args", &V::args), field("env", &V::env), field("cwd", &V::cwd),
                               field("createdAt", &V::created_at), field("updatedAt", &V::updated_at),
                               field("runAsAdmin", &V::run_as_admin));
  }
};

}  // namespace service
