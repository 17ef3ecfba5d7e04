#include "tty/shell_manager/event_sink.hpp"

#include "utils/utf8_stream.hpp"

namespace tty {

ShellEventSink::ShellEventSink(ChannelToken token, std::shared_ptr<const EventEmitter> emit)
    : token_(token), token_text_(token.to_string()), emit_(std::move(emit)) {}

void ShellEventSink::shell_info(const std::string& title, const ShellState& state, std::optional<bool> has_pty) const {
  if (!emit_ || !*emit_) return;
  nlohmann::ordered_json state_json = std::visit(
      [](const auto& s) -> nlohmann::ordered_json {
        using S = std::decay_t<decltype(s)>;
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        if constexpr (std::is_same_v<S, ShellStateConnecting>) {
          out["which"] = "Connecting";
        } else if constexpr (std::is_same_v<S, ShellStateConnected>) {
          out["which"] = "Connected";
        } else if constexpr (std::is_same_v<S, ShellStateExited>) {
          out["which"] = "Exited";
          out["returnCode"] = s.return_code;
        } else {
          out["which"] = "Error";
          out["error"] = valid_utf8(s.error);
        }
        return out;
      },
      state);
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["token"] = token_text_;
  payload["title"] = valid_utf8(title);
  payload["state"] = std::move(state_json);
  if (has_pty) payload["hasPty"] = *has_pty;
  (*emit_)("shell-info", std::move(payload), {});
}

void ShellEventSink::shell_rx(std::uint32_t fd, std::string data, EventConsumed consumed) const {
  if (!emit_ || !*emit_) {
    if (consumed) consumed();
    return;
  }
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["token"] = token_text_;
  payload["fd"] = fd;
  payload["data"] = std::move(data);
  (*emit_)("shell-rx", std::move(payload), std::move(consumed));
}

void ShellEventSink::shell_removed(bool notify) const {
  if (!notify || !emit_ || !*emit_) return;
  (*emit_)("shell-removed", nlohmann::ordered_json(token_text_), {});
}

std::string valid_utf8(std::string_view text) {
  utils::Utf8StreamDecoder decoder;
  std::string out = decoder.decode(text);
  out += decoder.finish();
  return out;
}

}  // namespace tty
