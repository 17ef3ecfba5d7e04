#pragma once
// Forwarding rules: the stored rows of `port_forwarding` and the forwards they run on an SSH
// terminal's connection.
//
// Every failure the commands report is written once on "app" at Error (the bare text) and then
// returned, except "未连接到SSH会话", and a find by id of an unknown rule, which answers none. Every
// successful write notifies once, after it committed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/entities/port_forwarding.hpp"
#include "entity/frame/executor.hpp"
#include "module/dto/port_forwarding.hpp"
#include "service/db/handle.hpp"
#include "tty/shell_manager/forward/registry.hpp"
#include "tty/shell_manager/manager.hpp"
#include "tty/shell_manager/token.hpp"
#include "utils/error.hpp"

namespace tty {
class SshShell;
}

namespace service {

using PortForwardingRecord = entity::entities::port_forwarding::Model;

inline constexpr std::string_view kPortForwardingExistsText = "端口转发配置已存在，请勿重复添加";
inline constexpr std::string_view kPortForwardingNotFoundText = "Port forwarding not found";
inline constexpr std::string_view kNotConnectedToSshText = "未连接到SSH会话";

// True when another stored rule has the same session, type and both ends (NULL matching only
// NULL, texts compared exactly); `exclude_id` leaves the rule being updated out.
utils::Result<bool> find_duplicate_port_forwarding(const module::PortForwardingDto& dto, entity::Executor executor,
                                                   const std::optional<std::string>& exclude_id = std::nullopt);

// The forward a rule describes: "不支持的端口转发类型: N" for an unknown type, else the first
// missing end in the order port, target host, target port, host (dynamic: port, host).
utils::Result<tty::forward::PortForwardKind> port_forward_kind(const module::PortForwardingDto& dto);

// The engine: checks the rule's type and ends, then starts (or keeps) its forward on the
// terminal's connection; the stop needs no terminal, since every running forward knows its own.
utils::Result<void> start_port_forward(const std::string& id, const module::PortForwardingDto& dto,
                                       tty::SshShell& ssh);
utils::Result<void> stop_port_forward(const std::string& id, std::int16_t forward_type);
// Stops every running forward (logout: their rules are gone).
void stop_all_port_forwards();

class PortForwardingService {
 public:
  PortForwardingService(db::Handle db, std::shared_ptr<tty::ShellManager> shells);

  // Gives the new id. With a terminal and a status other than 0 the forward starts first; when the
  // insert then fails, it is stopped again.
  utils::Result<std::string> add(const std::optional<tty::ChannelToken>& channel, const module::PortForwardingDto& dto);
  utils::Result<PortForwardingRecord> update(const std::optional<tty::ChannelToken>& channel, const std::string& id,
                                             const module::PortForwardingDto& dto);
  // The delete and its deletion-log entry commit together; the running forward stops after.
  utils::Result<void> remove(const std::optional<tty::ChannelToken>& channel, const std::string& id);
  utils::Result<PortForwardingRecord> update_status(const std::string& id, std::int16_t status);
  utils::Result<void> batch_update_status(const std::vector<std::string>& ids, std::int16_t status);
  // Starts the session's rules with status 1, newest first; a failing one is logged and skipped.
  utils::Result<void> start_enabled(const std::optional<tty::ChannelToken>& channel, const std::string& session_id);

  utils::Result<std::optional<PortForwardingRecord>> find_by_id(const std::string& id);
  utils::Result<std::vector<PortForwardingRecord>> find_by_session_id(const std::string& session_id);
  utils::Result<std::vector<PortForwardingRecord>> list(const module::FindPortForwardingDto& filter);

 private:
  // None for an absent token; "通道不存在" / "不是SSH连接" (logged) for a bad one.
  utils::Result<std::shared_ptr<tty::SshShell>> terminal(const std::optional<tty::ChannelToken>& channel) const;

  db::Handle db_;
  std::shared_ptr<tty::ShellManager> shells_;
};

}  // namespace service
