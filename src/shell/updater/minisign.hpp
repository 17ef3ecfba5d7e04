#pragma once
// Signatures of update packages, in minisign's formats (Ed25519 through libsodium).
//
// Public key: the key line is Base64 of "Ed" + 8-byte key id + 32-byte key; the build setting is
// Base64 of the whole key file (a comment line, then the key line). The key line alone is taken
// too.
// Signature file: "untrusted comment: …", the signature line (Base64 of "Ed" or "ED" + key id +
// 64-byte signature; "ED" signs the BLAKE2b-512 of the file, "Ed" the file itself), "trusted
// comment: …", and the global signature over signature ‖ trusted comment text. Our trusted
// comment names the release: "norvik <version>", maybe followed by a blank and more words.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace shell::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

utils::Result<PublicKey> parse_public_key(std::string_view setting);
utils::Result<Signature> parse_signature(std::string_view text);

// Checks the file against the signature and the key: the key ids, the file's signature and the
// signature of the trusted comment must all hold.
utils::Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

// Checks only the key id and the signature of the trusted comment: enough to trust what the
// comment says before the package is fetched.
utils::Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// The version the trusted comment names (not yet checked to be a version).
utils::Result<std::string> signed_version(const Signature& signature);

}  // namespace shell::updater
