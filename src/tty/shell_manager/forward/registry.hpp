#pragma once
// Running port forwards of the whole process, keyed by rule id. Each entry knows the connection it
// runs on, so a stop needs no terminal and a channel the server opens reaches only the targets of
// its own connection.
//
// Starting and stopping go through forwards.hpp; this is the map and its close signals.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/ssh/connection.hpp"

namespace tty::forward {

struct Local {
  std::string listen_host;
  std::uint16_t listen_port = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
  bool operator==(const Local&) const = default;
};
struct Remote {
  std::string listen_host;
  std::uint16_t listen_port = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
  bool operator==(const Remote&) const = default;
};
struct Dynamic {
  std::string listen_host;
  std::uint16_t listen_port = 0;
  bool operator==(const Dynamic&) const = default;
};
using PortForwardKind = std::variant<Local, Remote, Dynamic>;

// Given once by a stop; the listener closes its acceptor inside `give`, under the same lock that
// starts each accept, so the port is free when the stop returns and no accept slips in after it.
class CloseSignal {
 public:
  void give();
  bool given() const;
  // Runs `fn` under the signal's lock unless it was given; false when it was.
  bool unless_given(const std::function<void()>& fn);
  void on_give(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  bool given_ = false;
  std::function<void()> hook_;
};

struct PortForwardEntry {
  std::string id;
  PortForwardKind kind;
  std::shared_ptr<CloseSignal> close_signal;
  std::shared_ptr<core::ssh::SshConnection> connection;
};

class PortForwardRegistry {
 public:
  static PortForwardRegistry& instance();

  // Inserts under entry.id, replacing what was there.
  std::string register_entry(PortForwardEntry entry);
  std::optional<PortForwardEntry> get(const std::string& id) const;
  std::optional<PortForwardEntry> remove(const std::string& id);
  // Takes the entry out only when it still carries `signal` (a later start may own the id now).
  void remove_if_own(const std::string& id, const std::shared_ptr<CloseSignal>& signal);
  std::vector<PortForwardEntry> list() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, PortForwardEntry> entries_;
};

}  // namespace tty::forward
