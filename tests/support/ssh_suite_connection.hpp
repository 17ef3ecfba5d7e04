#pragma once
// One password connection, as the test user, to an sshd that a whole suite of tests shares: made
// once in SetUpTestSuite, dropped in TearDownTestSuite, and looked at by every test's SetUp, so
// a login that failed fails each test with the server's own reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/ssh/connect.hpp"
#include "integration/ssh/common.hpp"

namespace norvik_test {

class SuiteConnection {
 public:
  // Logs in to `sshd` once the test user exists and the peer started; otherwise there is no
  // connection, and each test's own check of the user and the peer says why.
  void connect(const ssh_test::Peer& sshd, bool tune_for_sftp) {
    if (!ssh_test::TestUser::get() || !sshd.ok()) return;
    auto c = core::ssh::connect_ssh(ssh_test::password_param(sshd.port()), tune_for_sftp);
    if (c)
      connection_ = *c;
    else
      error_ = c.error().message;
  }
  // Closes the connection before the suite's peer stops.
  void reset() {
    connection_.reset();
    error_.clear();
  }

  // For SetUp: ASSERT_TRUE(conn) fails with the reason the login failed.
  explicit operator bool() const { return connection_ != nullptr; }
  const std::string& error() const { return error_; }
  core::ssh::SshConnection& operator*() const { return *connection_; }
  core::ssh::SshConnection* operator->() const { return connection_.get(); }
  const std::shared_ptr<core::ssh::SshConnection>& shared() const { return connection_; }

 private:
  std::shared_ptr<core::ssh::SshConnection> connection_;
  std::string error_;
};

}  // namespace norvik_test
