// The strict record reader on JSON text from outside (snapshots, stored JSON columns): a session
// node, a list of them, an SSH session whose proxy may be a jump host, and a connect request whose
// jump hosts nest.
#include "service/fuzz/records.hpp"

int fuzz_one(std::span<const std::byte> data) {
  using namespace fuzz::json_records;
  const std::string_view text = fuzz::as_text(data);
  check_read(utils::json::from_text<Session>(text));
  check_read(utils::json::from_text<SessionList>(text));
  check_read(utils::json::from_text<SshSession>(text));
  if (auto connect = utils::json::from_text<SshConnect>(text)) {
    (void)utils::json::debug_string(*connect);
  }
  if (auto session = utils::json::from_text<SshSession>(text)) {
    (void)utils::json::debug_string(*session);
  }
  return 0;
}
