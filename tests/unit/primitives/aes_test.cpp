#include "utils/aes_utils.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "utils/base64.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNotBase64 = "decryption failed: the token is not valid Base64";
constexpr const char* kTooShort = "decryption failed: the token is too short";
constexpr const char* kBadLength = "decryption failed: the ciphertext length is not a multiple of 16";
constexpr const char* kBadPadding = "decryption failed: wrong key or damaged token";

std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<unsigned char> decode(const std::string& token) {
  auto decoded = utils::base64_decode_strict(token);
  EXPECT_TRUE(decoded.has_value()) << token;
  return decoded.value_or(std::vector<unsigned char>{});
}

TEST(Base64, EncodesAndDecodesCanonicalText) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(utils::base64_encode(std::string_view(c.plain)), c.encoded);
    EXPECT_EQ(utils::base64_decode_strict(c.encoded), bytes_of(c.plain));
  }
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm8", "Zg==Zg==", "=Zg=", "====", "Zm-v", "Zm_v", "Zm9v\n",
                          " Zm9v", "Zm 9v"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(utils::base64_decode_strict(bad).has_value());
  }
}

TEST(Aes, TokenLengthsFollowThePlaintext) {
  struct Case {
    std::size_t plain_bytes;
    std::size_t token_chars;
  };
  for (const Case c : {Case{0, 44}, Case{1, 44}, Case{15, 44}, Case{16, 64}, Case{31, 64}, Case{32, 88}, Case{47, 88}}) {
    SCOPED_TRACE(c.plain_bytes);
    const std::string plain(c.plain_bytes, 'p');
    const std::string token = utils::aes_encrypt("key", plain);
    EXPECT_EQ(token.size(), c.token_chars);
    EXPECT_EQ(decode(token).size(), 16 + 16 * (c.plain_bytes / 16 + 1));
    EXPECT_EQ(utils::aes_decrypt_text("key", token), plain);
  }
}

TEST(Aes, IvIsSixteenDistinctAlphanumericsDrawnUniformly) {
  // Counting the first IV character over many tokens catches a biased draw (a plain modulo over
  // random bytes favours eight of the 62 characters by a quarter).
  constexpr int kTokens = 31'000;
  std::array<int, 256> first{};
  for (int i = 0; i < kTokens; ++i) {
    const auto bytes = decode(utils::aes_encrypt("k", "x"));
    ASSERT_EQ(bytes.size(), 32u);
    std::set<unsigned char> distinct(bytes.begin(), bytes.begin() + 16);
    ASSERT_EQ(distinct.size(), 16u);
    for (int k = 0; k < 16; ++k) ASSERT_TRUE(std::isalnum(bytes[k]) && bytes[k] < 0x80) << int(bytes[k]);
    ++first[bytes[0]];
  }
  const double expected = kTokens / 62.0;
  double chi2 = 0;
  int used = 0;
  for (int c = 0; c < 256; ++c) {
    if (!std::isalnum(c)) continue;
    ++used;
    chi2 += (first[c] - expected) * (first[c] - expected) / expected;
  }
  EXPECT_EQ(used, 62);
  // 61 degrees of freedom: 160 is far beyond chance (p < 1e-9), a biased draw lands near 230.
  EXPECT_LT(chi2, 160.0);
}

TEST(Aes, RoundTripsAnyKeyAndPlaintext) {
  const std::string long_plain(1000, 'z');
  const char* keys[] = {"", "0123456789abcdef", "同步密钥", "a much longer key text than sixteen characters"};
  const std::string plains[] = {"", "p", "exactly 16 bytes", "пароль 密码 🔑", long_plain, std::string("nul\0inside", 10)};
  for (const char* key : keys) {
    for (const auto& plain : plains) {
      const std::string first = utils::aes_encrypt(key, plain);
      const std::string second = utils::aes_encrypt(key, plain);
      EXPECT_NE(first, second);  // a fresh IV each time
      EXPECT_EQ(utils::aes_decrypt_text(key, first), plain);
      EXPECT_EQ(utils::aes_decrypt(key, second), bytes_of(plain));
    }
  }
}

TEST(Aes, TextCallersRefuseBytesThatAreNotUtf8) {
  for (std::string_view raw : {"\xff\xfe", "ok\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
    const std::string token = utils::aes_encrypt("k", raw);
    EXPECT_EQ(utils::aes_decrypt("k", token), bytes_of(raw));
    auto text = utils::aes_decrypt_text("k", token);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, "decryption failed: the plaintext is not valid UTF-8");
  }
}

// ---- against the openssl command line ----

class OpensslCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "norvik-aes-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, std::string_view data) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return p;
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Runs a shell command line made only of our own paths and hex texts; returns its output.
  std::string run(const std::string& command) {
    const fs::path out = dir_ / "out";
    const int status = std::system((command + " > '" + out.string() + "' 2>/dev/null").c_str());
    EXPECT_EQ(status, 0) << command;
    return read(out);
  }

  static std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 15]);
    }
    return out;
  }

  // The AES key as the command line derives it: the first 16 bytes of its own SHA-256.
  std::string key_hex(std::string_view key_text) {
    const fs::path key_file = write("key", key_text);
    std::string digest = run("openssl dgst -sha256 -binary '" + key_file.string() + "'");
    EXPECT_EQ(digest.size(), 32u);
    return hex(digest.substr(0, 16));
  }

  std::string openssl_cbc(const std::string& key_hex, const std::string& iv, std::string_view data, bool pad) {
    const fs::path in = write("plain", data);
    return run("openssl enc -aes-128-cbc -K " + key_hex + " -iv " + hex(iv) + (pad ? "" : " -nopad") + " -in '" +
               in.string() + "'");
  }

  fs::path dir_;
};

