// Forwarding rules of stored sessions, run on real terminals against a real sshd: the commands
// through the dispatcher, traffic through local, dynamic and remote forwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "integration/forward/sockets.hpp"
#include "integration/ssh/peers.hpp"
#include "main/entry/services.hpp"
#include "plugin/forward/port_forwarding_plugin.hpp"
#include "plugin/session/session_plugin.hpp"
#include "plugin/session/ssh_session_plugin.hpp"
#include "plugin/terminal/terminal_plugin.hpp"
#include "service/forward/port_forwarding_service.hpp"
#include "tty/manager/connection_manager.hpp"
#include "tty/shell_manager/manager.hpp"
#include "unit/dispatch/calls.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"
#include "utils/uuid.hpp"

using namespace std::chrono_literals;
using namespace forward_test;

namespace {

using Json = nlohmann::ordered_json;
using ssh_test::shared_peer;
using ssh_test::TestUser;

// One set of commands on real services. Terminals and forwarding rules share the same
// ShellManager, which is how a rule finds the terminal named by its channelId. Members are built
// in declaration order, so the managers, dispatcher and services exist before the constructor body
// registers anything with them.
struct App {
  std::shared_ptr<tty::ShellManager> shells = std::make_shared<tty::ShellManager>();
  std::shared_ptr<tty::ConnectionManager> connections = std::make_shared<tty::ConnectionManager>();
  plugin::Dispatcher dispatcher{utils::runtime::executor()};

  const entry::Services services;

  App() {
    plugin::session_plugin::register_commands(dispatcher, services.sessions);
    plugin::ssh_session_plugin::register_commands(dispatcher, services.ssh_sessions);
    plugin::terminal_plugin::register_commands(
        dispatcher, plugin::terminal_plugin::application_terminal_service(
                        shells, connections, nullptr,
                        service::database_terminal_lookups(
                            services.db, services.ssh_sessions, services.telnet_sessions, services.local_shells,
                            []() -> utils::Result<std::filesystem::path> {
                              // These tests open SSH terminals only, which work without a resource
                              // directory, so the lookup answers with a failure.
                              return utils::fail("no resource directory");
                            })));
    plugin::port_forwarding_plugin::register_commands(
        dispatcher, std::make_shared<service::PortForwardingService>(services.db, shells));
    // Freezing comes after the last registration and before the first call.
    dispatcher.freeze();
  }
};

// Built on first use, shared by all tests and never destroyed, so nothing is torn down at exit.
// The database is shared as well, which is why each test saves a session of its own and queries by
// its id.
App& app() {
  static App* made = new App;
  return *made;
}

// An empty optional means that no answer came within the 60 seconds; callers must check it before
// reading the answer.
std::optional<norvik_test::Answer> call(const std::string& name, const Json& args) {
  return norvik_test::call(app().dispatcher, name, args.dump(), 60s);
}

// A failed command is recorded but does not stop the test, because EXPECT goes on. The caller then
// gets a null Json, and get<std::string>() on that throws.
Json ok(const std::string& name, const Json& args) {
  auto answer = call(name, args);
  EXPECT_TRUE(answer && answer->resolved()) << name << " " << args.dump() << ": "
                                            << (answer ? answer->value.dump() : "no answer");
  return answer && answer->resolved() ? answer->value : Json();
}

// The rejection text, or "<resolved>".
std::string rejected(const std::string& name, const Json& args) {
  auto answer = call(name, args);
  if (!answer) return "<no answer>";
  if (answer->resolved()) return "<resolved>";
  // Error values that are not plain strings come back as their JSON text, so callers can always
  // compare strings.
  return answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump();
}

// Stores a session with password login to the given local port and returns its id. The form
// carries the password encrypted, so it goes through ssh_session_encrypt first.
std::string save_session(std::uint16_t port) {
  const std::string pwd = ok("ssh_session_encrypt", {{"plaintext", TestUser::get()->password}}).get<std::string>();
  Json form{{"sessionName", "fw"},          {"groupName", "forwarding"}, {"proxyType", {{"type", "direct"}}},
            {"ip", "127.0.0.1"},            {"port", port},              {"username", "nvtest"},
            {"pwd", pwd},                   {"x11", false},              {"agentForward", false},
            {"monitorEnabled", false},      {"initShellEnabled", false}, {"authType", 0},
            {"type", 0}};
  return ok("ssh_session_add", {{"sshSessionDto", form}}).get<std::string>();
}

// terminal_open for the stored session; its channel id.
std::string open_terminal(const std::string& session) {
  // The caller chooses the channel id, and the command takes it twice, inside initDto and beside
  // it. The same id later names this terminal in the forwarding commands.
  const std::string channel = utils::new_uuid_v4();
  ok("terminal_open", {{"initDto",
                        {{"channelId", channel},
                         {"sessionId", session},
                         {"ttySize", {{"cols", 80}, {"rows", 24}, {"width", 0}, {"height", 0}}},
                         {"proxyType", {{"type", "direct"}}}}},
                       {"channelId", channel}});
  return channel;
}

// Builds the rule as the page would send it. In these tests type 1 is a local forward, 2 a remote
// one and 3 a dynamic one; other numbers serve the refusal cases. A missing port is sent as null,
// not left out, and status 1 means enabled.
Json rule(const std::string& session, int type, std::optional<std::uint16_t> port, std::optional<std::uint16_t> target,
          int status = 1, const std::string& host = "127.0.0.1") {
  Json dto{{"sessionId", session}, {"forwardType", type}, {"status", status}, {"host", host}, {"description", ""}};
  dto["port"] = port ? Json(*port) : Json();
  // A dynamic rule has no fixed target, since each SOCKS client names its own; a target passed for
  // type 3 is ignored.
  if (type == 3) {
    dto["targetHost"] = "";
    dto["targetPort"] = nullptr;
  } else {
    dto["targetHost"] = "127.0.0.1";
    dto["targetPort"] = target ? Json(*target) : Json();
  }
  return dto;
}

std::string sha256_hex(const EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Finalizing ends a context, so the digest is taken from a copy and the caller's context could
  // still take more data.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, ctx);
  EVP_DigestFinal_ex(copy, digest, &size);
  EVP_MD_CTX_free(copy);
  std::string hex;
  // Two digits per byte keep leading zeros: 0x0a becomes "0a", and a SHA-256 always gives 64
  // characters.
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string sha256_hex(const std::string& bytes) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
  std::string hex = sha256_hex(ctx);
  EVP_MD_CTX_free(ctx);
  return hex;
}

// What a reader got, without keeping the data: the count tells how much is missing, the hash
// whether the bytes are the right ones in the right order.
struct Received {
  std::size_t bytes = 0;
  std::string sha256;
};

// A reader that has shut its own sending side and takes what comes at about `rate` bytes a
// second, in pieces of at most 16 KiB, to the end of the stream. Behind a small receive buffer it
// falls behind the link, so the server's close arrives while the forward still holds the tail.
Received read_slowly(int fd, double rate) {
  ::shutdown(fd, SHUT_WR);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  Received got;
  char buf[16384];
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;  // silence: the tail never came
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero is the end of the stream and a negative value an error such as a reset. Both end the
    // loop, and a lost tail then shows in the count.
    if (n <= 0) break;
    EVP_DigestUpdate(ctx, buf, static_cast<std::size_t>(n));
    got.bytes += static_cast<std::size_t>(n);
    // The wait is measured from the start, not from the last read, so small delays do not add up.
    // At 48 MiB a second a full 16 KiB piece moves the deadline by about 0.33 ms, and 64 MiB take
    // about 1.3 s.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(static_cast<double>(got.bytes) / rate)));
  }
  got.sha256 = sha256_hex(ctx);
  EVP_MD_CTX_free(ctx);
  return got;
}

