// Pure helpers of the SSH core: intranet test, profiles, command lines, escaping, key texts.
#include <gtest/gtest.h>

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "utils/base64.hpp"
#include "utils/shell_quote.hpp"

namespace {

TEST(IntranetHost, AddressLiteralsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.20", true}, {"10.0.0.5", true},    {"127.0.0.1", true},     {"172.16.0.1", true},
      {"172.31.255.255", true}, {"172.15.0.1", false}, {"172.32.0.1", false}, {"192.169.0.1", false},
      {"8.8.8.8", false},     {"fe80::1", true},     {"fc00::5", true},       {"fd00::1", true},
      {"::1", true},          {"fd12::1", false},    {"fe81::1", false},      {"::ffff:192.168.1.1", false},
      {"[fe80::1]", false},   {"fe80::1%eth0", false}, {"localhost", false},  {"", false},
  };
  for (auto [ip, intranet] : cases) EXPECT_EQ(core::ssh::is_intranet_host(ip), intranet) << ip;
}

TEST(ClientProfile, ProfilesAndOverrides) {
  using std::chrono::milliseconds;
  struct Case {
    bool sftp;
    bool intranet;
    std::optional<std::uint32_t> interval;
    std::optional<std::uint16_t> max;
    std::uint32_t window;
    std::size_t buffer;
    std::optional<milliseconds> keepalive;
    unsigned keepalive_max;
    const char* compression;
  };
  const Case cases[] = {
      {false, false, {}, {}, 0, 100, milliseconds(5000), 5, "none"},
      {false, true, {}, {}, 0, 100, milliseconds(5000), 5, "none"},
      {false, false, 30000, {}, 0, 100, milliseconds(30000), 5, "none"},
      {true, false, {}, {}, 1048576, 1024, std::nullopt, 3, "none,zlib,zlib@openssh.com"},
      {true, true, {}, {}, 2097152, 512, std::nullopt, 3, "none,zlib,zlib@openssh.com"},
      {true, false, 10000, {}, 1048576, 1024, milliseconds(10000), 3, "none,zlib,zlib@openssh.com"},
      {false, false, 1500, 2, 0, 100, milliseconds(1500), 2, "none"},
  };
  for (const auto& c : cases) {
    module::SshParam p;
    p.keepalive_interval = c.interval;
    p.keepalive_max = c.max;
    p.inactivity_timeout = 20000;  // carried, never applied
    auto profile = core::ssh::client_profile(p, c.sftp, c.intranet);
    SCOPED_TRACE(testing::Message() << c.sftp << c.intranet);
    EXPECT_EQ(profile.window, c.window);
    EXPECT_EQ(profile.channel_buffer, c.buffer);
    EXPECT_EQ(profile.keepalive_interval, c.keepalive);
    EXPECT_EQ(profile.keepalive_max, c.keepalive_max);
    EXPECT_EQ(profile.compression, c.compression);
  }
}

TEST(ShellQuote, Words) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "'plain'"},       {"a b", "'a b'"},           {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},       {"", "''"},                 {"`x`;rm", "'`x`;rm'"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(utils::shell_quote(in), out);
  EXPECT_EQ(utils::shell_quote_path("-rf"), "'./-rf'");
  EXPECT_EQ(utils::shell_quote_path("/tmp/-x"), "'/tmp/-x'");
  for (const char* pid : {"1", "4242", "99999999999"}) EXPECT_TRUE(utils::is_valid_pid(pid)) << pid;
  for (const char* pid : {"", "0", "012", "-1", "1 2", "1;kill", "+3"}) EXPECT_FALSE(utils::is_valid_pid(pid)) << pid;
}

TEST(RemoteCommandLines, Chmod) {
  using V = std::vector<std::string>;
  EXPECT_EQ(core::ssh::build_chmod_command(V{"read", "write", "exec"}, V{"read", "exec"}, V{"exec", "read"}, true,
                                           "/srv/my dir"),
            "chmod -R 755 '/srv/my dir'");
  EXPECT_EQ(core::ssh::build_chmod_command(V{}, V{}, V{}, false, "it's $x"), "chmod 000 'it'\\''s $x'");
  EXPECT_EQ(core::ssh::build_chmod_command(V{"write", "write"}, V{"bogus"}, V{}, false, "-f"), "chmod 200 './-f'");
}

TEST(ExecText, OptionalFormEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case table[] = {
      {"oops\n", "Some(\"oops\\n\")"},
      {std::string("q\"b\\s\tt\rr\0z", 11), "Some(\"q\\\"b\\\\s\\tt\\rr\\0z\")"},
      {"\x1b[1m", "Some(\"\\u{1b}[1m\")"},
      {"\x7f", "Some(\"\\u{7f}\")"},
      {"\xc2\x85", "Some(\"\\u{85}\")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "Some(\"\\u{2028}\\u{2029}\")"},
      {"\xe2\x80\x8b\xe2\x80\x8f\xef\xbb\xbf", "Some(\"\\u{200b}\\u{200f}\\u{feff}\")"},
      {"中文 é \xef\xbf\xbd", "Some(\"中文 é \xef\xbf\xbd\")"},
  };
  for (const auto& c : table) EXPECT_EQ(core::ssh::optional_text_form(c.in), c.out);
  EXPECT_EQ(core::ssh::optional_text_form(std::nullopt), "None");
}

TEST(KeyFailureText, TellsEncryptionApart) {
  // An OpenSSH container whose cipher is aes256-ctr, and one whose cipher is none.
  auto container = [](std::string_view cipher) {
    std::string raw("openssh-key-v1\0", 15);
    raw += std::string("\0\0\0", 3) + static_cast<char>(cipher.size());
    raw += cipher;
    raw += std::string(16, '\0');
    std::string b64 = utils::base64_encode(raw);
    return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + b64 + "\n-----END OPENSSH PRIVATE KEY-----\n";
  };
  using core::ssh::describe_key_failure;
  EXPECT_EQ(describe_key_failure(container("aes256-ctr"), false), "the private key is encrypted and needs a passphrase");
  EXPECT_EQ(describe_key_failure(container("aes256-ctr"), true), "wrong passphrase");
  EXPECT_EQ(describe_key_failure(container("none"), false), "invalid private key format");
  EXPECT_EQ(describe_key_failure("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n", true), "wrong passphrase");
  EXPECT_EQ(describe_key_failure("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", false),
            "the private key is encrypted and needs a passphrase");
  EXPECT_EQ(describe_key_failure("hello", true), "invalid private key format");
}

}  // namespace
