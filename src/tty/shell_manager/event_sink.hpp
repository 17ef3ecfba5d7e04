#pragma once
// How a terminal back end reports to its tab: one sink per open terminal, holding the tab's token
// and the application's event emitter. Payloads are values in the UI's member order; the emitter
// serialises them (and never blocks). A failed emission is the emitter's business: the back end is
// told nothing.
//
//   "shell-rx"      {"token", "fd", "data"}: fd 0 terminal output, fd 1 a notice that the session
//                   ended or failed. Output is paced: the emitter runs its `consumed` once the tab
//                   has consumed it (see CreditWindow), which is how the terminal's reader knows
//                   when it may read on.
//   "shell-info"    {"token", "title", "state", "hasPty"?}: the form the UI listens for; no terminal
//                   sends it today (shell_info is kept for the one that will)
//   "shell-removed" the token's text as a bare JSON string
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "tty/shell_manager/token.hpp"

namespace tty {

// Runs once the tab has consumed the event; empty for events that are not paced. An emitter with
// no consumer behind it (a recorder, a benchmark) runs it at once.
using EventConsumed = std::function<void()>;
// Where events go: the desktop shell's sink, or a recorder in tests. Called from any thread.
using EventEmitter =
    std::function<void(const std::string& name, nlohmann::ordered_json payload, EventConsumed consumed)>;

struct ShellStateConnecting {};
struct ShellStateConnected {};
struct ShellStateExited {
  std::int32_t return_code = 0;
};
struct ShellStateError {
  std::string error;
};
using ShellState = std::variant<ShellStateConnecting, ShellStateConnected, ShellStateExited, ShellStateError>;

class ShellEventSink {
 public:
  ShellEventSink(ChannelToken token, std::shared_ptr<const EventEmitter> emit);

  const ChannelToken& token() const { return token_; }

  // `has_pty` is left out of the payload when unknown.
  void shell_info(const std::string& title, const ShellState& state, std::optional<bool> has_pty) const;
  // `data` must be valid UTF-8 (the stream decoder's output, or a fixed text).
  void shell_rx(std::uint32_t fd, std::string data, EventConsumed consumed = {}) const;
  void shell_removed(bool notify) const;

 private:
  ChannelToken token_;
  std::string token_text_;
  std::shared_ptr<const EventEmitter> emit_;
};

// Any text made valid UTF-8 (U+FFFD in place of bad sequences), for notices built from foreign
// texts such as a library's error message.
std::string valid_utf8(std::string_view text);

}  // namespace tty
