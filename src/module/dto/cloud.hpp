#pragma once
// The records the cloud service sends and takes. Each is declared once; the declaration gives the
// keys, their order when written to the UI, and the array form the service may send instead.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace module::cloud {

// Every reply of the cloud service. Only `code` 200 is success; `message` is the failure text.
template <class T>
struct Response {
  std::int32_t code = 0;
  std::string message;
  std::optional<std::string> dev_message;  // read and dropped
  std::optional<T> data;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Response", field("code", &Response::code), field("message", &Response::message),
                               field("devMessage", &Response::dev_message), field("data", &Response::data));
  }
};

// A `data` the caller does not use: read as a tree, so it must be well-formed, then dropped.
using AnyData = nlohmann::ordered_json;

struct Ticket {
  std::string ticket;
  std::string url;
  std::int32_t expire_seconds = 0;
  std::string scene;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Ticket", field("ticket", &Ticket::ticket), field("url", &Ticket::url),
                               field("expire_seconds", &Ticket::expire_seconds), field("scene", &Ticket::scene));
  }
};

// The e-mail login form, also the binding form. The UI's form may carry `curEmailCode`; it is
// not a field here, so it is skipped.
struct EmailLoginDTO {
  std::string email;
  std::string code;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("EmailLoginDTO", field("email", &EmailLoginDTO::email),
                               field("code", &EmailLoginDTO::code));
  }
};

struct ChangeEmailDTO {
  std::string email;
  std::string code;
  std::string cur_email_code;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("ChangeEmailDTO", field("email", &ChangeEmailDTO::email),
                               field("code", &ChangeEmailDTO::code),
                               field("curEmailCode", &ChangeEmailDTO::cur_email_code));
  }
};

struct UserInfo {
  std::string nickname;
  std::optional<std::string> email;
  std::optional<std::string> avatar;
  std::vector<std::string> roles;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("UserInfo", field("nickname", &UserInfo::nickname), field("email", &UserInfo::email),
                               field("avatar", &UserInfo::avatar), field("roles", &UserInfo::roles));
  }
};

struct AiDataVO {
  std::optional<std::int32_t> max_count;
  std::optional<std::int32_t> cur_count;
  std::optional<std::string> data;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("AiDataVO", field("maxCount", &AiDataVO::max_count),
                               field("curCount", &AiDataVO::cur_count), field("data", &AiDataVO::data));
  }
};

struct AiCmdVO {
  std::optional<std::int32_t> max_count;
  std::optional<std::int32_t> cur_count;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("AiCmdVO", field("maxCount", &AiCmdVO::max_count),
                               field("curCount", &AiCmdVO::cur_count));
  }
};

struct AppVersionVO {
  std::string version;
  std::string notes;
  std::string pub_date;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("AppVersionVO", field("version", &AppVersionVO::version),
                               field("notes", &AppVersionVO::notes), field("pubDate", &AppVersionVO::pub_date));
  }
};

struct OptionData {
  std::vector<std::string> names;
  std::string desc;
  std::optional<std::string> default_value;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("OptionData", field("names", &OptionData::names), field("desc", &OptionData::desc),
                               field("defaultValue", &OptionData::default_value));
  }
};

struct CommandData {
  std::string desc;
  std::string cmd;
  std::vector<CommandData> sub_cmd;
  std::vector<OptionData> options;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("CommandData", field("desc", &CommandData::desc), field("cmd", &CommandData::cmd),
                               field("sub_cmd", &CommandData::sub_cmd), field("options", &CommandData::options));
  }
};

struct CommandResponse {
  std::string version;
  std::vector<CommandData> data;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("CommandResponse", field("version", &CommandResponse::version),
                               field("data", &CommandResponse::data));
  }
};

}  // namespace module::cloud
