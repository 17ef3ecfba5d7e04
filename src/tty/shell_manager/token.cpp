/*
 * Turns channel text into a 16-byte key and back, and hashes that key for unordered containers.
 * Parsing tries the UUID spellings first and falls back to 64 hex digits; to_string writes one
 * canonical form, so different spellings of a key compare and print the same.
 */
#include "tty/shell_manager/token.hpp"

#include <fmt/format.h>

#include <cstring>

#include "utils/unicode.hpp"
#include "utils/uuid.hpp"

namespace tty {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A single byte shown as the character it codes in Latin-1, quoted, with unprintable ones escaped.
std::string quote_byte(unsigned char b) {
  switch (b) {
    case '\0': return "'\\0'";
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  if (b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD) return fmt::format("'\\u{{{:x}}}'", b);
  if (b < 0x80) return fmt::format("'{}'", static_cast<char>(b));
  // Two-byte UTF-8 for the remaining values from 0xA1 up: 0xE9 becomes 0xC3 0xA9.
  const char utf8[] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F)), '\0'};
  return fmt::format("'{}'", utf8);
}

}  // namespace

utils::Result<ChannelToken> ChannelToken::parse(std::string_view text) {
  const std::string_view s = utils::trim_unicode_space(text);
  if (auto uuid = utils::parse_uuid(s)) return ChannelToken(*uuid);

  if (s.size() == 64) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      // All 64 digits are checked before any is decoded, so hex_value cannot return -1 in the
      // decoding loop; the reported position counts bytes of the trimmed text.
      if (hex_value(s[i]) < 0)
        return utils::fail(fmt::format("Invalid character {} at position {}", quote_byte(static_cast<unsigned char>(s[i])), i));
    }
    Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(hex_value(s[2 * i]) << 4 | hex_value(s[2 * i + 1]));
    return ChannelToken(bytes);
  }
  return utils::fail("unsupported token format");
}

std::string ChannelToken::to_string() const { return utils::format_uuid(bytes_); }

}  // namespace tty

std::size_t std::hash<tty::ChannelToken>::operator()(const tty::ChannelToken& token) const noexcept {
  // The bytes of a random UUID are already well mixed; fold them into one word.
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  std::memcpy(&hi, token.bytes().data(), 8);
  std::memcpy(&lo, token.bytes().data() + 8, 8);
  // Multiplying lo first keeps keys with two equal halves from all folding to zero, as a plain XOR
  // would.
  return static_cast<std::size_t>(hi ^ (lo * 0x9E3779B97F4A7C15ull));
}
