#pragma once
// Which processes hold TCP connections on the server and how many bytes each connection moved in
// one second: two `ss -nti` snapshots a second apart, joined with the socket table of `ss -aptn`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/record.hpp"

namespace tty::monitor {

// A group (a listening socket, or "_" everywhere for a process that listens on none of its
// connections' ports) or, inside a group's `subset`, one established connection. Ports and pids
// stay the texts `ss` printed.
struct NetConnection {
  std::string localIp;
  std::string localPort;
  std::optional<std::string> remoteIp;
  std::string remotePort;
  std::string state;
  std::optional<std::string> pid;
  std::optional<std::string> procName;
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
  std::vector<NetConnection> subset;
  std::uint16_t ipCount = 0;
  std::uint16_t connectCount = 0;
  static constexpr auto json_record() {
    using utils::json::field;
    using C = NetConnection;
    return utils::json::record("NetConnection", field("localIp", &C::localIp), field("localPort", &C::localPort),
                               field("remoteIp", &C::remoteIp), field("remotePort", &C::remotePort),
                               field("state", &C::state), field("pid", &C::pid), field("procName", &C::procName),
                               field("rxBytes", &C::rxBytes), field("txBytes", &C::txBytes),
                               field("subset", &C::subset), field("ipCount", &C::ipCount),
                               field("connectCount", &C::connectCount));
  }
};

// The two snapshots, separated by the echoed line; every connection line is led by "tcp".
inline constexpr std::string_view kTrafficSnapshotCommand =
    " ss -nti  state established | awk '/^[[:digit:]]+/{print \"tcp\", $0; next} {print \"    \", $0}'"
    " && echo \"Qorel system\" && sleep 1 && "
    "ss -nti  state established | awk '/^[[:digit:]]+/{print \"tcp\", $0; next} {print \"    \", $0}'";
inline constexpr std::string_view kTrafficSnapshotSeparator = "Qorel system";
inline constexpr std::string_view kSocketTableCommand = "ss -aptn";

// Listening sockets in table order, then one group per process whose connections meet no
// listener, in the order of their first connection. Only rows with a pid count; an empty `pid` or
// `port` filters nothing, else it must equal the row's pid or local port. Byte counts are the
// growth over the window; a counter that went down (a reused key) gives its later value, and the
// sums and counts saturate instead of wrapping.
std::vector<NetConnection> analyse_traffic(std::string_view snapshots, std::string_view socket_table,
                                           const std::optional<std::string>& pid,
                                           const std::optional<std::string>& port);

}  // namespace tty::monitor
