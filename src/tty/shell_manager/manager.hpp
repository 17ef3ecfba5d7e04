#pragma once
// Every open terminal, by its tab's token. The open commands register a terminal; the terminal
// commands and every later area (SFTP, forwarding, monitor, Docker, completion) find it here and,
// for an SSH terminal, borrow its connection:
//
//   auto client = manager.ssh_connection(token);   // "通道不存在" / "不是SSH连接" when it cannot
//   if (!client) return std::unexpected(client.error());
//   auto channel = (*client)->get()->open_session_channel();
//
// (`ssh_shell(token)` gives the terminal itself: its samples, open_shell_channel(), connection_key()).
//
// The map is behind one mutex, held only for a lookup, an insertion, a removal and the two loops
// that must see one consistent set (broadcast input, logout); inside those loops each shell only
// queues a message. The broadcast flag has a reader-writer lock of its own and is never held
// together with the map's mutex.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/ssh/shared_client.hpp"
#include "tty/shell_manager/token.hpp"
#include "tty/terminal/shell.hpp"
#include "utils/error.hpp"

namespace tty {

inline constexpr std::string_view kChannelNotFoundText = "通道不存在";
inline constexpr std::string_view kNotSshText = "不是SSH连接";

class SshShell;

class ShellManager {
 public:
  // Registers `shell` under `token` and returns the terminal it replaced there, if any. The caller
  // must retire a replaced terminal (retire_shell): left alone it would go on sending output
  // into the new tab and keep its pooled connection forever.
  std::shared_ptr<Shell> register_shell(const ChannelToken& token, std::shared_ptr<Shell> shell);

  std::shared_ptr<Shell> find_shell(const ChannelToken& token) const;

  // The SSH terminal under `token`: "通道不存在" when there is none, "不是SSH连接" when it is
  // another kind.
  utils::Result<std::shared_ptr<SshShell>> ssh_shell(const ChannelToken& token) const;
  // Its connection slot, for an area that needs only the client.
  utils::Result<std::shared_ptr<core::ssh::SharedClient>> ssh_connection(const ChannelToken& token) const;

  // Removes the entry only while it still holds `shell` (an open whose worker could not start).
  bool unregister_if(const ChannelToken& token, const Shell* shell);

  // terminal_close: removes the terminal, queues its Close and has it give back its pooled share.
  // An unknown token is no failure.
  void close_shell(const ChannelToken& token);

  // Logout: every terminal is told to close and gives back its pooled share; the map is emptied.
  void close_all_shells();

  // Input from terminal_write: to the one terminal, or to every terminal while broadcast is on.
  utils::Result<void> write(const ChannelToken& token, std::string bytes);
  // Always to the addressed terminal only.
  utils::Result<void> resize(const ChannelToken& token, std::uint16_t rows, std::uint16_t cols);

  bool broadcast() const;
  void set_broadcast(bool enable);

  std::size_t size() const;

 private:
  mutable std::mutex map_mutex_;
  std::map<ChannelToken, std::shared_ptr<Shell>> shells_;
  mutable std::shared_mutex broadcast_mutex_;
  bool broadcast_ = false;
};

// The end of closing a terminal that has already left the map: queue its Close (the result does
// not matter), then have it give back its pooled share, or note a closed Telnet connection.
void retire_shell(Shell& shell);

}  // namespace tty