// Gives each test a new stored session with an open terminal on it, while the sshd and echo peers
// are shared. Rules added in one test are therefore not listed for another test's session.
class Forwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    NEED_TEST_USER();
    // The dynamic forward test counts the targets named in this server's log, which needs the
    // DEBUG level. ForwardingReconnect asks for the same peer with the same arguments.
    auto& sshd = shared_peer("sshd", "sshd.sh", {"--log-level", "DEBUG"});
    ASSERT_PEER(sshd);
    auto& echo = shared_peer("echo", "echo.sh");
    ASSERT_PEER(echo);
    sshd_ = &sshd;
    echo_port_ = echo.port();
    session_ = save_session(sshd.port());
    channel_ = open_terminal(session_);
  }
  void TearDown() override {
    // channel_ stays empty when SetUp stopped early. The answer is ignored, so a terminal that is
    // already gone does not fail the test.
    if (!channel_.empty()) call("terminal_close", {{"channelId", channel_}});
  }

  // Adds the rule on the open terminal, so it is stored and started in one step, and returns its
  // id. A refused add throws here, because the answer is then null.
  std::string add(const Json& dto) { return ok("port_forwarding_add", {{"channelId", channel_}, {"dto", dto}}).get<std::string>(); }

  ssh_test::Peer* sshd_ = nullptr;
  std::uint16_t echo_port_ = 0;
  std::string session_;
  std::string channel_;
};

