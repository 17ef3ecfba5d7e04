#pragma once
// A forwarding rule as the UI sends it (add, update) and as the engine starts it, and the filter of
// the rule list. Forward types: 1 local, 2 remote, 3 dynamic (SOCKS5); any code is stored, only a
// start or stop refuses an unknown one. Status: 1 on, 0 off.
//
// Trap: the field order, which is also the 9-element array form, puts `port` before `targetHost`
// and `host`; the stored row keeps host, port, target host, target port.
#include <cstdint>
#include <optional>
#include <string>

#include "utils/json/json.hpp"

namespace module {

inline constexpr std::int16_t kForwardLocal = 1;
inline constexpr std::int16_t kForwardRemote = 2;
inline constexpr std::int16_t kForwardDynamic = 3;

struct PortForwardingDto {
  std::optional<std::string> id;
  std::string session_id;
  std::int16_t forward_type = 0;
  std::int16_t status = 0;
  std::optional<std::uint16_t> port;
  std::optional<std::string> target_host;
  std::optional<std::string> host;
  std::optional<std::uint16_t> target_port;
  std::optional<std::string> description;

  bool operator==(const PortForwardingDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("PortForwardingDto", field("id", &PortForwardingDto::id),
                               field("sessionId", &PortForwardingDto::session_id),
                               field("forwardType", &PortForwardingDto::forward_type),
                               field("status", &PortForwardingDto::status), field("port", &PortForwardingDto::port),
                               field("targetHost", &PortForwardingDto::target_host),
                               field("host", &PortForwardingDto::host),
                               field("targetPort", &PortForwardingDto::target_port),
                               field("description", &PortForwardingDto::description));
  }
};

struct FindPortForwardingDto {
  std::optional<std::string> session_id;
  std::optional<std::int16_t> forward_type;
  std::optional<std::int16_t> status;

  bool operator==(const FindPortForwardingDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("FindPortForwardingDto", field("sessionId", &FindPortForwardingDto::session_id),
                               field("forwardType", &FindPortForwardingDto::forward_type),
                               field("status", &FindPortForwardingDto::status));
  }
};

}  // namespace module
