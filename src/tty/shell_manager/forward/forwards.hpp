#pragma once
// Starting and stopping the port forwards of the registry (registry.hpp), on a given connection.
//
// A start is skipped when the same kind with byte-equal settings already runs under the id on a
// connection that is still open; any other entry under the id (another kind, other settings, or a
// connection that has closed since) is stopped by its own kind first, then the new one starts.
// An empty listen host means 127.0.0.1, for every kind. Starts and stops of one id are serialised, so no running forward ever drops out of the registry
// while it still runs. Local and dynamic stops close the listener before they return, so the same
// port can be bound again at once.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/ssh/connection.hpp"
#include "tty/shell_manager/forward/registry.hpp"
#include "utils/error.hpp"

namespace tty::forward {

inline constexpr std::string_view kLogTarget = "Norvik::tty::shell_manager::shell";
inline constexpr std::string_view kKindMismatchText = "端口转发类型不匹配";
// Where a forward listens when its rule gives an empty host.
inline constexpr std::string_view kDefaultListenHost = "127.0.0.1";

utils::Result<void> start_forward(const std::string& id, const PortForwardKind& kind,
                                  std::shared_ptr<core::ssh::SshConnection> connection);
// Stops what runs under `id` when it is of the kind with index `kind_index` of PortForwardKind
// (0 local, 1 remote, 2 dynamic). Nothing under the id: success. Another kind: "端口转发类型不匹配",
// and the entry stays registered. A remote forward is cancelled on its own connection; when that
// connection has closed, the server has dropped it already and nothing is sent.
utils::Result<void> stop_forward(const std::string& id, std::size_t kind_index);
// Every entry, each by its own kind (at logout, when no rule can reach them any more).
void stop_all_forwards();

}  // namespace tty::forward
