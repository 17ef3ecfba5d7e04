#pragma once
// The one symmetric cipher of Norvik: secrets stored in local.db and carried in snapshots.
//
// Token = standard padded Base64 of IV (16 distinct alphanumeric ASCII characters, used as the IV
// bytes) followed by AES-128-CBC with PKCS#7 padding; the AES key is the first 16 bytes of
// SHA-256 over the key text. The format has no MAC and a bare hash for the key: tokens already
// stored and exchanged depend on it, so it stays exactly so.
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace utils {

// Draws a new IV on every call, so the same input never gives the same token twice.
// Throws utils::Error only when the system random generator or the cipher itself fails.
std::string aes_encrypt(std::string_view key_text, std::string_view plain);

// Fails, as an error value, when the token is not canonical Base64, decodes to fewer than 32 bytes,
// holds a ciphertext whose length is not a multiple of 16, or does not end in valid PKCS#7
// padding (which is how a wrong key almost always shows).
Result<std::vector<unsigned char>> aes_decrypt(std::string_view key_text, std::string_view token);

// aes_decrypt for callers that need text: bytes that are not UTF-8 are a failure too.
Result<std::string> aes_decrypt_text(std::string_view key_text, std::string_view token);

}  // namespace utils
