#include "utils/aes_utils.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "utils/base64.hpp"

namespace utils {
namespace {

constexpr std::size_t kBlock = 16;
constexpr std::string_view kIvAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr const char* kNotBase64 = "decryption failed: the token is not valid Base64";
constexpr const char* kTooShort = "decryption failed: the token is too short";
constexpr const char* kBadLength = "decryption failed: the ciphertext length is not a multiple of 16";
constexpr const char* kBadPadding = "decryption failed: wrong key or damaged token";
constexpr const char* kNotUtf8 = "decryption failed: the plaintext is not valid UTF-8";

// The derived key is wiped when it goes out of scope, whatever path leaves the function.
struct AesKey {
  std::array<unsigned char, kBlock> bytes{};
  AesKey() = default;
  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;
  ~AesKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

void derive_key(std::string_view key_text, AesKey& key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(key_text.data(), key_text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length < kBlock) {
    OPENSSL_cleanse(digest.data(), digest.size());
    throw Error("SHA-256 failed");
  }
  std::copy_n(digest.begin(), kBlock, key.bytes.begin());
  OPENSSL_cleanse(digest.data(), digest.size());
}

// Random bytes fetched in batches; rejection sampling keeps every index equally likely.
class RandomIndex {
 public:
  std::size_t below(std::size_t n) {
    const unsigned limit = 256 - 256 % static_cast<unsigned>(n);
    for (;;) {
      const unsigned char b = next_byte();
      if (b < limit) return b % n;
    }
  }

 private:
  unsigned char next_byte() {
    if (used_ == pool_.size()) {
      if (RAND_bytes(pool_.data(), static_cast<int>(pool_.size())) != 1)
        throw Error("the system random number generator failed");
      used_ = 0;
    }
    return pool_[used_++];
  }

  std::array<unsigned char, 64> pool_{};
  std::size_t used_ = pool_.size();
};

// A uniformly random ordered choice of 16 distinct alphabet characters (partial Fisher-Yates).
std::array<unsigned char, kBlock> draw_iv() {
  std::array<char, kIvAlphabet.size()> deck{};
  std::copy(kIvAlphabet.begin(), kIvAlphabet.end(), deck.begin());
  RandomIndex random;
  std::array<unsigned char, kBlock> iv{};
  for (std::size_t i = 0; i < kBlock; ++i) {
    const std::size_t j = i + random.below(deck.size() - i);
    std::swap(deck[i], deck[j]);
    iv[i] = static_cast<unsigned char>(deck[i]);
  }
  return iv;
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

CipherCtx new_ctx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error("out of memory");
  return ctx;
}

bool is_utf8(std::span<const unsigned char> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string aes_encrypt(std::string_view key_text, std::string_view plain) {
  AesKey key;
  derive_key(key_text, key);
  const auto iv = draw_iv();

  std::vector<unsigned char> out(kBlock + (plain.size() / kBlock + 1) * kBlock);
  std::copy(iv.begin(), iv.end(), out.begin());

  CipherCtx ctx = new_ctx();
  int written = 0;
  int final_len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.bytes.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kBlock, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kBlock + written, &final_len) != 1) {
    throw Error("AES encryption failed");
  }
  out.resize(kBlock + static_cast<std::size_t>(written + final_len));
  return base64_encode(out);
}

Result<std::vector<unsigned char>> aes_decrypt(std::string_view key_text, std::string_view token) {
  auto decoded = base64_decode_strict(token);
  if (!decoded) return fail(kNotBase64);
  // The IV and at least one padded block: anything shorter was never written by aes_encrypt.
  if (decoded->size() < 2 * kBlock) return fail(kTooShort);
  if ((decoded->size() - kBlock) % kBlock != 0) return fail(kBadLength);

  AesKey key;
  derive_key(key_text, key);
  const unsigned char* iv = decoded->data();
  const unsigned char* cipher = decoded->data() + kBlock;
  const int cipher_len = static_cast<int>(decoded->size() - kBlock);

  std::vector<unsigned char> plain(static_cast<std::size_t>(cipher_len) + kBlock);
  CipherCtx ctx = new_ctx();
  int written = 0;
  int final_len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.bytes.data(), iv) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &written, cipher, cipher_len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    throw Error("AES decryption failed");
  }
  // With padding on, the final step checks every PKCS#7 byte.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final_len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(kBadPadding);
  }
  plain.resize(static_cast<std::size_t>(written + final_len));
  return plain;
}

Result<std::string> aes_decrypt_text(std::string_view key_text, std::string_view token) {
  auto bytes = aes_decrypt(key_text, token);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_utf8(*bytes)) {
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return fail(kNotUtf8);
  }
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace utils
