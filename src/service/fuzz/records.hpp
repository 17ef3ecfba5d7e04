#pragma once
// The records the JSON fuzz targets read, and the checks every successful read must pass: what was
// read writes back to a text (and a value) that reads back to the same record.
#include <string>
#include <string_view>
#include <vector>

#include "entity/entities/session.hpp"
#include "fuzz/support/fuzz_input.hpp"
#include "module/dto/ssh_param_json.hpp"
#include "service/session/ssh_session_service_dto.hpp"
#include "utils/json/json.hpp"

namespace fuzz::json_records {

using Session = entity::entities::session::Model;
using SessionList = std::vector<Session>;
using SshSession = service::SshSessionDto;          // stored proxy form, jump host by id
using SshConnect = module::InitSshConnectDto;       // request proxy form: jump-host chains

template <class T>
void check_written_form(const T& value) {
  const std::string text = utils::json::to_text(value);
  auto from_text = utils::json::from_text<T>(text);
  check(from_text.has_value(), "a written record reads back from its text");
  check(*from_text == value, "a written record reads back unchanged from its text");
  const auto tree = utils::json::to_value(value);
  auto from_value = utils::json::from_value<T>(tree);
  check(from_value.has_value(), "a written record reads back from its value");
  check(*from_value == value, "a written record reads back unchanged from its value");
}

template <class T>
void check_read(const std::expected<T, std::string>& read) {
  if (!read) {
    check(!read.error().empty(), "a refusal carries a message");
    return;
  }
  check_written_form(*read);
}

}  // namespace fuzz::json_records
