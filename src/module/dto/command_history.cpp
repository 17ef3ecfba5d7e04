#include "module/dto/command_history.hpp"

#include "utils/json/debug.hpp"

namespace module {

std::string debug_form(const AddHistoryCmdDTO& dto) {
  std::string out = "AddHistoryCmdDTO { cmd: ";
  utils::json::DebugWriter writer(out);
  writer.quoted(dto.cmd);
  writer.raw(", type: ");
  writer.quoted(dto.type);
  writer.raw(", session_id: ");
  writer.quoted(dto.session_id);
  writer.raw(" }");
  return out;
}

}  // namespace module
