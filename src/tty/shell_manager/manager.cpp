/*
 * Holds the map from tokens to open terminals and routes input, resizing and closing through it.
 * Single-terminal operations copy the shared pointer out under map_mutex_ and use the terminal
 * after unlocking, so a concurrent close cannot destroy it mid-call. Closing queues the terminal's
 * close first and releases its connection share afterwards, with the map unlocked.
 */
#include "tty/shell_manager/manager.hpp"

#include "tty/terminal/ssh_shell.hpp"
#include "utils/log.hpp"

namespace tty {
namespace {
constexpr std::string_view kManagerTarget = "Norvik::tty::shell_manager::manager";
}

std::shared_ptr<Shell> ShellManager::register_shell(const ChannelToken& token, std::shared_ptr<Shell> shell) {
  std::lock_guard lock(map_mutex_);
  // A new token gets an empty slot here, so the returned pointer is null when nothing was
  // replaced.
  auto& slot = shells_[token];
  std::shared_ptr<Shell> replaced = std::move(slot);
  slot = std::move(shell);
  return replaced;
}

std::shared_ptr<Shell> ShellManager::find_shell(const ChannelToken& token) const {
  std::lock_guard lock(map_mutex_);
  auto it = shells_.find(token);
  if (it == shells_.end()) return nullptr;
  return it->second;
}

utils::Result<std::shared_ptr<SshShell>> ShellManager::ssh_shell(const ChannelToken& token) const {
  auto shell = find_shell(token);
  if (!shell) return utils::fail(std::string(kChannelNotFoundText));
  // The cast yields null for a terminal that is not an SshShell, which separates a wrong kind from
  // an unknown token.
  auto ssh = std::dynamic_pointer_cast<SshShell>(shell);
  if (!ssh) return utils::fail(std::string(kNotSshText));
  return ssh;
}

utils::Result<std::shared_ptr<core::ssh::SharedClient>> ShellManager::ssh_connection(const ChannelToken& token) const {
  auto ssh = ssh_shell(token);
  if (!ssh) return std::unexpected(ssh.error());
  return (*ssh)->connection();
}

bool ShellManager::unregister_if(const ChannelToken& token, const Shell* shell) {
  std::lock_guard lock(map_mutex_);
  auto it = shells_.find(token);
  // Compares addresses, so another terminal registered since under the same token stays in place.
  if (it == shells_.end() || it->second.get() != shell) return false;
  shells_.erase(it);
  return true;
}

void retire_shell(Shell& shell) {
  (void)shell.close();
  shell.release_connection();
  if (shell.kind() == ShellKind::Telnet) utils::log::info(kManagerTarget, "Telnet 连接已关闭");
}

void ShellManager::close_shell(const ChannelToken& token) {
  std::shared_ptr<Shell> removed;
  {
    std::lock_guard lock(map_mutex_);
    auto it = shells_.find(token);
    if (it == shells_.end()) return;
    // Moving the pointer out keeps the terminal alive past the erase, so retire_shell can run
    // without the mutex.
    removed = std::move(it->second);
    shells_.erase(it);
  }
  retire_shell(*removed);
}

void ShellManager::close_all_shells() {
  std::map<ChannelToken, std::shared_ptr<Shell>> closed;
  {
    std::lock_guard lock(map_mutex_);
    for (const auto& [token, shell] : shells_) {
      utils::log::info(kManagerTarget, "关闭{}连接", token.to_string());
      (void)shell->close();
    }
    // Swapped in the same locked section as the closes, so no terminal can register in between and
    // leave the map without being told to close.
    closed.swap(shells_);
  }
  // The pool is touched only with the map unlocked, as in close_shell.
  for (const auto& [token, shell] : closed) shell->release_connection();
}

utils::Result<void> ShellManager::write(const ChannelToken& token, std::string bytes) {
  if (broadcast()) {
    // The map stays locked for the whole pass so no terminal opens or closes in the middle of it;
    // each write only queues a message.
    std::lock_guard lock(map_mutex_);
    for (const auto& [other, shell] : shells_) {
      // The first failure ends the pass: if the second of three terminals fails, the first has the
      // input and the third gets none. The token is not looked up in this mode, so an unknown one
      // is no error.
      if (auto sent = shell->write(bytes); !sent) return sent;
    }
    return {};
  }
  auto shell = find_shell(token);
  if (!shell) return utils::fail(std::string(kChannelNotFoundText));
  return shell->write(std::move(bytes));
}

utils::Result<void> ShellManager::resize(const ChannelToken& token, std::uint16_t rows, std::uint16_t cols) {
  auto shell = find_shell(token);
  if (!shell) return utils::fail(std::string(kChannelNotFoundText));
  return shell->resize(rows, cols);
}

bool ShellManager::broadcast() const {
  std::shared_lock lock(broadcast_mutex_);
  return broadcast_;
}

void ShellManager::set_broadcast(bool enable) {
  std::unique_lock lock(broadcast_mutex_);
  broadcast_ = enable;
}

std::size_t ShellManager::size() const {
  std::lock_guard lock(map_mutex_);
  return shells_.size();
}

}  // namespace tty
