/*
 * Makes version-4 ids from random bytes and converts ids between 16 bytes and text. Parsing picks
 * a form by length, strips the wrapping, then the hyphens, and leaves the hex decoding of every
 * form to one function. Malformed text gives an empty result, while a failing generator throws.
 */
#include "utils/uuid.hpp"

#include <openssl/rand.h>

#include "utils/error.hpp"

namespace utils {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<UuidBytes> parse_simple(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  UuidBytes out{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The high digit comes first: "f4" gives 15 << 4 | 4 = 0xF4.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<UuidBytes> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Offsets in the whole text, earlier hyphens counted: 8, then 8 + 1 + 4 = 13.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place) {
      if (text[i] != '-') return std::nullopt;
    } else {
      digits.push_back(text[i]);
    }
  }
  // 36 less 4 hyphens leaves 32; a hyphen anywhere else was kept and fails as a digit.
  return parse_simple(digits);
}

}  // namespace

UuidBytes new_uuid_v4_bytes() {
  UuidBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw Error("the system random number generator failed");
  // 0xB7 becomes 0x07 | 0x40 = 0x47, so the 13th digit is 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string new_uuid_v4() { return format_uuid(new_uuid_v4_bytes()); }

std::optional<UuidBytes> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_simple(text);
    case 36: return parse_hyphenated(text);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_hyphenated(text.substr(1, 36));
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      // The prefix has 9 characters, and 45 - 9 = 36.
      return parse_hyphenated(text.substr(9));
    default: return std::nullopt;
  }
}

std::string format_uuid(const UuidBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Counts bytes, not digits: 4 bytes are the first 8 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace utils
