#pragma once
// Connect parameters for the real peers, and the executable's main.
#include <gtest/gtest.h>

#include "core/ssh/connect.hpp"
#include "integration/ssh/peers.hpp"
#include "module/dto/ssh_param.hpp"

namespace ssh_test {

inline module::SshParam password_param(std::uint16_t port, std::string ip = "127.0.0.1") {
  module::SshParam p;
  p.username = TestUser::get() ? TestUser::get()->name : "nvtest";
  p.pwd = TestUser::get() ? TestUser::get()->password : "";
  p.auth_type = module::AuthType::Pwd;
  p.ip = std::move(ip);
  p.port = port;
  return p;
}

inline module::SshParam key_param(std::uint16_t port, const std::string& key_file,
                                  std::optional<std::string> passphrase = std::nullopt) {
  module::SshParam p = password_param(port);
  p.pwd.reset();
  p.auth_type = module::AuthType::PublicKey;
  p.private_key = module::PrivateKey{TestUser::get()->key(key_file), std::move(passphrase)};
  return p;
}

inline module::ResolvedProxyType via(module::SshParam hop) {
  return module::ProxyJumpHost<module::Box<module::SshParam>>{module::Box<module::SshParam>(std::move(hop))};
}

// Why a connect with `p` failed, or "<connected>".
inline std::string connect_error(const module::SshParam& p) {
  auto c = core::ssh::connect_ssh(p, false);
  return c ? std::string("<connected>") : c.error().message;
}

// The test user and a peer the test needs (see NEED_TEST_USER and ASSERT_PEER).
#define REQUIRE_PEER(peer) \
  do {                     \
    NEED_TEST_USER();      \
    ASSERT_PEER(peer);     \
  } while (0)

}  // namespace ssh_test
