#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include "utils/base64.hpp"

namespace shell::updater {
namespace {

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sodium_init(); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.push_back(trim(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<unsigned char>> decode(std::string_view text) { return utils::base64_decode_strict(trim(text)); }

utils::Result<PublicKey> key_from_line(std::string_view line) {
  auto bytes = decode(line);
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return utils::fail("the update public key is malformed");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

}  // namespace

utils::Result<PublicKey> parse_public_key(std::string_view setting) {
  auto direct = key_from_line(setting);
  if (direct) return direct;
  auto file = decode(setting);
  if (!file) return direct;
  std::string text(file->begin(), file->end());
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return direct;
  return key_from_line(lines[1]);
}

utils::Result<Signature> parse_signature(std::string_view text) {
  auto malformed = [] { return utils::fail("the update signature is malformed"); };
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:")) return malformed();
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return malformed();
  auto signature_line = decode(lines[1]);
  if (!signature_line || signature_line->size() != 74 || (*signature_line)[0] != 'E') return malformed();
  Signature out;
  const unsigned char algorithm = (*signature_line)[1];
  if (algorithm == 'D') out.prehashed = true;
  else if (algorithm != 'd') return malformed();
  std::copy_n(signature_line->begin() + 2, 8, out.key_id.begin());
  std::copy_n(signature_line->begin() + 10, 64, out.signature.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode(lines[3]);
  if (!global || global->size() != 64) return malformed();
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

utils::Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file) {
  init_sodium();
  if (key.key_id != signature.key_id) return utils::fail("the update was signed with another key");

  std::ifstream in(file, std::ios::binary);
  if (!in) return utils::fail("cannot read the downloaded update");
  int verified;
  if (signature.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (in.gcount() > 0) {
        crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(chunk.data()),
                                  static_cast<unsigned long long>(in.gcount()));
      }
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    verified = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes.data(), bytes.size(), key.key.data());
  }
  if (verified != 0) return utils::fail("the update's signature does not verify");
  return verify_trusted_comment(key, signature);
}

utils::Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  init_sodium();
  if (key.key_id != signature.key_id) return utils::fail("the update was signed with another key");
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return utils::fail("the update's trusted comment does not verify");
  }
  return {};
}

utils::Result<std::string> signed_version(const Signature& signature) {
  std::string_view comment = signature.trusted_comment;
  constexpr std::string_view kProduct = "norvik ";
  if (!comment.starts_with(kProduct)) return utils::fail("the update's signature names no version");
  comment.remove_prefix(kProduct.size());
  return std::string(comment.substr(0, comment.find(' ')));
}

}  // namespace shell::updater
