#include "tty/shell_manager/token.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "utils/uuid.hpp"

namespace tty {
namespace {

// The White_Space characters of Unicode, as UTF-8 sequences.
bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Decodes the well-formed sequence starting at `i` (nullopt when it is not one).
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return std::pair<char32_t, std::size_t>{c, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return std::pair<char32_t, std::size_t>{cp, len};
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    auto d = decode_at(s, 0);
    if (!d || !is_unicode_space(d->first)) break;
    s.remove_prefix(d->second);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto d = decode_at(s, start);
    if (!d || start + d->second != s.size() || !is_unicode_space(d->first)) break;
    s.remove_suffix(d->second);
  }
  return s;
}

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
  const char utf8[] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F)), '\0'};
  return fmt::format("'{}'", utf8);
}

}  // namespace

utils::Result<ChannelToken> ChannelToken::parse(std::string_view text) {
  const std::string_view s = trim_unicode_space(text);
  if (auto uuid = utils::parse_uuid(s)) return ChannelToken(*uuid);

  if (s.size() == 64) {
    for (std::size_t i = 0; i < s.size(); ++i) {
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
  return static_cast<std::size_t>(hi ^ (lo * 0x9E3779B97F4A7C15ull));
}