TEST_F(Forwarding, LocalForwardCarriesBytesBothWaysAndStopsWithItsRule) {
  const auto port = unused_port();
  const std::string id = add(rule(session_, 1, port, echo_port_));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(exchange(port, "through the tunnel"), "through the tunnel");

  // Two clients at once, interleaved, each with its own channel.
  int a = connect_loopback(port), b = connect_loopback(port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(send_all(a, "first-a "));
  ASSERT_TRUE(send_all(b, "first-b "));
  // b is read before a, the reverse of the sending order, so bytes given to the wrong client would
  // show.
  EXPECT_EQ(read_up_to(b, 8), "first-b ");
  EXPECT_EQ(read_up_to(a, 8), "first-a ");
  ::close(a);
  ::close(b);

  // A large transfer is byte-exact.
  int big = connect_loopback(port);
  ASSERT_GE(big, 0);
  const std::string data = random_bytes(8u << 20);
  // The echo sends data back while it is still receiving. Sending all 8 MiB before reading could
  // fill the buffers in both directions and block for good, so the writer has its own thread.
  std::thread writer([&] { EXPECT_TRUE(send_all(big, data)); });
  const std::string back = read_up_to(big, data.size());
  writer.join();
  EXPECT_TRUE(back == data) << back.size() << " of " << data.size() << " first difference at "
                            << (std::mismatch(back.begin(), back.end(), data.begin()).first - back.begin());
  ::close(big);

  ok("port_forwarding_delete", {{"channelId", channel_}, {"id", id}});
  // The stop closed the listener before it answered.
  EXPECT_EQ(connect_loopback(port), -1);
}

TEST_F(Forwarding, ATransferUnderWayOutlivesTheStopOfItsRule) {
  const auto port = unused_port();
  const std::string id = add(rule(session_, 1, port, echo_port_));
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  // 64 MiB is far more than the buffers on the way hold, so after the first 8 MiB are read most of
  // the stream is still to come when the rule is deleted.
  const std::string data = random_bytes(64u << 20, 5);
  std::thread writer([&] { EXPECT_TRUE(send_all(fd, data)); });
  std::string back = read_up_to(fd, 8u << 20);
  // A short read would mean the stream had already broken, and the deletion below would then prove
  // nothing.
  ASSERT_GE(back.size(), 8u << 20);

  ok("port_forwarding_delete", {{"channelId", channel_}, {"id", id}});
  EXPECT_EQ(connect_loopback(port), -1);  // no new client once the rule is gone
  // Only the rest is asked for, 56 MiB after the first 8, and it is appended so that the whole
  // stream can be compared.
  back += read_up_to(fd, data.size() - back.size());
  writer.join();
  EXPECT_TRUE(back == data) << back.size() << " of " << data.size();
  ::close(fd);
}

TEST_F(Forwarding, LocalForwardPassesAHalfClose) {
  auto& target = shared_peer("half-close", "echo.sh", {"half-close"});
  ASSERT_PEER(target);
  const auto port = unused_port();
  add(rule(session_, 1, port, target.port()));
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "abc"));
  ::shutdown(fd, SHUT_WR);
  // The client has already shut its sending side, so the reply only arrives in full if the way
  // back stays open after that.
  EXPECT_EQ(read_up_to(fd, 100), "abctail");
  ::close(fd);
}

TEST_F(Forwarding, UnreachableTargetClosesEachClientWithNoByte) {
  utils::log::Capture capture;
  const auto port = unused_port();
  // A port nobody listens on serves as the target; connecting to it fails on the server's side.
  const auto closed = unused_port();
  add(rule(session_, 1, port, closed));
  int fd = connect_loopback(port);
  // Connecting succeeds although the target is closed: the local listener accepts the client
  // before the server's answer about the target is known.
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_up_to(fd, 1), "");
  ::close(fd);
  // The server's answer, with its reason.
  const auto warnings = capture.messages("app", utils::log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  // Only the start of the line is compared, so whatever follows "connect failed" may vary.
  EXPECT_EQ(warnings[0].rfind(fmt::format("打开SSH直连通道失败: 127.0.0.1:{} -> 127.0.0.1:{}: connect failed", port, closed), 0), 0u)
      << warnings[0];
}

TEST_F(Forwarding, BusyPortFailsWithTheSystemTextAndStoresNothing) {
  const auto port = unused_port();
  // The test occupies the port itself, on the same address the rule will ask for.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  EXPECT_EQ(rejected("port_forwarding_add", {{"channelId", channel_}, {"dto", rule(session_, 1, port, echo_port_)}}),
            "Address already in use");
  // The failed start must leave no row behind, or the same rule could not be added again below.
  EXPECT_EQ(ok("port_forwarding_find_by_session_id", {{"sessionId", session_}}), Json::array());
  ::close(holder);
  add(rule(session_, 1, port, echo_port_));
  EXPECT_EQ(exchange(port, "now free"), "now free");
}

TEST_F(Forwarding, TargetChangesRebindTheSamePortEveryTime) {
  auto& other = shared_peer("echo-2", "echo.sh");
  ASSERT_PEER(other);
  const auto port = unused_port();
  const std::string id = add(rule(session_, 1, port, echo_port_));
  // Even rounds point the rule at the other echo and odd rounds back at the first, so each round,
  // the first included, changes the target while the port stays the same. Round 99 leaves it on
  // the first echo.
  for (int i = 0; i < 100; ++i) {
    const Json stored = ok("port_forwarding_update", {{"channelId", channel_}, {"id", id},
                                                      {"dto", rule(session_, 1, port, i % 2 ? echo_port_ : other.port())}});
    ASSERT_EQ(stored["id"], id) << "round " << i;
  }
  EXPECT_EQ(exchange(port, "after a hundred"), "after a hundred");
  // Switched off: the port refuses at once; the row keeps its settings.
  const Json off = ok("port_forwarding_update", {{"channelId", channel_}, {"id", id}, {"dto", rule(session_, 1, port, echo_port_, 0)}});
  EXPECT_EQ(off["status"], 0);
  // -1 means that the connection was refused, so the listener is gone although the rule is still
  // stored.
  EXPECT_EQ(connect_loopback(port), -1);
}

