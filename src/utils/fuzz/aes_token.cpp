// The strict Base64 decoder and the AES token decoder: a token from a snapshot or the database is
// either canonical and decrypts, or it is refused as an error value.
#include "fuzz/support/fuzz_input.hpp"
#include "utils/aes_utils.hpp"
#include "utils/base64.hpp"

namespace {
constexpr std::string_view kKey = "fuzz key text";
}

int fuzz_one(std::span<const std::byte> data) {
  const std::string_view text = fuzz::as_text(data);

  if (auto decoded = utils::base64_decode_strict(text)) {
    fuzz::check(utils::base64_encode(std::span<const unsigned char>(*decoded)) == text,
                "only the canonical text of some bytes decodes");
  }
  (void)utils::aes_decrypt(kKey, text);
  (void)utils::aes_decrypt_text(kKey, text);

  // The input as the bytes of a token, so the cipher and padding checks see every shape.
  const std::string token = utils::base64_encode(text);
  auto plain = utils::aes_decrypt(kKey, token);
  if (plain) fuzz::check(text.size() >= 32 && (text.size() - 16) % 16 == 0, "only whole blocks decrypt");
  (void)utils::aes_decrypt_text(kKey, token);
  return 0;
}