const std::string kPlains[] = {"", "hunter2", "exactly 16 bytes", "a plaintext of thirty-three bytes",
                               std::string(1000, 'q') + "密码"};

TEST_F(OpensslCli, OurTokensDecryptWithOpenssl) {
  for (const char* key_text : {"0123456789abcdef", "", "同步密钥 with blanks"}) {
    const std::string key = key_hex(key_text);
    for (const auto& plain : kPlains) {
      const std::string token = utils::aes_encrypt(key_text, plain);
      const auto raw = decode(token);
      ASSERT_GE(raw.size(), 32u);
      const fs::path cipher = write("cipher", std::string_view(reinterpret_cast<const char*>(raw.data()) + 16, raw.size() - 16));
      const std::string iv(raw.begin(), raw.begin() + 16);
      EXPECT_EQ(run("openssl enc -d -aes-128-cbc -K " + key + " -iv " + hex(iv) + " -in '" + cipher.string() + "'"), plain);
    }
  }
}

TEST_F(OpensslCli, OpensslTokensDecryptWithUs) {
  const std::string iv = "AbCdEfGh0123XyZq";
  for (const char* key_text : {"0123456789abcdef", "同步密钥 with blanks"}) {
    const std::string key = key_hex(key_text);
    for (const auto& plain : kPlains) {
      write("iv_and_cipher", iv + openssl_cbc(key, iv, plain, true));
      // Base64 by openssl too, so nothing of ours is on the encrypting side.
      const std::string token = run("openssl base64 -A -in '" + (dir_ / "iv_and_cipher").string() + "'");
      EXPECT_EQ(utils::aes_decrypt_text(key_text, token), plain);
    }
  }
}

TEST_F(OpensslCli, FailuresAreErrorValues) {
  const std::string key_text = "0123456789abcdef";
  const std::string key = key_hex(key_text);
  const std::string iv = "AbCdEfGh0123XyZq";
  auto token_of = [&](std::string_view payload) { return utils::base64_encode(payload); };
  // A well-formed token with a 44-character form ending in one '=' (32 bytes).
  const std::string good = token_of(iv + openssl_cbc(key, iv, "secret", true));
  ASSERT_EQ(good.size(), 44u);
  ASSERT_EQ(good.back(), '=');
  ASSERT_EQ(utils::aes_decrypt_text(key_text, good), "secret");

  auto replace = [](std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
  };
  // The last data character of "...X=" carries two spare bits; flipping the lowest sets one.
  std::string spare = good;
  {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t v = alphabet.find(spare[42]);
    spare[42] = alphabet[v ^ 1];
  }
  // Raw final blocks whose padding is not PKCS#7.
  auto with_last_block = [&](std::string block) { return token_of(iv + openssl_cbc(key, iv, block, false)); };
  const std::string block15(15, 'b');

  struct Case {
    const char* name;
    std::string token;
    const char* message;
  };
  const Case cases[] = {
      {"blank inside", good.substr(0, 20) + " " + good.substr(21), kNotBase64},
      {"blank appended", good + " ", kNotBase64},
      {"line break", good.substr(0, 40) + "\n" + good.substr(40), kNotBase64},
      {"missing '='", good.substr(0, 43), kNotBase64},
      {"'-'", replace(good, 7, '-'), kNotBase64},
      {"'_'", replace(good, 7, '_'), kNotBase64},
      {"non-zero spare bits", spare, kNotBase64},
      {"empty token", "", kTooShort},
      {"IV only (16 bytes)", token_of(iv), kTooShort},
      {"15 bytes", token_of(iv.substr(0, 15)), kTooShort},
      {"31 bytes", token_of(iv + std::string(15, 'c')), kTooShort},
      {"20-byte ciphertext", token_of(iv + std::string(20, 'c')), kBadLength},
      {"17-byte ciphertext", token_of(iv + std::string(17, 'c')), kBadLength},
      {"padding byte 0", with_last_block(block15 + '\x00'), kBadPadding},
      {"padding byte 17", with_last_block(block15 + '\x11'), kBadPadding},
      {"padding bytes differ", with_last_block(std::string(13, 'b') + "\x03\x02\x03"), kBadPadding},
      {"wrong key", good, kBadPadding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One more character gives an unrelated AES key.
    const std::string used_key = std::string_view(c.name) == "wrong key" ? key_text + "x" : key_text;
    auto bytes = utils::aes_decrypt(used_key, c.token);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().message, c.message);
    auto text = utils::aes_decrypt_text(used_key, c.token);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, c.message);
  }
  // The one-byte padding beside the bad ones above is accepted, so they fail for their padding alone.
  EXPECT_EQ(utils::aes_decrypt(key_text, with_last_block(block15 + '\x01')), bytes_of(block15));
}

}  // namespace
