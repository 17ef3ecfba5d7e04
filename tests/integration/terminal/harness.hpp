#pragma once
// Drives the terminal commands through the dispatcher with real back ends and records what each
// tab receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "integration/ssh/peers.hpp"
#include "plugin/dispatcher.hpp"
#include "plugin/terminal/terminal_plugin.hpp"
#include "service/terminal/terminal_service.hpp"
#include "tty/manager/connection_manager.hpp"
#include "tty/shell_manager/manager.hpp"
#include "unit/dispatch/calls.hpp"
#include "utils/log.hpp"

namespace terminal_it {

using namespace std::chrono_literals;

// Everything the tabs were sent, by token. The record is shared with the emitter, so a worker that
// is still finishing after a test has ended never writes into a destroyed object.
class Tabs {
 public:
  struct Rx {
    std::uint32_t fd;
    std::string data;
  };

  std::shared_ptr<const tty::EventEmitter> emitter() {
    return std::make_shared<const tty::EventEmitter>(
        [state = state_](const std::string& name, nlohmann::ordered_json payload, tty::EventConsumed consumed) {
          std::lock_guard lock(state->mutex);
          if (consumed) {
            // Output is consumed at once unless the test holds the consumer.
            if (state->holding || state->held_tabs.contains(payload["token"].get<std::string>()))
              state->owed.push_back(std::move(consumed));
            else
              consumed();
          }
          if (name == "shell-rx") {
            const auto token = payload["token"].get<std::string>();
            const auto fd = payload["fd"].get<std::uint32_t>();
            auto data = payload["data"].get<std::string>();
            if (fd == 0) state->text[token] += data;
            state->rx[token].push_back({fd, std::move(data)});
          }
          ++state->events;
          state->changed.notify_all();
        });
  }

