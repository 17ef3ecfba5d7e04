// The channel token read from the `channelId` text the UI chose: accepted forms give a token whose
// canonical text reads back to it; everything else is refused with one of the two texts.
#include "fuzz/support/fuzz_input.hpp"
#include "tty/shell_manager/token.hpp"

int fuzz_one(std::span<const std::byte> data) {
  const std::string_view text = fuzz::as_text(data);
  auto token = tty::ChannelToken::parse(text);
  if (!token) {
    const auto& message = token.error().message;
    fuzz::check(message == "unsupported token format" || message.starts_with("Invalid character "),
                "a refusal uses one of the two texts");
    return 0;
  }
  const std::string canonical = token->to_string();
  fuzz::check(canonical.size() == 36, "the canonical form is 8-4-4-4-12");
  auto again = tty::ChannelToken::parse(canonical);
  fuzz::check(again.has_value() && *again == *token, "the canonical form reads back");
  (void)std::hash<tty::ChannelToken>{}(*token);
  return 0;
}
