#pragma once
// The records the session tree travels in: the node part of every session form, the session
// list's filter and rows, a node with its group name, and the two-level tree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace service {

// The node part of every session form.
struct SessionDto {
  std::string session_name;
  std::string group_name;
  std::int16_t type = 0;
  std::optional<std::int16_t> order;
  std::optional<std::string> icon;
  // Written when the node is created; later updates keep the stored value.
  std::optional<bool> temp;

  bool operator==(const SessionDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("SessionDto", field("sessionName", &SessionDto::session_name),
                               field("groupName", &SessionDto::group_name), field("type", &SessionDto::type),
                               field("order", &SessionDto::order), field("icon", &SessionDto::icon),
                               field("temp", &SessionDto::temp));
  }
};

// The session list's filter; every field may be absent.
struct FindSessionDto {
  std::optional<std::string> session_name_or_ip;
  std::optional<std::int32_t> type;
  std::optional<std::string> group_id;

  bool operator==(const FindSessionDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("FindSessionDto", field("sessionNameOrIp", &FindSessionDto::session_name_or_ip),
                               field("type", &FindSessionDto::type), field("groupId", &FindSessionDto::group_id));
  }
};

// One entry of the session list: a stored session, or a built-in shell of this machine.
struct SessionResult {
  std::string session_id;
  std::string session_name;
  std::optional<std::string> icon;
  std::optional<std::string> address;
  std::optional<std::string> group_name;
  std::int16_t session_type = 0;
  std::optional<std::string> session_ip;
  std::optional<std::int32_t> session_port;
  std::optional<bool> built_in;

  bool operator==(const SessionResult&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record(
        "SessionResult", field("sessionId", &SessionResult::session_id),
        field("sessionName", &SessionResult::session_name), field("icon", &SessionResult::icon),
        field("address", &SessionResult::address), field("groupName", &SessionResult::group_name),
        field("sessionType", &SessionResult::session_type), field("sessionIp", &SessionResult::session_ip),
        field("sessionPort", &SessionResult::session_port), field("builtIn", &SessionResult::built_in));
  }
};

// One session node with the name of its group (none when the group row is gone).
struct SessionNodeVO {
  std::string session_id;
  std::optional<std::string> session_name;
  std::int16_t type = 0;
  std::optional<std::string> group_name;
  std::optional<std::int16_t> order;
  std::optional<std::string> icon;

  bool operator==(const SessionNodeVO&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("SessionNodeVO", field("sessionId", &SessionNodeVO::session_id),
                               field("sessionName", &SessionNodeVO::session_name), field("type", &SessionNodeVO::type),
                               field("groupName", &SessionNodeVO::group_name), field("order", &SessionNodeVO::order),
                               field("icon", &SessionNodeVO::icon));
  }
};

// A node of the session tree: a group with its sessions as children, or a session (no children).
struct SessionTreeNode {
  std::string id;
  std::string pid = "0";
  std::string name;
  std::int32_t session_type = -1;
  std::optional<std::uint64_t> latency;
  std::optional<std::string> address;
  std::optional<std::vector<SessionTreeNode>> children;
  bool built_in = false;

  bool operator==(const SessionTreeNode&) const = default;
};

// The reply form of the tree: every node an object with its eight keys, in order, absent values
// as null (`built_in` keeps its snake case).
nlohmann::ordered_json session_tree_to_json(const std::vector<SessionTreeNode>& groups);

}  // namespace service