  // All fd 0 text of the tab so far.
  std::string output(const tty::ChannelToken& token) const {
    std::lock_guard lock(state_->mutex);
    return output_locked(token.to_string());
  }
  std::size_t output_size(const tty::ChannelToken& token) const {
    std::lock_guard lock(state_->mutex);
    return output_locked(token.to_string()).size();
  }
  std::vector<Rx> received(const tty::ChannelToken& token) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->rx.find(token.to_string());
    return it == state_->rx.end() ? std::vector<Rx>{} : it->second;
  }
  std::vector<std::string> notices(const tty::ChannelToken& token) const {
    std::vector<std::string> out;
    for (const auto& rx : received(token))
      if (rx.fd == 1) out.push_back(rx.data);
    return out;
  }
  std::size_t events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }

  // A page that stops consuming the output of every tab, or of one: it is recorded but not
  // counted as consumed until resumed.
  void hold_consumer(std::optional<tty::ChannelToken> tab = std::nullopt) {
    std::lock_guard lock(state_->mutex);
    if (tab)
      state_->held_tabs.insert(tab->to_string());
    else
      state_->holding = true;
  }
  void resume_consumer() {
    std::vector<tty::EventConsumed> owed;
    {
      std::lock_guard lock(state_->mutex);
      state_->holding = false;
      state_->held_tabs.clear();
      owed.swap(state_->owed);
    }
    for (auto& consumed : owed) consumed();
  }
  // Waits until the tab's fd 0 text has stopped growing for half a second; answers its size.
  std::size_t settled_output(const tty::ChannelToken& tab) const {
    std::size_t last = output_size(tab);
    for (int quiet = 0; quiet < 5;) {
      std::this_thread::sleep_for(100ms);
      const std::size_t now = output_size(tab);
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return last;
  }

  // Waits until the tab's fd 0 text, after `from` bytes, holds `needle`. Each wake-up searches only
  // what came since the last one (and the needle's length before it): the check runs under the lock
  // the emitter takes for every event, so a check that went over the whole text would make a flood
  // of small events cost its length once per event and hold up the connection's thread meanwhile.
  bool wait_output(const tty::ChannelToken& token, const std::string& needle, std::size_t from = 0,
                   std::chrono::milliseconds limit = 15s) const {
    const std::string key = token.to_string();
    std::size_t search_from = from;
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] {
      const std::string& all = output_locked(key);
      if (all.size() < from) return false;
      if (all.find(needle, search_from) != std::string::npos) return true;
      const std::size_t overlap = needle.empty() ? 0 : needle.size() - 1;
      search_from = std::max(from, all.size() > overlap ? all.size() - overlap : 0);
      return false;
    });
  }
  bool wait_notice(const tty::ChannelToken& token, std::chrono::milliseconds limit = 15s) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] {
      auto it = state_->rx.find(token.to_string());
      if (it == state_->rx.end()) return false;
      for (const auto& rx : it->second)
        if (rx.fd == 1) return true;
      return false;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::vector<Rx>> rx;
    // The fd 0 text of each tab, kept whole as it arrives.
    std::map<std::string, std::string> text;
    std::size_t events = 0;
    bool holding = false;
    std::set<std::string> held_tabs;
    std::vector<tty::EventConsumed> owed;
  };

  const std::string& output_locked(const std::string& token) const {
    static const std::string none;
    auto it = state_->text.find(token);
    return it == state_->text.end() ? none : it->second;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline tty::ChannelToken fresh_token() {
  static std::atomic<std::uint32_t> next{1};
  tty::ChannelToken::Bytes bytes{};
  const std::uint32_t n = next++;
  bytes[0] = 0xab;
  bytes[12] = static_cast<std::uint8_t>(n >> 24);
  bytes[13] = static_cast<std::uint8_t>(n >> 16);
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  bytes[15] = static_cast<std::uint8_t>(n);
  return tty::ChannelToken(bytes);
}

struct Rig {
  Tabs tabs;
  std::shared_ptr<tty::ShellManager> shells = std::make_shared<tty::ShellManager>();
  std::shared_ptr<tty::ConnectionManager> connections;
  std::shared_ptr<service::TerminalService> service;
  plugin::Dispatcher dispatcher;

  explicit Rig(service::TerminalLookups lookups,
               std::shared_ptr<tty::ConnectionManager> pool = std::make_shared<tty::ConnectionManager>())
      : connections(std::move(pool)) {
    service = std::make_shared<service::TerminalService>(shells, connections, std::move(lookups), tabs.emitter());
    plugin::terminal_plugin::register_commands(dispatcher, service);
  }

  std::optional<norvik_test::Answer> call(const std::string& name, const std::string& json) {
    return norvik_test::call(dispatcher, name, json, 60s);
  }
  // Opens a tab through `command`, whose init object is `request` (`initDto` for terminal_open,
  // `initConnectDto` for the other kinds); the tab's token.
  tty::ChannelToken open(const std::string& command, const std::string& request) {
    auto token = fresh_token();
    auto answer = call(command, fmt::format(R"({{"{}":{},"channelId":"{}"}})",
                                            command == "terminal_open" ? "initDto" : "initConnectDto", request,
                                            token.to_string()));
    EXPECT_TRUE(answer && answer->resolved()) << (answer ? answer->value.dump() : "no answer");
    return token;
  }
  // A tab of the stored SSH session `session`: 80x24, no proxy.
  tty::ChannelToken open(const std::string& session) {
    return open("terminal_open", fmt::format(R"({{"channelId":"c","sessionId":"{}","ttySize":[80,24,0,0],"proxyType":{{"type":"direct"}}}})",
                                             session));
  }
  void type(const tty::ChannelToken& token, std::string_view text) {
    std::string data = "[";
    for (unsigned char c : text) data += fmt::format("{}{}", data.size() > 1 ? "," : "", static_cast<int>(c));
    data += "]";
    auto answer = call("terminal_write", fmt::format(R"({{"channelId":"{}","data":{}}})", token.to_string(), data));
    ASSERT_TRUE(answer && answer->resolved()) << (answer ? answer->value.dump() : "no answer");
  }
  void resize(const tty::ChannelToken& token, int rows, int cols) {
    auto answer = call("terminal_resize", fmt::format(R"({{"channelId":"{}","ttySize":[{},{},0,0]}})",
                                                      token.to_string(), cols, rows));
    ASSERT_TRUE(answer && answer->resolved());
  }
  void close(const tty::ChannelToken& token) {
    auto answer = call("terminal_close", fmt::format(R"({{"channelId":"{}"}})", token.to_string()));
    ASSERT_TRUE(answer && answer->resolved());
  }
};

// Waits for `done` (checked every 20 ms) at most `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The servers most tests use, started on first use and stopped when the program ends: starting
// and stopping a server costs more than most tests take.
inline ssh_test::Peer& shared_sshd() { return ssh_test::shared_peer("terminal-sshd", "sshd.sh", {"--x11"}); }
inline ssh_test::Peer& shared_shell_telnetd() { return ssh_test::shared_peer("telnetd-sh", "telnetd.sh"); }

inline bool has_message(const utils::log::Capture& capture, std::string_view target, utils::log::Level level,
                        std::string_view needle) {
  for (const auto& m : capture.messages(target, level))
    if (m.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace terminal_it

#include "build_settings.hpp"
#include "service/session/ssh_record_source.hpp"
#include "utils/aes_utils.hpp"

namespace terminal_it {

// Stored SSH sessions by id, secrets encrypted as the database keeps them.
class FakeRecords final : public service::ssh::SshRecordSource {
 public:
  std::map<std::string, service::ssh::StoredSshConnectParams> sessions;

  void add_password_session(const std::string& id, std::uint16_t port, const std::string& user,
                            const std::string& password, bool reuse = true) {
    service::ssh::StoredSshConnectParams s;
    s.ip = "127.0.0.1";
    s.port = port;
    s.username = user;
    s.pwd = utils::aes_encrypt(build_settings::kSessionSecretKey, password);
    s.auth_type = 0;
    s.reuse_session = reuse;
    sessions[id] = s;
  }

  utils::Result<std::optional<service::ssh::StoredSshConnectParams>> get_ssh_connect_params(const std::string& id) override {
    auto it = sessions.find(id);
    if (it == sessions.end()) return std::optional<service::ssh::StoredSshConnectParams>();
    return std::optional<service::ssh::StoredSshConnectParams>(it->second);
  }
  utils::Result<std::optional<service::ssh::StoredLoginCredential>> find_login_credential(const std::string&) override {
    return std::optional<service::ssh::StoredLoginCredential>();
  }
};

}  // namespace terminal_it