TEST_F(Forwarding, DynamicForwardServesCurlByAddressAndByName) {
  auto& httpd = shared_peer("httpd", "httpd.sh");
  ASSERT_PEER(httpd);
  const std::string body = random_bytes(300000, 11);
  {
    // The inner block closes the file before curl asks for it; otherwise its last bytes could
    // still sit in the stream's buffer.
    std::ofstream out(httpd.dir() / "www" / "file.bin", std::ios::binary);
    out << body;
  }
  const auto port = unused_port();
  add(rule(session_, 3, port, std::nullopt));
  // With --socks5 the proxy is given an address, with --socks5-hostname it is given the name. The
  // two runs therefore cover both forms of CONNECT target.
  for (const std::string flag : {"--socks5", "--socks5-hostname"}) {
    const auto fetched = ssh_test::run(fmt::format("curl -sS --max-time 20 {} 127.0.0.1:{} http://{}:{}/file.bin", flag,
                                                   port, flag == "--socks5" ? "127.0.0.1" : "localhost", httpd.port()));
    ASSERT_TRUE(fetched) << flag;
    EXPECT_TRUE(*fetched == body) << flag << ": " << fetched->size() << " bytes";
  }
  // The name was resolved on this side: the server was asked for an address, never for "localhost".
  const std::string sshd_log = ssh_test::read_file(sshd_->dir() / "sshd.log");
  // The line end belongs to the pattern: without it, port 4000 would also match a line for port
  // 40001.
  const std::string by_address = fmt::format("target 127.0.0.1 port {}\r\n", httpd.port());
  std::size_t asked = 0;
  // The search goes on one character after each hit, or it would find the same line for ever.
  for (auto at = sshd_log.find(by_address); at != std::string::npos; at = sshd_log.find(by_address, at + 1)) ++asked;
  EXPECT_EQ(asked, 2u) << "both fetches, the one by name included, asked for the address";
  EXPECT_EQ(sshd_log.find("target localhost"), std::string::npos);

  // An IPv6 target: CONNECT [::1]:port reaches the echo there.
  auto& echo6 = shared_peer("echo6", "echo.sh", {"echo6"});
  ASSERT_PEER(echo6);
  {
    int v6 = connect_loopback(port);
    ASSERT_GE(v6, 0);
    // Version 5 with one method offered, 0 for no authentication. The length is passed because the
    // text contains a zero byte, at which a plain C string would end.
    ASSERT_TRUE(send_all(v6, std::string("\x05\x01\x00", 3)));
    EXPECT_EQ(read_up_to(v6, 2), std::string("\x05\x00", 2));
    // CONNECT with address type 4, followed by the 16 bytes of ::1, which are fifteen zeros and a
    // one.
    std::string connect("\x05\x01\x00\x04", 4);
    connect += std::string(15, '\0') + '\x01';
    // The port goes high byte first: 8080 is 0x1f90 and is sent as 1f 90.
    connect += static_cast<char>(echo6.port() >> 8);
    connect += static_cast<char>(echo6.port() & 0xff);
    ASSERT_TRUE(send_all(v6, connect));
    // Ten bytes are the whole reply: four of header, four of IPv4 address and two of port, even
    // for an IPv6 target. A longer reply would leave bytes in front of the echo read below.
    const std::string reply = read_up_to(v6, 10);
    ASSERT_EQ(reply.substr(0, 2), std::string("\x05\x00", 2));
    ASSERT_TRUE(send_all(v6, "over ipv6"));
    EXPECT_EQ(read_up_to(v6, 9), "over ipv6");
    ::close(v6);
  }

  // A greeting that offers only username/password is served without authentication; BIND is
  // refused with code 07 and opens nothing.
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, std::string("\x05\x01\x02", 3)));
  EXPECT_EQ(read_up_to(fd, 2), std::string("\x05\x00", 2));
  ASSERT_TRUE(send_all(fd, std::string("\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 10)));
  EXPECT_EQ(read_up_to(fd, 10), std::string("\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  ::close(fd);

  // A target the server cannot reach: the general failure, then the close.
  fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  const auto closed = unused_port();
  // Greeting and CONNECT go out in one piece: the first three bytes are the greeting, the rest is
  // the request. Bytes that arrive behind the greeting must therefore be kept for the next step.
  std::string request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
  request += static_cast<char>(closed >> 8);
  request += static_cast<char>(closed & 0xff);
  ASSERT_TRUE(send_all(fd, request));
  // More bytes are asked for than the twelve expected, so the comparison also fails if anything
  // follows the failure reply.
  EXPECT_EQ(read_up_to(fd, 100), std::string("\x05\x00", 2) + std::string("\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  ::close(fd);
}

TEST_F(Forwarding, RemoteForwardBringsTheServersPortBackToTheEcho) {
  const auto port = unused_port();
  const std::string id = add(rule(session_, 2, port, echo_port_));
  // The server listens on this port, and since it runs on the same machine the test can connect to
  // it directly.
  EXPECT_EQ(exchange(port, "from the server side"), "from the server side");

  // A new target: cancelled and requested again, then routed anew.
  auto& other = shared_peer("half-close", "echo.sh", {"half-close"});
  ASSERT_PEER(other);
  ok("port_forwarding_update", {{"channelId", channel_}, {"id", id}, {"dto", rule(session_, 2, port, other.port())}});
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "x"));
  ::shutdown(fd, SHUT_WR);
  // The first echo adds no "tail", so this answer can only come from the new target.
  EXPECT_EQ(read_up_to(fd, 100), "xtail");
  ::close(fd);

  // Deleted without naming a terminal: still cancelled on its own connection.
  ok("port_forwarding_delete", {{"id", id}});
  // "<refused>" means that nothing listens any more, unlike an empty string, which stands for a
  // client that was accepted and then closed.
  EXPECT_EQ(exchange(port, "gone"), "<refused>");
}

TEST_F(Forwarding, TheServersCloseNeverCutsTheTailOfAStream) {
  // 64 MiB sent and closed at once on one side, read slowly on the other: through a remote
  // forward (a client of the server's port sends, the local target reads) and through a local
  // forward (a service beside the server sends, the local client reads).
  constexpr std::size_t kSize = 64u << 20;
  constexpr double kRate = 48.0 * (1 << 20);
  constexpr int kSmallBuffer = 16384;
  const std::string data = random_bytes(kSize, 21);
  // The hash is computed once; each of the six runs is compared with it.
  const std::string want = sha256_hex(data);
  for (const int kind : {2, 1}) {
    SCOPED_TRACE(kind == 2 ? "remote forward" : "local forward");
    std::uint16_t service_port = 0;
    // The small receive buffer belongs on the side that reads. For the remote forward that is the
    // accepted connection, which takes its buffer size from this listener; for the local forward
    // it is the client further down.
    const int service = listen_loopback(service_port, kind == 2 ? kSmallBuffer : 0);
    ASSERT_GE(service, 0);
    const auto port = unused_port();
    const std::string id = add(rule(session_, kind, port, service_port));
    // Whether a tail gets lost depends on timing, so each kind is run three times.
    for (int run = 0; run < 3; ++run) {
      Received got;
      if (kind == 2) {
        std::thread target([&] {
          const int fd = accept_within(service, 20000);
          // Without a connection got keeps its zero bytes, and the checks after the join report
          // the failure.
          if (fd < 0) return;
          got = read_slowly(fd, kRate);
          ::close(fd);
        });
        const int client = connect_loopback(port);
        // ASSERT would return while the thread is still joinable, and destroying such a thread
        // ends the whole program. The failure is recorded here and the join below still happens.
        EXPECT_GE(client, 0);
        if (client >= 0) {
          EXPECT_TRUE(send_all(client, data));
          ::close(client);
        }
        // got is written by the thread and read after this point, so the join has to come before
        // the checks.
        target.join();
      } else {
        std::thread source([&] {
          const int fd = accept_within(service, 20000);
          if (fd < 0) return;
          EXPECT_TRUE(send_all(fd, data));
          ::close(fd);
        });
        const int client = connect_to("127.0.0.1", port, kSmallBuffer);
        EXPECT_GE(client, 0);
        if (client >= 0) {
          got = read_slowly(client, kRate);
          ::close(client);
        }
        source.join();
      }
      EXPECT_EQ(got.bytes, kSize) << "run " << run << ": " << kSize - got.bytes << " bytes short";
      EXPECT_EQ(got.sha256, want) << "run " << run;
    }
    ok("port_forwarding_delete", {{"channelId", channel_}, {"id", id}});
    ::close(service);
  }
}

TEST_F(Forwarding, AnEmptyListenHostListensOnLoopbackOnly) {
  // 127.0.0.2 is loopback as well: a listener on 127.0.0.1 refuses it, one on every interface
  // takes it. The remote kind asks the server for its listener the same way.
  struct Case {
    int type;
    std::string host;
    bool every_interface;
  };
  const Case cases[] = {{1, "", false}, {2, "", false}, {3, "", false}, {1, "0.0.0.0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("type {} host \"{}\"", c.type, c.host));
    const auto port = unused_port();
    const std::string id = add(rule(session_, c.type, port, echo_port_, 1, c.host));
    // A dynamic forward expects a SOCKS greeting and cannot echo plain text, so for type 3 only
    // the connection itself is tried.
    if (c.type != 3) EXPECT_EQ(exchange(port, "near"), "near");
    const int near = connect_to("127.0.0.1", port);
    EXPECT_GE(near, 0);
    if (near >= 0) ::close(near);
    const int far = connect_to("127.0.0.2", port);
    // One comparison covers both outcomes: the second address must answer exactly when the
    // listener is on every interface.
    EXPECT_EQ(far >= 0, c.every_interface);
    if (far >= 0) ::close(far);
    // The rule keeps the host it was given.
    EXPECT_EQ(ok("port_forwarding_find_by_id", {{"id", id}})["host"], c.host);
    ok("port_forwarding_delete", {{"channelId", channel_}, {"id", id}});
  }
}

TEST_F(Forwarding, ASocksClientThatNeverFinishesItsHandshakeIsCutAfterTenSeconds) {
  using utils::log::Level;
  const auto port = unused_port();
  add(rule(session_, 3, port, std::nullopt));
  utils::log::Capture capture;
  // Taken before the clients connect, so the measured time cannot come out shorter than the wait
  // of the silent client.
  const auto start = std::chrono::steady_clock::now();
  const int silent = connect_loopback(port);
  const int half = connect_loopback(port);  // a greeting that names two methods and sends one
  const int served = connect_loopback(port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(half, 0);
  ASSERT_GE(served, 0);
  ASSERT_TRUE(send_all(half, std::string("\x05\x02\x00", 3)));
  // Greeting and CONNECT to the echo in one piece, so this client is through its handshake long
  // before the limit.
  std::string request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
  request += static_cast<char>(echo_port_ >> 8);
  request += static_cast<char>(echo_port_ & 0xff);
  ASSERT_TRUE(send_all(served, request));
  // Two bytes answer the greeting and ten the CONNECT, which makes twelve; the zero after the
  // second 05 is success.
  EXPECT_EQ(read_up_to(served, 12), std::string("\x05\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12));

  // The read waits up to 20 s and gives an empty string on a close. The upper bound of 19 s below
  // tells a close apart from a wait that simply ran out.
  EXPECT_EQ(read_up_to(silent, 1, 20000), "");
  const auto cut = std::chrono::steady_clock::now() - start;
  EXPECT_GE(cut, 9500ms);
  EXPECT_LT(cut, 19s);
  // This client connected at nearly the same time, so its limit is up as well and a short wait is
  // enough.
  EXPECT_EQ(read_up_to(half, 1, 5000), "");
  // Past the limit, a client whose request came in time still has its channel.
  ASSERT_TRUE(send_all(served, "still here"));
  EXPECT_EQ(read_up_to(served, 10), "still here");
  const auto errors = capture.messages("Norvik::tty::shell_manager::shell", Level::Error);
  // One line each for the silent and the half-finished client and none for the served one.
  // Counting leaves room for other errors in the same log.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "SOCKS连接处理错误: SOCKS handshake not finished within 10 s"), 2);
  ::close(silent);
  ::close(half);
  ::close(served);
}

TEST(ForwardingRefused, AServerWithoutForwardingRefusesEveryKind) {
  NEED_TEST_USER();
  // This server needs a name of its own, because the shared sshd of the other tests does allow
  // forwarding.
  auto& sshd = shared_peer("sshd-no-forwarding", "sshd.sh", {"--no-tcp-forwarding"});
  ASSERT_PEER(sshd);
  auto& echo = shared_peer("echo", "echo.sh");
  ASSERT_PEER(echo);
  const std::string session = save_session(sshd.port());
  const std::string channel = open_terminal(session);

  // The server's refusal comes back as the library's text, and nothing is stored.
  const std::string remote =
      rejected("port_forwarding_add", {{"channelId", channel}, {"dto", rule(session, 2, unused_port(), echo.port())}});
  // The library's wording is not pinned; it only has to be a rejection with some text.
  EXPECT_NE(remote, "<resolved>");
  EXPECT_FALSE(remote.empty());
  EXPECT_EQ(ok("port_forwarding_find_by_session_id", {{"sessionId", session}}), Json::array());

  // A local forward listens, but every client is closed: the server refuses each channel, and
  // each refusal reaches the application's log with the server's reason.
  using utils::log::Level;
  // The capture starts after the remote refusal, so the warnings compared below come from the
  // local forward alone.
  utils::log::Capture capture;
  const auto port = unused_port();
  ok("port_forwarding_add", {{"channelId", channel}, {"dto", rule(session, 1, port, echo.port())}});
  // An empty answer shows that the listener accepted the client and then closed it; a missing
  // listener would give "<refused>".
  EXPECT_EQ(exchange(port, "refused"), "");
  EXPECT_EQ(exchange(port, "again"), "");
  const std::string refused = fmt::format("打开SSH直连通道失败: 127.0.0.1:{} -> 127.0.0.1:{}: administratively prohibited: open failed",
                                          port, echo.port());
  EXPECT_EQ(capture.messages("app", Level::Warn), (std::vector<std::string>{refused, refused}));

  // A SOCKS client of a dynamic forward gets the general failure, and the log says why.
  capture.clear();
  const auto socks = unused_port();
  ok("port_forwarding_add", {{"channelId", channel}, {"dto", rule(session, 3, socks, std::nullopt)}});
  const int fd = connect_loopback(socks);
  ASSERT_GE(fd, 0);
  std::string request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
  request += static_cast<char>(echo.port() >> 8);
  request += static_cast<char>(echo.port() & 0xff);
  ASSERT_TRUE(send_all(fd, request));
  // The greeting is still accepted with 05 00, and the refusal only comes in the answer to
  // CONNECT, where code 1 is the general failure.
  EXPECT_EQ(read_up_to(fd, 100), std::string("\x05\x00\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00", 12));
  ::close(fd);
  EXPECT_EQ(capture.messages("app", Level::Warn),
            (std::vector<std::string>{
                fmt::format("SSH连接失败: 127.0.0.1:{}: administratively prohibited: open failed", echo.port())}));
  // This test has no fixture, so it closes its terminal itself.
  call("terminal_close", {{"channelId", channel}});
}

TEST_F(Forwarding, CommandsAnswerAsTheRecordsSay) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Neither id exists anywhere: the first names no rule or session, the second no open terminal.
  const std::string unknown = utils::new_uuid_v4();
  const std::string closed_channel = utils::new_uuid_v4();
  // Each row is refused before anything listens, so the low port numbers are never bound. The rows
  // with channel_ fail on the rule itself, those with closed_channel on the lookup of the
  // terminal, and those without a channel in the database. The status 40000 does not even reach
  // the command, because an i16 ends at 32767.
  const Case cases[] = {
      {"port_forwarding_start_enabled_by_session_id", {{"sessionId", session_}}, "未连接到SSH会话"},
      {"port_forwarding_start_enabled_by_session_id", {{"channelId", closed_channel}, {"sessionId", session_}}, "通道不存在"},
      {"port_forwarding_add", {{"channelId", closed_channel}, {"dto", rule(session_, 1, 1, 1)}}, "通道不存在"},
      {"port_forwarding_add", {{"channelId", channel_}, {"dto", rule(session_, 4, 1, 1)}}, "不支持的端口转发类型: 4"},
      {"port_forwarding_add", {{"channelId", channel_}, {"dto", rule(session_, 1, std::nullopt, 1)}}, "本地端口不能为空"},
      {"port_forwarding_add", {{"dto", rule(unknown, 1, 1, 1)}}, "FOREIGN KEY constraint failed"},
      {"port_forwarding_update", {{"id", unknown}, {"dto", rule(session_, 1, 7, 7)}}, "Port forwarding not found"},
      {"port_forwarding_delete", {{"id", unknown}}, "Port forwarding not found"},
      {"port_forwarding_update_status", {{"id", unknown}, {"status", 1}}, "Port forwarding not found"},
      {"port_forwarding_update_status", {{"id", unknown}, {"status", 40000}},
       "invalid args `status` for command `port_forwarding_update_status`: invalid value: integer `40000`, expected i16"},
      {"port_forwarding_add", {{"channelId", "nope"}, {"dto", rule(session_, 1, 1, 1)}},
       "invalid args `channelId` for command `port_forwarding_add`: unsupported token format"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(c.command, c.args), c.error) << c.command << " " << c.args.dump();

  // Without a terminal nothing starts, and any rule is stored as it came.
  const std::string off = ok("port_forwarding_add", {{"dto", rule(session_, 4, 1, 1, 0)}}).get<std::string>();
  // This rule differs from the stored one only in its status, so the status does not count when
  // duplicates are looked for.
  EXPECT_EQ(rejected("port_forwarding_add", {{"dto", rule(session_, 4, 1, 1, 1)}}), std::string(service::kPortForwardingExistsText));
  // The list is expected newest first, so the two rows need creation times that differ.
  std::this_thread::sleep_for(5ms);
  const std::string newer = ok("port_forwarding_add", {{"dto", rule(session_, 1, 2, 2)}}).get<std::string>();

  const Json listed = ok("port_forwarding_find_by_session_id", {{"sessionId", session_}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], newer);
  EXPECT_EQ(listed[1]["id"], off);
  std::vector<std::string> keys;
  for (const auto& [key, value] : listed[0].items()) keys.push_back(key);
  // The vector compares the order of the keys as well, and it mixes sessionId with created_at just
  // as the page receives them.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sessionId", "forwardType", "status", "host", "port", "targetHost",
                                            "targetPort", "description", "created_at", "updated_at"}));
  EXPECT_EQ(ok("port_forwarding_list", {{"dto", {{"sessionId", session_}, {"forwardType", 4}}}}).size(), 1u);
  // Looking up an unknown id answers null, while updating or deleting it is an error.
  EXPECT_EQ(ok("port_forwarding_find_by_id", {{"id", unknown}}), Json());

  // Without a terminal any status that fits an i16 is stored as given, here 5.
  EXPECT_EQ(ok("port_forwarding_update_status", {{"id", off}, {"status", 5}})["status"], 5);
  // The list holds an unknown id and a repeated one; neither makes the batch fail, and both known
  // rows change.
  ok("port_forwarding_batch_update_status", {{"ids", {off, unknown, newer, newer}}, {"status", 0}});
  const Json a = ok("port_forwarding_find_by_id", {{"id", off}});
  const Json b = ok("port_forwarding_find_by_id", {{"id", newer}});
  EXPECT_EQ(a["status"], 0);
  EXPECT_EQ(b["status"], 0);
  // Equal times show that the batch stamps its rows with one moment instead of one for each row.
  EXPECT_EQ(a["updated_at"], b["updated_at"]);
}

TEST_F(Forwarding, FailuresReachTheAppLogOnceAndAnOpenListenerIsNamed) {
  using utils::log::Level;
  utils::log::Capture capture;
  // A listener every machine can reach is the user's choice, and said so once.
  const auto open_port = unused_port();
  add(rule(session_, 1, open_port, echo_port_, 1, "0.0.0.0"));
  const auto warnings = capture.messages("app", Level::Warn);
  // Exactly one warning: an open listener is named once when it starts.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(fmt::format("listens on 0.0.0.0:{}, reachable from other machines", open_port)),
            std::string::npos);
  EXPECT_EQ(exchange(open_port, "wide"), "wide");

  capture.clear();
  // Four calls follow and only the first two may log an error: an unsupported type and an unknown
  // channel. Starting without a channel is rejected but not logged as an error, and a lookup that
  // finds nothing is no failure at all.
  rejected("port_forwarding_add", {{"channelId", channel_}, {"dto", rule(session_, 5, 1, 1)}});
  rejected("port_forwarding_add", {{"channelId", utils::new_uuid_v4()}, {"dto", rule(session_, 1, 1, 1)}});
  rejected("port_forwarding_start_enabled_by_session_id", {{"sessionId", session_}});
  ok("port_forwarding_find_by_id", {{"id", utils::new_uuid_v4()}});
  EXPECT_EQ(capture.messages("app", Level::Error),
            (std::vector<std::string>{"不支持的端口转发类型: 5", "通道不存在"}));
}

TEST_F(Forwarding, EnabledRulesStartOnTheTerminalAndAFailureSkipsOnlyItself) {
  const auto first = unused_port(), third = unused_port();
  ok("port_forwarding_add", {{"dto", rule(session_, 1, first, echo_port_)}});
  // The pauses give the three rules different creation times, so the broken one lies between the
  // others whether they start oldest or newest first.
  std::this_thread::sleep_for(5ms);
  // Without a terminal the missing port is not checked, so the rule is stored and fails only when
  // it is started.
  ok("port_forwarding_add", {{"dto", rule(session_, 1, std::nullopt, echo_port_)}});  // cannot start
  std::this_thread::sleep_for(5ms);
  ok("port_forwarding_add", {{"dto", rule(session_, 1, third, echo_port_)}});
  // The command still resolves with null although one rule failed; the exchanges below show that
  // the other two are running.
  EXPECT_EQ(ok("port_forwarding_start_enabled_by_session_id", {{"channelId", channel_}, {"sessionId", session_}}), Json());
  EXPECT_EQ(exchange(first, "one"), "one");
  EXPECT_EQ(exchange(third, "three"), "three");
}

TEST(ForwardingReconnect, AfterTheLinkIsCutTheNextStartMovesTheRuleToTheNewConnection) {
  NEED_TEST_USER();
  auto& sshd = shared_peer("sshd", "sshd.sh", {"--log-level", "DEBUG"});
  ASSERT_PEER(sshd);
  auto& echo = shared_peer("echo", "echo.sh");
  ASSERT_PEER(echo);
  // The relay is made for this test alone, because cutting it would also break the connections of
  // any other test that used it.
  ssh_test::Peer relay("delay_relay.sh", "reconnect-relay", {std::to_string(sshd.port())});
  ASSERT_PEER(relay);
  // The session points at the relay's port, so its SSH connection runs through the relay and can
  // be cut from outside, while sshd and the echo keep running.
  const std::string session = save_session(relay.port());
  const std::string first_tab = open_terminal(session);
  const auto local = unused_port(), remote = unused_port();
  ok("port_forwarding_add", {{"channelId", first_tab}, {"dto", rule(session, 1, local, echo.port())}});
  ok("port_forwarding_add", {{"channelId", first_tab}, {"dto", rule(session, 2, remote, echo.port())}});
  // Traffic must work before the cut, or the empty answer after it would prove nothing.
  ASSERT_EQ(exchange(local, "before"), "before");

  ASSERT_TRUE(ssh_test::run(ssh_test::peers_dir() + "/delay_relay.sh cut '" + relay.dir().string() + "'"));
  // The old connection is gone: the listener still accepts, but nothing gets through.
  EXPECT_EQ(exchange(local, "lost"), "");
  // The answer is ignored, since the connection below this terminal is already dead.
  call("terminal_close", {{"channelId", first_tab}});

  // The relay lets new links pass after a cut, so the second terminal gets a fresh connection
  // through the same port.
  const std::string second_tab = open_terminal(session);
  // Both rules keep their ports. The old local listener must therefore give way to one on the new
  // connection, and the remote port must be requested from the server again.
  ok("port_forwarding_start_enabled_by_session_id", {{"channelId", second_tab}, {"sessionId", session}});
  EXPECT_EQ(exchange(local, "after"), "after");
  EXPECT_EQ(exchange(remote, "remote after"), "remote after");
  call("terminal_close", {{"channelId", second_tab}});
}

}  // namespace
