#pragma once
// The SFTP panels: one client per open panel, keyed by the panel's channel token. Each client has
// an SSH connection of its own (never pooled), so closing a panel never touches its terminal.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/ssh/connection.hpp"
#include "module/dto/ssh_param.hpp"
#include "tty/sftp_manager/transfer/progress.hpp"
#include "tty/sftp_manager/transfer/transfer_limit.hpp"
#include "tty/shell_manager/token.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

inline constexpr std::string_view kLogTarget = "Norvik::tty::sftp_manager::sftp";
inline constexpr std::string_view kNoClientText = "SFTP通道不存在";
inline constexpr std::string_view kNoSessionText = "SSH session is not available";

// The panel's connection behind one lock. A command holds it only where the slot itself must not
// change meanwhile (a reconnect, the editor's reads and saves, the close); code inside a hold passes
// the handle down and never takes the slot again. Everything else takes the handle with `current`
// and lets go, so no remote command or server answer is waited for under the lock.
class ConnectionSlot {
 public:
  using Handle = std::shared_ptr<core::ssh::SshConnection>;

  explicit ConnectionSlot(Handle connection) : connection_(std::move(connection)) {}

  class Guard {
   public:
    explicit Guard(ConnectionSlot& slot) : lock_(slot.mutex_), slot_(&slot) {}
    // The handle, or "SSH session is not available" for an empty slot.
    utils::Result<Handle> connection() const;
    bool empty() const { return !slot_->connection_ || !*slot_->connection_; }
    const std::optional<Handle>& value() const { return slot_->connection_; }
    void replace(Handle connection) { slot_->connection_ = std::move(connection); }

   private:
    std::unique_lock<std::mutex> lock_;
    ConnectionSlot* slot_;
  };

  Guard lock() { return Guard(*this); }
  // The handle as it is now, the lock held only to copy it: for remote commands, which may run
  // for long and must never keep the panel's other commands waiting. The copy keeps the
  // connection alive even when a reconnect replaces it meanwhile.
  utils::Result<Handle> current();

 private:
  std::mutex mutex_;
  std::optional<Handle> connection_;
};

// One panel's client. `session_id` is the saved session the panel was opened for: listings are
// cached under it, so a change made through this client drops the listings a panel of the same
// session would be served.
struct SftpClient {
  SftpClient(module::SshParam param, ChannelToken channel, std::string session, ConnectionSlot::Handle connection)
      : ssh_param(std::move(param)), token(channel), session_id(std::move(session)), slot(std::move(connection)) {}

  const module::SshParam ssh_param;
  const ChannelToken token;
  const std::string session_id;
  ConnectionSlot slot;
  // Where the panel's transfers report; the panel's open installs the "sftp-ts" emitter.
  ProgressCell progress;
  // Taken by every transfer before it takes the slot, and kept to its end.
  TransferLimit transfer_limit;
};

class SftpManager {
 public:
  std::shared_ptr<SftpClient> get_sftp_client(const ChannelToken& token) const;
  // Registers `client` under its token, replacing (and so releasing) any client registered there.
  void insert_sftp_client(std::shared_ptr<SftpClient> client);
  // Takes the client of `token` out of the map; nothing when there is none.
  std::shared_ptr<SftpClient> remove_sftp_client(const ChannelToken& token);

 private:
  mutable std::mutex mutex_;  // held for one map operation, never across a wait
  std::map<ChannelToken, std::shared_ptr<SftpClient>> clients_;
};

}  // namespace tty::sftp_manager
