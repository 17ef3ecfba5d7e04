// Where the X11 bridge connects (only the display DISPLAY names), and how it ends when the X
// server side goes away (against the real sshd, whose log shows when the channel was closed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/proxy/unique_fd.hpp"
#include "core/ssh/x11.hpp"
#include "integration/ssh/common.hpp"
#include "utils/log.hpp"
#include "utils/random.hpp"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using core::proxy::UniqueFd;
using ssh_test::Peer;

// A listener on 127.0.0.1:6000+N for the first display number from `from` whose port, lock file
// and Unix socket are all free: something that looks like an X server to a port scan.
struct DisplayListener {
  explicit DisplayListener(int from) {
    for (number = from; number < 100; ++number) {
      if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
          fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        continue;
      UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      const int on = 1;
      ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s.get(), 4) == 0) {
        fd = std::move(s);
        return;
      }
    }
  }
  bool ok() const { return static_cast<bool>(fd); }
  // A client waits in the backlog (nobody accepts here unless the test does).
  bool has_pending_client() const {
    pollfd p{fd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  UniqueFd fd;
  int number = 0;
};

std::optional<UniqueFd> find(std::optional<std::string> display) {
  boost::asio::io_context io;
  std::optional<UniqueFd> found;
  bool called = false;
  core::ssh::find_x_server(io.get_executor(), std::move(display), [&](std::optional<UniqueFd> fd) {
    called = true;
    found = std::move(fd);
  });
  io.run();
  EXPECT_TRUE(called);
  return found;
}

TEST(X11Display, ParsesWhatEachDisplayNames) {
  using core::ssh::X11TcpDisplay;
  struct Case {
    std::string display;
    std::optional<std::string> unix_path;
    std::optional<X11TcpDisplay> tcp;
  };
  const std::vector<Case> cases = {
      {":0", "/tmp/.X11-unix/X0", std::nullopt},
      {":12.1", "/tmp/.X11-unix/X12", std::nullopt},
      {"unix:3", "/tmp/.X11-unix/X3", std::nullopt},
      {"localhost:10.0", std::nullopt, X11TcpDisplay{"localhost", 6010}},
      {"127.0.0.1:7", std::nullopt, X11TcpDisplay{"127.0.0.1", 6007}},
      {"host:59535", std::nullopt, X11TcpDisplay{"host", 65535}},
      {"host:59536", std::nullopt, std::nullopt},
      {"host:", std::nullopt, std::nullopt},
      {"host:1.", std::nullopt, std::nullopt},
      {"host:x", std::nullopt, std::nullopt},
      {"/tmp/launch-abc/org.xquartz:0", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::ssh::x11_unix_socket_path(c.display), c.unix_path) << c.display;
    EXPECT_EQ(core::ssh::x11_tcp_display(c.display), c.tcp) << c.display;
  }
}

// Another local user's listener in the display port range is never taken for the X server.
TEST(X11Display, ConnectsOnlyToTheDisplayItNames) {
  DisplayListener other(40);
  ASSERT_TRUE(other.ok()) << "no free display port";
  DisplayListener missing(other.number + 1);  // its port is held so nothing answers there by chance
  ASSERT_TRUE(missing.ok());
  missing.fd.reset();

  utils::log::Capture capture;
  // A local display whose socket is missing, the listener's own number named as a local display,
  // and no display at all: nothing is connected, and the listener saw no client.
  for (const std::optional<std::string>& display :
       {std::optional<std::string>(":" + std::to_string(missing.number)),
        std::optional<std::string>(":" + std::to_string(other.number)), std::optional<std::string>()}) {
    EXPECT_FALSE(find(display)) << display.value_or("(none)");
    EXPECT_FALSE(other.has_pending_client()) << display.value_or("(none)");
  }
  // A display on another TCP port than the listener's: refused, and the listener is not tried.
  EXPECT_FALSE(find("127.0.0.1:" + std::to_string(missing.number)));
  EXPECT_FALSE(other.has_pending_client());
  const auto debugs = capture.messages("Norvik::core::ssh", utils::log::Level::Debug);
  EXPECT_NE(std::find_if(debugs.begin(), debugs.end(),
                         [&](const std::string& m) {
                           return m.starts_with("尝试连接X11 TCP端口" + std::to_string(6000 + missing.number) + "失败: ");
                         }),
            debugs.end());

  // The listener's own TCP display is the one connection made.
  for (const std::string& display :
       {"127.0.0.1:" + std::to_string(other.number), "localhost:" + std::to_string(other.number) + ".0"}) {
    auto fd = find(display);
    ASSERT_TRUE(fd) << display;
    EXPECT_TRUE(other.has_pending_client()) << display;
    UniqueFd accepted(::accept4(other.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(accepted);
  }
}

// An X server stand-in: accepts one client, reads its connection setup and then goes away, with
// an orderly close or a reset.
class VanishingXServer {
 public:
  VanishingXServer(DisplayListener& listener, bool reset) {
    thread_ = std::thread([&listener, reset, this] {
      pollfd p{listener.fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) return;
      UniqueFd client(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;
      // 12 header bytes, "MIT-MAGIC-COOKIE-1" padded to 20, the 16-byte cookie.
      std::size_t got = 0;
      char buffer[256];
      while (got < 48) {
        const ssize_t n = ::read(client.get(), buffer, sizeof buffer);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      setup_seen_ = true;
      if (reset) {
        const linger abort{1, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
    });
  }
  ~VanishingXServer() { thread_.join(); }
  bool setup_seen() const { return setup_seen_; }

 private:
  std::atomic<bool> setup_seen_{false};
  std::thread thread_;
};

class X11Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ssh_test::TestUser::get()) return;
    core::ssh::install_x11_forwarding();
    // DEBUG2 logs every close the server receives on a channel.
    sshd_ = new Peer("sshd.sh", "x11-bridge-sshd", {"--x11", "--log-level", "DEBUG2"});
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  void SetUp() override { REQUIRE_PEER(*sshd_); }
  void TearDown() override { ::unsetenv("DISPLAY"); }

  std::string sshd_log() const {
    std::ifstream in(sshd_->dir() / "sshd.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static Peer* sshd_;
};
Peer* X11Bridge::sshd_ = nullptr;

// A remote X client that sends its setup and then holds its socket open without reading. When
// the X server goes away the bridge ends at once: the channel is closed while the client still
// holds on (a bridge that only passed the end of file on would keep the channel open until the
// client closes its side).
constexpr std::string_view kHoldingClient = R"(n=${DISPLAY#*:}; n=${n%.*}
c=$(xauth list "$DISPLAY" | awk '{print $3; exit}' | sed 's/../\\x&/g')
exec 3<>/dev/tcp/127.0.0.1/$((6000 + n))
printf 'l\0\13\0\0\0\22\0\20\0\0\0MIT-MAGIC-COOKIE-1\0\0' >&3
printf "$c" >&3
echo sent
sleep 30
)";

TEST_F(X11Bridge, AnXServerThatGoesAwayEndsTheBridgeAtOnce) {
  auto connection = core::ssh::connect_ssh(ssh_test::password_param(sshd_->port()), false);
  ASSERT_TRUE(connection) << connection.error().message;
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "orderly close");
    DisplayListener listener(40);
    ASSERT_TRUE(listener.ok());
    ::setenv("DISPLAY", ("127.0.0.1:" + std::to_string(listener.number)).c_str(), 1);
    utils::log::Capture capture;
    VanishingXServer x_server(listener, reset);
    auto channel = (*connection)->open_session_channel();
    ASSERT_TRUE(channel) << channel.error().message;
    ASSERT_TRUE(channel->request_x11(utils::random_hex_id()));
    ASSERT_TRUE(channel->request_exec(kHoldingClient));
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (out.find("sent\n") == std::string::npos) {
      auto event = channel->next(deadline);
      ASSERT_TRUE(event && !event->is_end()) << "the remote client did not start: " << out;
      if (event->kind == core::ssh::ChannelEvent::Kind::Data) out += event->data;
    }

    // The x11 channel sshd opened last, closed from our side while its client still runs.
    const std::regex opened(R"(channel (\d+): new x11)");
    std::string log;
    for (;;) {
      log = sshd_log();
      std::string number;
      for (auto it = std::sregex_iterator(log.begin(), log.end(), opened); it != std::sregex_iterator(); ++it)
        number = (*it)[1];
      if (!number.empty() &&
          log.find("channel " + number + ": rcvd close", log.rfind("channel " + number + ": new x11")) !=
              std::string::npos)
        break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the x11 channel stayed open:\n" << log;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(x_server.setup_seen());
    EXPECT_FALSE(channel->is_closed()) << "the remote client ended first: " << out;

    const auto errors = capture.messages("Norvik::core::ssh", utils::log::Level::Error);
    const bool read_error = std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
      return e.starts_with("从X11 TCP套接字读取失败: ");
    });
    EXPECT_EQ(read_error, reset);
    channel->close();
  }
}

}  // namespace
