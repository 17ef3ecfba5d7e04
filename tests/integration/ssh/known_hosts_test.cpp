// Host keys: trust on first use, refuse a changed key (also for a jump host), read the user's file.
#include <gtest/gtest.h>

#include "core/ssh/known_hosts.hpp"
#include "integration/ssh/common.hpp"
#include "utils/log.hpp"

namespace {

using ssh_test::password_param;
using ssh_test::Peer;
using ssh_test::read_file;
using ssh_test::via;
using ssh_test::connect_error;

TEST(KnownHosts, FirstUseRecordsThenAChangedKeyIsRefused) {
  Peer sshd("sshd.sh", "hostkey-sshd");
  REQUIRE_PEER(sshd);
  auto file = core::ssh::known_hosts_path();
  ASSERT_TRUE(file);
  utils::log::Capture log;
  EXPECT_EQ(connect_error(password_param(sshd.port())), "<connected>");
  auto trusted = log.messages("app", utils::log::Level::Info);
  ASSERT_EQ(trusted.size(), 1u);
  EXPECT_EQ(trusted[0].rfind(fmt::format("Trusted new host key for 127.0.0.1:{}: ssh-ed25519 SHA256:", sshd.port()), 0),
            0u)
      << trusted[0];
  std::string recorded = read_file(*file);
  EXPECT_NE(recorded.find(fmt::format("[127.0.0.1]:{}", sshd.port())), std::string::npos);
  EXPECT_EQ(std::filesystem::status(*file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The second connect finds the key: nothing new is logged.
  log.clear();
  EXPECT_EQ(connect_error(password_param(sshd.port())), "<connected>");
  EXPECT_TRUE(log.messages("app", utils::log::Level::Info).empty());

  // The same address and port with another host key.
  sshd.start({"--new-hostkey", "--port", std::to_string(sshd.port())});
  ASSERT_PEER(sshd);
  std::string refused = fmt::format("Host key for 127.0.0.1:{} has changed; connection refused", sshd.port());
  EXPECT_EQ(connect_error(password_param(sshd.port())), refused);
  EXPECT_EQ(read_file(*file), recorded);  // the record is not replaced

  // As a jump host the hop's refusal is the whole connect's.
  auto& target = ssh_test::shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(target);
  auto through = password_param(target.port());
  through.proxy_type = via(password_param(sshd.port()));
  EXPECT_EQ(connect_error(through), refused);
}

TEST(KnownHosts, TheUsersOwnFileIsReadAndLeftAlone) {
  Peer sshd("sshd.sh", "userfile-sshd");
  REQUIRE_PEER(sshd);
  auto user_file = std::filesystem::path(std::getenv("HOME")) / ".ssh" / "known_hosts";
  std::filesystem::create_directories(user_file.parent_path());
  std::string pub = read_file(sshd.dir() / "hostkey.pub");
  std::string line = fmt::format("[127.0.0.1]:{} {}\n", sshd.port(), pub.substr(0, pub.rfind(' ')));
  {
    std::ofstream out(user_file, std::ios::app);
    out << line;
  }
  std::string before = read_file(user_file);
  utils::log::Capture log;
  EXPECT_EQ(connect_error(password_param(sshd.port())), "<connected>");
  EXPECT_TRUE(log.messages("app", utils::log::Level::Info).empty());  // known already: not "new"
  EXPECT_EQ(read_file(user_file), before);
  EXPECT_EQ(read_file(*core::ssh::known_hosts_path()).find(fmt::format("[127.0.0.1]:{}", sshd.port())),
            std::string::npos);
}

}  // namespace
