#pragma once
// Test doubles for the terminal commands: a Shell that records what it is sent, an event recorder,
// and a terminal service wired to them.
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/dispatcher.hpp"
#include "plugin/event_sink.hpp"
#include "plugin/terminal/terminal_plugin.hpp"
#include "service/terminal/terminal_service.hpp"
#include "tty/manager/connection_manager.hpp"
#include "tty/shell_manager/manager.hpp"
#include "tty/terminal/shell.hpp"

namespace terminal_test {

class FakeShell final : public tty::Shell {
 public:
  explicit FakeShell(tty::ShellKind kind = tty::ShellKind::Local, tty::ConnectionLease lease = {})
      : kind_(kind), lease_(std::move(lease)) {}

  tty::ShellKind kind() const override { return kind_; }
  utils::Result<void> send(tty::ShellMsg msg) override {
    std::lock_guard lock(mutex_);
    if (dead_) return utils::fail("断开连接");
    received_.push_back(std::move(msg));
    return {};
  }
  utils::Result<void> run() override { return {}; }
  void release_connection() override {
    std::lock_guard lock(mutex_);
    lease_.release();
  }

  void die() {
    std::lock_guard lock(mutex_);
    dead_ = true;
  }
  std::vector<tty::ShellMsg> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The data messages' bytes, joined.
  std::string data() const {
    std::string out;
    for (const auto& msg : received())
      if (auto* d = std::get_if<tty::shell_msg::Data>(&msg)) out += d->bytes;
    return out;
  }
  bool got_close() const {
    for (const auto& msg : received())
      if (std::holds_alternative<tty::shell_msg::Close>(msg)) return true;
    return false;
  }

 private:
  tty::ShellKind kind_;
  mutable std::mutex mutex_;
  tty::ConnectionLease lease_;
  std::vector<tty::ShellMsg> received_;
  bool dead_ = false;
};

inline tty::ChannelToken token_n(std::uint8_t n) {
  tty::ChannelToken::Bytes bytes{};
  bytes[15] = n;
  return tty::ChannelToken(bytes);
}

inline std::shared_ptr<const tty::EventEmitter> emitter_for(std::shared_ptr<plugin::RecordingEventSink> sink) {
  return std::make_shared<const tty::EventEmitter>(
      [sink](const std::string& name, nlohmann::ordered_json payload, const tty::EventConsumed& consumed) {
        sink->emit(name, std::move(payload));
        if (consumed) consumed();
      });
}

// A pool whose "connections" are null: counting and releasing work, nothing is dialled.
inline std::shared_ptr<tty::ConnectionManager> null_connections() {
  return std::make_shared<tty::ConnectionManager>(
      [](const module::SshParam&) -> utils::Result<std::shared_ptr<core::ssh::SshConnection>> {
        return std::shared_ptr<core::ssh::SshConnection>();
      });
}

struct Rig {
  std::shared_ptr<tty::ShellManager> shells = std::make_shared<tty::ShellManager>();
  std::shared_ptr<tty::ConnectionManager> connections = null_connections();
  std::shared_ptr<plugin::RecordingEventSink> events = std::make_shared<plugin::RecordingEventSink>();
  std::vector<std::shared_ptr<tty::Shell>> started;  // what the worker starter was given
  utils::Result<void> start_result;
  std::shared_ptr<service::TerminalService> service;
  plugin::Dispatcher dispatcher;

  explicit Rig(service::TerminalLookups lookups = {}) {
    service = std::make_shared<service::TerminalService>(
        shells, connections, std::move(lookups), emitter_for(events),
        [this](std::shared_ptr<tty::Shell> shell, tty::WorkerStyle) {
          started.push_back(std::move(shell));
          return start_result;
        });
    plugin::terminal_plugin::register_commands(dispatcher, service);
  }

  // One share of `key` in the pool, as an open with reuse on takes it.
  tty::ConnectionLease pool_share(const std::string& key) {
    module::SshParam param;
    param.reuse_session = true;
    return std::move(connections->ssh_connections.lease(key, param).value());
  }
  std::size_t shares(const std::string& key) const { return connections->ssh_connections.pool().ref_count(key); }
};

}  // namespace terminal_test
