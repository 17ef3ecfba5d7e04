#pragma once
// The 16-byte key of an open terminal or SFTP panel, read from the `channelId` text the UI chose.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace tty {

class ChannelToken {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr ChannelToken() = default;
  constexpr explicit ChannelToken(const Bytes& bytes) : bytes_(bytes) {}

  // Surrounding Unicode white space is ignored. Accepted: 32 hex digits, 8-4-4-4-12, that form in
  // braces, "urn:uuid:" and that form (either case); else exactly 64 hex digits, of which the first
  // 32 count. A 64-byte text with a bad digit fails with "Invalid character 'g' at position 40";
  // anything else with "unsupported token format".
  static utils::Result<ChannelToken> parse(std::string_view text);

  constexpr const Bytes& bytes() const { return bytes_; }

  // The canonical form, lower-case 8-4-4-4-12: what events and log lines carry.
  std::string to_string() const;

  constexpr auto operator<=>(const ChannelToken&) const = default;
  constexpr bool operator==(const ChannelToken&) const = default;

 private:
  Bytes bytes_{};
};

inline utils::Result<ChannelToken> parse_token(std::string_view text) { return ChannelToken::parse(text); }

}  // namespace tty

template <>
struct std::hash<tty::ChannelToken> {
  std::size_t operator()(const tty::ChannelToken& token) const noexcept;
};
