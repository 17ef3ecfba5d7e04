#pragma once
// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding, no line breaks).
//
// The decoder is strict on purpose: a token either is exactly what our encoder writes or it is
// refused. OpenSSL's decoders skip blanks and accept loose padding, which would let two different
// texts stand for the same secret.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view bytes);

// nullopt unless the text is canonical: a multiple of 4 characters of the standard alphabet, as
// many '=' as the data needs and only at the end, and zero spare bits in the last data character.
std::optional<std::vector<unsigned char>> base64_decode_strict(std::string_view text);

}  // namespace utils
