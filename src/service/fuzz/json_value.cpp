// The strict record reader on an already parsed ordered_json value, as command arguments and
// stored columns arrive: the text is parsed by nlohmann first, then read as each record.
#include <nlohmann/json.hpp>

#include "service/fuzz/records.hpp"

int fuzz_one(std::span<const std::byte> data) {
  using namespace fuzz::json_records;
  const auto tree = nlohmann::ordered_json::parse(fuzz::as_text(data), nullptr, false);
  if (tree.is_discarded()) return 0;
  check_read(utils::json::from_value<Session>(tree));
  check_read(utils::json::from_value<SessionList>(tree));
  check_read(utils::json::from_value<SshSession>(tree));
  if (auto connect = utils::json::from_value<SshConnect>(tree)) {
    (void)utils::json::debug_string(*connect);
  }
  (void)utils::json::from_value<module::RequestProxyType>(tree);
  (void)utils::json::from_value<module::StoredProxyType>(tree);
  (void)utils::json::from_value<module::TtySize>(tree);
  return 0;
}
