#pragma once
// Record ids and channel ids: random UUIDs (version 4), written lower-case with hyphens.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace utils {

using UuidBytes = std::array<std::uint8_t, 16>;

// A fresh version-4 UUID from the system's cryptographic generator, e.g.
// "1b4e28ba-2fa1-4d2a-883f-0016d3cca427". Throws utils::Error if the generator fails, since an id
// from a failed generator could collide.
std::string new_uuid_v4();
UuidBytes new_uuid_v4_bytes();

// The standard text forms, digits in either case: 32 digits, 8-4-4-4-12 with hyphens, the
// hyphenated form in braces, or "urn:uuid:" and the hyphenated form. Nothing else, no blanks.
std::optional<UuidBytes> parse_uuid(std::string_view text);

// 8-4-4-4-12, lower case.
std::string format_uuid(const UuidBytes& bytes);

}  // namespace utils
