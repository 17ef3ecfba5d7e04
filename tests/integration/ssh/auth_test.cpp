// Authentication against real sshd variants.
#include <gtest/gtest.h>

#include "integration/ssh/common.hpp"
#include "utils/log.hpp"

namespace {

using ssh_test::key_param;
using ssh_test::password_param;
using ssh_test::shared_peer;
using ssh_test::TestUser;
using ssh_test::connect_error;

TEST(Authentication, PasswordRightAndWrong) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(sshd);
  utils::log::Capture log;
  EXPECT_EQ(connect_error(password_param(sshd.port())), "<connected>");
  auto messages = log.messages("Norvik::core::ssh", utils::log::Level::Info);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "开始密码认证，用户名: nvtest"), messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "会话创建成功"), messages.end());

  auto wrong = password_param(sshd.port());
  wrong.pwd = "not-the-password";
  EXPECT_EQ(connect_error(wrong), "验证失败：用户名或密码错误");
  auto errors = log.messages("Norvik::core::ssh", utils::log::Level::Error);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "验证失败：用户名或密码错误"), errors.end());
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find(TestUser::get()->password), std::string::npos);
}

TEST(Authentication, KeyboardInteractive) {
  auto& kbd = shared_peer("sshd-kbd", "sshd.sh", {"--kbdint-only"});
  REQUIRE_PEER(kbd);
  // PWD falls back to keyboard-interactive and answers with the password.
  EXPECT_EQ(connect_error(password_param(kbd.port())), "<connected>");
  auto as_kbd = password_param(kbd.port());
  as_kbd.auth_type = module::AuthType::KeyboardInteractive;
  EXPECT_EQ(connect_error(as_kbd), "<connected>");
  as_kbd.pwd = "wrong";
  EXPECT_EQ(connect_error(as_kbd), "验证失败：用户名或密码错误");
}

TEST(Authentication, PublicKeys) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  auto& rsa256 = shared_peer("sshd-rsa256", "sshd.sh", {"--publickey-only", "--rsa-sha2-256-only"});
  REQUIRE_PEER(sshd);
  REQUIRE_PEER(rsa256);
  const std::string& passphrase = TestUser::get()->passphrase;
  struct Case {
    const char* name;
    module::SshParam param;
    std::string result;
  };
  const Case cases[] = {
      {"ed25519", key_param(sshd.port(), "id_ed25519"), "<connected>"},
      {"rsa", key_param(sshd.port(), "id_rsa"), "<connected>"},
      // OpenSSH 9.2 announces rsa-sha2-512 in server-sig-algs even when it accepts only
      // rsa-sha2-256, and the hash is chosen from that announcement (OpenSSH's client fails alike).
      {"rsa against rsa-sha2-256 only", key_param(rsa256.port(), "id_rsa"), "验证失败：私钥错误!"},
      {"ed25519 against rsa-sha2-256 only", key_param(rsa256.port(), "id_ed25519"), "验证失败：私钥错误!"},
      {"encrypted with passphrase", key_param(sshd.port(), "id_ed25519_enc", passphrase), "<connected>"},
      {"encrypted without passphrase", key_param(sshd.port(), "id_ed25519_enc"),
       "验证失败：the private key is encrypted and needs a passphrase"},
      {"wrong passphrase", key_param(sshd.port(), "id_ed25519_enc", std::string("nope")), "验证失败：wrong passphrase"},
      {"not a key", [&] {
         auto p = key_param(sshd.port(), "id_ed25519");
         p.private_key->context = "hello";
         return p;
       }(), "验证失败：invalid private key format"},
      {"key not authorized", key_param(sshd.port(), "id_other"), "验证失败：私钥错误!"},
  };
  for (const auto& c : cases) EXPECT_EQ(connect_error(c.param), c.result) << c.name;
}

TEST(Authentication, WhatCannotLogIn) {
  auto& keys_only = shared_peer("sshd-rsa256", "sshd.sh", {"--publickey-only", "--rsa-sha2-256-only"});
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(keys_only);
  REQUIRE_PEER(sshd);
  EXPECT_EQ(connect_error(password_param(keys_only.port())), "验证失败：用户名或密码错误");
  auto credential = password_param(sshd.port());
  credential.auth_type = module::AuthType::LOGIN_CREDENTIALS;
  EXPECT_EQ(connect_error(credential), "Login credential could not be resolved");
  auto no_password = password_param(sshd.port());
  no_password.pwd.reset();
  EXPECT_EQ(connect_error(no_password), "Password is missing");
  auto no_key = password_param(sshd.port());
  no_key.auth_type = module::AuthType::PublicKey;
  EXPECT_EQ(connect_error(no_key), "Private key is missing");
}

}  // namespace
