// X11 forwarding end to end: a remote xdpyinfo through sshd, our bridge and a local Xvfb, reached
// by TCP (Xvfb -listen tcp, DISPLAY host:N) or by its Unix socket (a local DISPLAY).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/proxy/unique_fd.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/x11.hpp"
#include "utils/random.hpp"
#include "integration/ssh/peers.hpp"
#include "support/ssh_suite_connection.hpp"
#include "utils/log.hpp"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using ssh_test::Peer;
using ssh_test::TestUser;

bool tcp_port_accepts(std::uint16_t port) {
  core::proxy::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool display_free(int n) {
  return !fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
         !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !tcp_port_accepts(static_cast<std::uint16_t>(6000 + n));
}

// One Xvfb on display `number`, stopped with the object.
class Xvfb {
 public:
  Xvfb(int number, bool listen_tcp) : number_(number) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string display = ":" + std::to_string(number);
      if (listen_tcp) {
        ::execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "640x480x24", "-listen", "tcp", "-nolisten", "unix",
                 static_cast<char*>(nullptr));
      } else {
        ::execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      const bool up = listen_tcp ? tcp_port_accepts(static_cast<std::uint16_t>(6000 + number))
                                 : fs::exists("/tmp/.X11-unix/X" + std::to_string(number));
      if (up) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  int number() const { return number_; }

 private:
  int number_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class X11Forwarding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestUser::get()) return;
    core::ssh::install_x11_forwarding();
    sshd_ = new Peer("sshd.sh", "x11-sshd", {"--x11"});
    conn_.connect(*sshd_, false);
  }
  static void TearDownTestSuite() {
    conn_.reset();
    delete sshd_;
    sshd_ = nullptr;
  }
  void SetUp() override {
    NEED_TEST_USER();
    ASSERT_PEER(*sshd_);
    ASSERT_TRUE(conn_) << conn_.error();
  }
  void TearDown() override { ::unsetenv("DISPLAY"); }

  // Runs `command` remotely on a channel that asked for X11 forwarding with a fresh cookie.
  utils::Result<std::optional<std::string>> run_with_x11(const std::string& command) {
    auto channel = conn_->open_session_channel();
    if (!channel) return std::unexpected(channel.error());
    if (auto r = channel->request_x11(utils::random_hex_id()); !r) return std::unexpected(r.error());
    return core::ssh::exec_remote_command(*channel, command, std::chrono::steady_clock::now() + 30s);
  }

  static Peer* sshd_;
  static inline norvik_test::SuiteConnection conn_;
};
Peer* X11Forwarding::sshd_ = nullptr;

TEST_F(X11Forwarding, ReachesXvfbByTcpOnTheDisplayNamed) {
  // Far from the low numbers, which the machine's own X servers take first.
  int n = 60;
  while (n < 99 && !display_free(n)) ++n;
  Xvfb x(n, true);
  ASSERT_TRUE(x.ready());
  ::setenv("DISPLAY", ("127.0.0.1:" + std::to_string(n)).c_str(), 1);
  utils::log::Capture capture;
  auto out = run_with_x11("xdpyinfo | head -n 1");
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->has_value());
  EXPECT_NE((*out)->find("name of display:"), std::string::npos) << **out;
  const auto infos = capture.messages("Norvik::core::ssh", utils::log::Level::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "通过TCP连接到X11服务器: 127.0.0.1:" + std::to_string(6000 + n)),
            infos.end());
}

TEST_F(X11Forwarding, PrefersTheUnixSocketOfALocalDisplay) {
  int n = 20;
  while (n < 60 && !display_free(n)) ++n;
  Xvfb x(n, false);
  ASSERT_TRUE(x.ready());
  ::setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
  utils::log::Capture capture;
  auto out = run_with_x11("xdpyinfo | head -n 1");
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->has_value());
  EXPECT_NE((*out)->find("name of display:"), std::string::npos);
  const auto infos = capture.messages("Norvik::core::ssh", utils::log::Level::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "通过Unix套接字连接到X11服务器: /tmp/.X11-unix/X" + std::to_string(n)),
            infos.end());
}

TEST_F(X11Forwarding, ClientWithoutTheCookieNeverReachesTheServer) {
  int n = 20;
  while (n < 60 && !display_free(n)) ++n;
  Xvfb x(n, false);
  ASSERT_TRUE(x.ready());
  ::setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
  // Without its authority file the remote client presents no cookie; Xvfb itself would accept
  // it, so only the bridge's check stands in the way.
  auto out = run_with_x11("XAUTHORITY=/nonexistent xdpyinfo >/dev/null 2>&1; echo rc=$?");
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(**out, "rc=1\n");
  // The connection carries on.
  auto again = run_with_x11("xdpyinfo | head -n 1");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_NE((*again)->find("name of display:"), std::string::npos);
}

}  // namespace
