#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "service/session/ssh_record_source.hpp"
#include "unit/dispatch/calls.hpp"
#include "unit/terminal/fakes.hpp"
#include "utils/log.hpp"

namespace {

using norvik_test::call;
using terminal_test::FakeShell;
using terminal_test::Rig;
using terminal_test::token_n;
using utils::log::Level;

std::string args_with(const tty::ChannelToken& token, const std::string& rest) {
  return fmt::format(R"({{"channelId":"{}",{}}})", token.to_string(), rest);
}

TEST(TerminalCommands, WriteReachesTheTerminalWhateverFormItsChannelIdTakes) {
  Rig rig;
  auto shell = std::make_shared<FakeShell>();
  const auto token = tty::parse_token("0f3c2a1e-5b6d-4c7e-8f90-a1b2c3d4e5f6").value();
  rig.shells->register_shell(token, shell);
  for (const char* id : {"0F3C2A1E-5B6D-4C7E-8F90-A1B2C3D4E5F6", " {0f3c2a1e-5b6d-4c7e-8f90-a1b2c3d4e5f6}\\n",
                         "urn:uuid:0f3c2a1e-5b6d-4c7e-8f90-a1b2c3d4e5f6", "0f3c2a1e5b6d4c7e8f90a1b2c3d4e5f6"}) {
    auto answer = call(rig.dispatcher, "terminal_write", fmt::format(R"({{"channelId":"{}","data":[104,105]}})", id));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->resolved()) << id << " " << answer->value;
  }
  EXPECT_EQ(shell->data(), "hihihihi");
  auto empty = call(rig.dispatcher, "terminal_write", args_with(token, R"("data":[])"));
  ASSERT_TRUE(empty && empty->resolved());
  ASSERT_EQ(shell->received().size(), 5u);
  EXPECT_EQ(std::get<tty::shell_msg::Data>(shell->received().back()).bytes, "");
}

TEST(TerminalCommands, MalformedArgumentsAreRejectedBeforeAnythingHappens) {
  Rig rig;
  auto shell = std::make_shared<FakeShell>();
  rig.shells->register_shell(token_n(1), shell);
  const std::string id = token_n(1).to_string();
  struct Case {
    std::string command, args, key;
  };
  const std::vector<Case> cases = {
      {"terminal_write", fmt::format(R"({{"channelId":"{}","data":"hi"}})", id), "data"},
      {"terminal_write", fmt::format(R"({{"channelId":"{}","data":[256]}})", id), "data"},
      {"terminal_write", fmt::format(R"({{"channelId":"{}","data":[-1]}})", id), "data"},
      {"terminal_write", fmt::format(R"({{"channelId":"{}","data":[1.5]}})", id), "data"},
      {"terminal_write", R"({"channelId":7,"data":[1]})", "channelId"},
      {"terminal_write", R"({"channelId":"abc","data":[1]})", "channelId"},
      {"terminal_resize", fmt::format(R"({{"channelId":"{}","ttySize":{{"cols":120,"rows":40,"width":0}}}})", id),
       "ttySize"},
      {"terminal_resize", fmt::format(R"({{"channelId":"{}","ttySize":[120,40,0]}})", id), "ttySize"},
      {"terminal_resize", fmt::format(R"({{"channelId":"{}","ttySize":[120,40,0,0,0]}})", id), "ttySize"},
      {"terminal_resize", fmt::format(R"({{"channelId":"{}","ttySize":{{"cols":80.5,"rows":40,"width":0,"height":0}}}})", id),
       "ttySize"},
      {"terminal_resize", fmt::format(R"({{"channelId":"{}","ttySize":{{"cols":3000000000,"rows":40,"width":0,"height":0}}}})", id),
       "ttySize"},
      {"terminal_broadcast", R"({"enable":"yes"})", "enable"},
      {"terminal_close", R"({})", "channelId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = call(rig.dispatcher, c.command, c.args);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->rejected());
    EXPECT_TRUE(answer->value.get<std::string>().starts_with(
        fmt::format("invalid args `{}` for command `{}`: ", c.key, c.command)))
        << answer->value;
  }
  EXPECT_TRUE(shell->received().empty());
  EXPECT_EQ(call(rig.dispatcher, "terminal_write", R"({"channelId":"abc","data":[1]})")->value,
            "invalid args `channelId` for command `terminal_write`: unsupported token format");
}

TEST(TerminalCommands, ResizeKeepsTheLowSixteenBitsAndLogsTheSharedLine) {
  Rig rig;
  auto shell = std::make_shared<FakeShell>();
  rig.shells->register_shell(token_n(1), shell);
  utils::log::Capture capture;
  struct Case {
    std::string size;
    std::uint16_t rows, cols;
  };
  for (const auto& c : std::vector<Case>{{R"({"cols":120,"rows":40,"width":0,"height":0,"extra":1})", 40, 120},
                                         {"[100,30,0,0]", 30, 100},
                                         {R"({"cols":70000,"rows":-1,"width":5,"height":5})", 65535, 4464}}) {
    auto answer = call(rig.dispatcher, "terminal_resize", args_with(token_n(1), R"("ttySize":)" + c.size));
    ASSERT_TRUE(answer && answer->resolved()) << c.size;
    const auto last = shell->received().back();
    auto* resize = std::get_if<tty::shell_msg::Resize>(&last);
    ASSERT_NE(resize, nullptr);
    EXPECT_EQ(resize->rows, c.rows);
    EXPECT_EQ(resize->cols, c.cols);
  }
  EXPECT_EQ(capture.messages("Norvik::tty", Level::Info),
            (std::vector<std::string>{"resized rows =40 cols =120", "resized rows =30 cols =100",
                                      "resized rows =65535 cols =4464"}));
}

TEST(TerminalCommands, AnUnknownTerminalIsRejectedAndLogged) {
  Rig rig;
  utils::log::Capture capture;
  for (const char* command : {"terminal_write", "terminal_resize"}) {
    auto answer = call(rig.dispatcher, command,
                       args_with(token_n(9), R"("data":[1],"ttySize":[80,24,0,0])"));
    ASSERT_TRUE(answer && answer->rejected());
    EXPECT_EQ(answer->value, "通道不存在");
  }
  EXPECT_EQ(capture.messages("app", Level::Error), (std::vector<std::string>{"通道不存在", "通道不存在"}));
}

TEST(TerminalCommands, BroadcastWritesToEveryTerminalAndStopsAtTheFirstFailure) {
  Rig rig;
  auto one = std::make_shared<FakeShell>(), two = std::make_shared<FakeShell>(), three = std::make_shared<FakeShell>();

  ASSERT_TRUE(call(rig.dispatcher, "terminal_broadcast", R"({"enable":true})")->resolved());
  // None open: nothing to do, and the unknown channelId plays no part.
  EXPECT_TRUE(call(rig.dispatcher, "terminal_write", args_with(token_n(9), R"("data":[65])"))->resolved());

  rig.shells->register_shell(token_n(1), one);
  rig.shells->register_shell(token_n(2), two);
  rig.shells->register_shell(token_n(3), three);
  EXPECT_TRUE(call(rig.dispatcher, "terminal_write", args_with(token_n(9), R"("data":[66])"))->resolved());
  EXPECT_EQ(one->data() + two->data() + three->data(), "BBB");

  // Resize goes to the addressed terminal only.
  EXPECT_TRUE(call(rig.dispatcher, "terminal_resize", args_with(token_n(1), R"("ttySize":[80,24,0,0])"))->resolved());
  EXPECT_EQ(two->received().size(), 1u);

  two->die();
  utils::log::Capture capture;
  auto failed = call(rig.dispatcher, "terminal_write", args_with(token_n(1), R"("data":[67])"));
  ASSERT_TRUE(failed && failed->rejected());
  EXPECT_EQ(failed->value, "断开连接");
  EXPECT_EQ(capture.messages("app", Level::Error), std::vector<std::string>{"断开连接"});
  EXPECT_EQ(one->data(), "BC");
  EXPECT_EQ(three->data(), "B");  // after the dead one in map order: nothing

  ASSERT_TRUE(call(rig.dispatcher, "terminal_broadcast", R"({"enable":false})")->resolved());
  EXPECT_TRUE(call(rig.dispatcher, "terminal_write", args_with(token_n(3), R"("data":[68])"))->resolved());
  EXPECT_EQ(one->data(), "BC");
  EXPECT_EQ(three->data(), "BD");
}

TEST(TerminalCommands, CloseRemovesQueuesCloseAndGivesBackThePooledShare) {
  Rig rig;
  auto ssh = std::make_shared<FakeShell>(tty::ShellKind::Ssh, rig.pool_share("nv@10.0.0.5:22"));
  auto private_ssh = std::make_shared<FakeShell>(tty::ShellKind::Ssh);
  auto telnet = std::make_shared<FakeShell>(tty::ShellKind::Telnet);
  auto other_tab = rig.pool_share("nv@10.0.0.5:22");  // a second tab on the same connection
  utils::log::Capture capture;
  rig.shells->register_shell(token_n(1), ssh);
  rig.shells->register_shell(token_n(2), private_ssh);
  rig.shells->register_shell(token_n(3), telnet);

  for (int n : {1, 1, 2, 3, 7}) {  // twice, and an unknown one: all succeed
    auto answer = call(rig.dispatcher, "terminal_close", fmt::format(R"({{"channelId":"{}"}})", token_n(n).to_string()));
    ASSERT_TRUE(answer && answer->resolved());
  }
  EXPECT_TRUE(ssh->got_close());
  EXPECT_EQ(ssh->received().size(), 1u);  // the second close found nothing
  EXPECT_TRUE(private_ssh->got_close());
  EXPECT_TRUE(telnet->got_close());
  EXPECT_EQ(rig.shells->size(), 0u);
  EXPECT_EQ(rig.shares("nv@10.0.0.5:22"), 1u);  // the other tab still holds it
  EXPECT_EQ(capture.messages("Norvik::tty::shell_manager::manager", Level::Info),
            std::vector<std::string>{"Telnet 连接已关闭"});
  EXPECT_TRUE(capture.messages("Norvik::tty::manager", Level::Info).empty());

  auto last = std::make_shared<FakeShell>(tty::ShellKind::Ssh, std::move(other_tab));
  rig.shells->register_shell(token_n(4), last);
  call(rig.dispatcher, "terminal_close", fmt::format(R"({{"channelId":"{}"}})", token_n(4).to_string()));
  EXPECT_FALSE(rig.connections->ssh_connections.has_connection("nv@10.0.0.5:22"));
  EXPECT_EQ(capture.messages("Norvik::tty::manager", Level::Info),
            std::vector<std::string>{"SSH会话 nv@10.0.0.5:22 引用计数为0，可以清理"});
}

// One stored SSH session, password typed in the request, on a pooled connection.
class OneSshSession : public service::ssh::SshRecordSource {
 public:
  utils::Result<std::optional<service::ssh::StoredSshConnectParams>> get_ssh_connect_params(const std::string&) override {
    service::ssh::StoredSshConnectParams record;
    record.ip = "10.0.0.5";
    record.username = "nv";
    record.auth_type = module::auth_type_code(module::AuthType::Pwd);
    return record;
  }
  utils::Result<std::optional<service::ssh::StoredLoginCredential>> find_login_credential(const std::string&) override {
    return std::nullopt;
  }
};

service::TerminalLookups ssh_lookups() {
  service::TerminalLookups lookups;
  lookups.ssh_records = std::make_shared<OneSshSession>();
  lookups.ssh_script_switches = [](const std::string&) -> utils::Result<std::optional<service::SshScriptSwitches>> {
    return service::SshScriptSwitches{};
  };
  return lookups;
}

utils::Result<void> open_ssh(Rig& rig, const tty::ChannelToken& token) {
  module::InitSshConnectDto request;
  request.session_id = "s1";
  request.pwd = "pw";
  return rig.service->open_ssh(request, token);
}

TEST(TerminalCommands, AnSshTabGivesItsPooledShareBackOnceHoweverItEnds) {
  // The first of two tabs on one pooled connection ends; then logout ends whatever is left.
  struct Case {
    const char* way;
    std::function<void(Rig&)> end_first;
    std::size_t shares_left;
  };
  const std::vector<Case> cases = {
      {"closed", [](Rig& rig) { rig.service->close(token_n(1)); }, 1},
      {"closed twice", [](Rig& rig) { rig.service->close(token_n(1)); rig.service->close(token_n(1)); }, 1},
      {"run ended (connection lost), then closed",
       [](Rig& rig) {
         EXPECT_FALSE(rig.started[0]->run());
         EXPECT_EQ(rig.shares("nv@10.0.0.5:22"), 2u);  // the tab still shows, and keeps its share
         rig.service->close(token_n(1));
       },
       1},
      {"opened again", [](Rig& rig) { ASSERT_TRUE(open_ssh(rig, token_n(1))); }, 2},
      {"logout", [](Rig& rig) { rig.service->close_all(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    Rig rig(ssh_lookups());
    utils::log::Capture capture;
    ASSERT_TRUE(open_ssh(rig, token_n(1)));
    ASSERT_TRUE(open_ssh(rig, token_n(2)));
    ASSERT_EQ(rig.shells->ssh_shell(token_n(1)).value()->connection_key(), "nv@10.0.0.5:22");
    EXPECT_EQ(rig.shares("nv@10.0.0.5:22"), 2u);
    c.end_first(rig);
    EXPECT_EQ(rig.shares("nv@10.0.0.5:22"), c.shares_left);
    rig.service->close_all();
    EXPECT_FALSE(rig.connections->ssh_connections.has_connection("nv@10.0.0.5:22"));
    // Null test connections look closed, so later opens log a reconnect; the end comes once.
    auto lines = capture.messages("Norvik::tty::manager", Level::Info);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SSH会话 nv@10.0.0.5:22 引用计数为0，可以清理"), 1);
  }

  // An open whose worker cannot start gives its share straight back.
  Rig rig(ssh_lookups());
  ASSERT_TRUE(open_ssh(rig, token_n(2)));
  rig.start_result = utils::fail("Resource temporarily unavailable");
  EXPECT_FALSE(open_ssh(rig, token_n(1)));
  EXPECT_EQ(rig.shares("nv@10.0.0.5:22"), 1u);
  rig.service->close(token_n(2));
  EXPECT_FALSE(rig.connections->ssh_connections.has_connection("nv@10.0.0.5:22"));
}

TEST(TerminalCommands, AnOpenUnderATakenTokenRetiresTheTerminalItReplaces) {
  service::TerminalLookups lookups;
  lookups.local_shell_session = [](const std::string&) -> utils::Result<std::optional<service::LocalShellRecord>> {
    return service::LocalShellRecord{"/bin/sh", std::nullopt, std::nullopt, std::nullopt};
  };
  Rig rig(lookups);
  auto old_tab = std::make_shared<FakeShell>(tty::ShellKind::Ssh, rig.pool_share("nv@h:22"));
  rig.shells->register_shell(token_n(1), old_tab);

  auto answer = call(rig.dispatcher, "local_terminal_open",
                     args_with(token_n(1), R"("initConnectDto":{"channelId":"x","sessionId":"s","ttySize":[80,24,0,0]})"));
  ASSERT_TRUE(answer && answer->resolved()) << answer->value;
  EXPECT_TRUE(old_tab->got_close());
  EXPECT_FALSE(rig.connections->ssh_connections.has_connection("nv@h:22"));
  ASSERT_EQ(rig.started.size(), 1u);
  EXPECT_EQ(rig.shells->find_shell(token_n(1)), rig.started[0]);
  EXPECT_EQ(rig.started[0]->kind(), tty::ShellKind::Local);
  EXPECT_TRUE(rig.started[0]->has_sink());
}

TEST(TerminalCommands, AWorkerThatCannotStartLeavesNothingRegistered) {
  service::TerminalLookups lookups;
  lookups.local_shell_session = [](const std::string&) -> utils::Result<std::optional<service::LocalShellRecord>> {
    return service::LocalShellRecord{"/bin/sh", std::nullopt, std::nullopt, std::nullopt};
  };
  Rig rig(lookups);
  rig.start_result = utils::fail("Resource temporarily unavailable");
  utils::log::Capture capture;
  auto answer = call(rig.dispatcher, "local_terminal_open",
                     args_with(token_n(1), R"("initConnectDto":{"channel_id":"x","session_id":"s","tty_size":[80,24,0,0]})"));
  ASSERT_TRUE(answer && answer->rejected());
  EXPECT_EQ(answer->value, "failed to start the terminal worker: Resource temporarily unavailable");
  EXPECT_EQ(rig.shells->size(), 0u);
  EXPECT_EQ(capture.messages("app", Level::Error), std::vector<std::string>{answer->value.get<std::string>()});
}

TEST(TerminalCommands, LocalOpenFailuresAreLoggedAndNothingIsRegistered) {
  service::TerminalLookups lookups;
  lookups.local_shell_session = [](const std::string& id) -> utils::Result<std::optional<service::LocalShellRecord>> {
    if (id == "broken") return utils::fail("database is locked");
    return std::nullopt;
  };
  Rig rig(lookups);
  utils::log::Capture capture;
  for (const char* id : {"nothing", "broken"}) {
    auto answer = call(rig.dispatcher, "local_terminal_open",
                       args_with(token_n(1), fmt::format(R"("initConnectDto":{{"channelId":"x","sessionId":"{}","ttySize":[80,24,0,0]}})", id)));
    ASSERT_TRUE(answer && answer->rejected());
  }
  EXPECT_EQ(capture.messages("app", Level::Error),
            (std::vector<std::string>{"未找到指定的Shell会话", "database is locked"}));
  EXPECT_EQ(rig.shells->size(), 0u);
  EXPECT_TRUE(rig.started.empty());
}

TEST(TerminalCommands, TelnetOpenWithAnUnknownSessionRegistersNothing) {
  service::TerminalLookups lookups;
  lookups.telnet_session = [](const std::string& id) -> utils::Result<service::TelnetTarget> {
    return utils::fail(fmt::format("telnet session[{}]不存在", id));
  };
  Rig rig(lookups);
  auto answer = call(rig.dispatcher, "telnet_terminal_open",
                     args_with(token_n(1), R"("initConnectDto":{"sessionId":"t1","channelId":"x","ttySize":[80,24,0,0],"proxyType":{"type":"direct"}})"));
  ASSERT_TRUE(answer && answer->rejected());
  EXPECT_EQ(answer->value, "telnet session[t1]不存在");
  EXPECT_EQ(rig.shells->size(), 0u);
}

TEST(ShellManagerTest, CloseAllTellsEveryTerminalAndReleasesPooledShares) {
  Rig rig;
  utils::log::Capture capture;
  rig.service->close_all();
  EXPECT_TRUE(capture.records().empty());

  std::vector<std::shared_ptr<FakeShell>> shells = {std::make_shared<FakeShell>(tty::ShellKind::Ssh, rig.pool_share("a@h:22")),
                                                    std::make_shared<FakeShell>(tty::ShellKind::Telnet),
                                                    std::make_shared<FakeShell>()};
  for (std::uint8_t i = 0; i < shells.size(); ++i) rig.shells->register_shell(token_n(i + 1), shells[i]);
  rig.service->close_all();
  for (const auto& shell : shells) EXPECT_TRUE(shell->got_close());
  EXPECT_EQ(rig.shells->size(), 0u);
  EXPECT_EQ(capture.messages("Norvik::tty::shell_manager::manager", Level::Info),
            (std::vector<std::string>{fmt::format("关闭{}连接", token_n(1).to_string()),
                                      fmt::format("关闭{}连接", token_n(2).to_string()),
                                      fmt::format("关闭{}连接", token_n(3).to_string())}));
  EXPECT_FALSE(rig.connections->ssh_connections.has_connection("a@h:22"));
}

TEST(ShellEvents, PayloadsKeepTheirMembersInOrder) {
  auto events = std::make_shared<plugin::RecordingEventSink>();
  tty::ShellEventSink sink(token_n(5), terminal_test::emitter_for(events));
  sink.shell_rx(0, "a\"b");
  sink.shell_info("t", tty::ShellStateExited{-1}, std::nullopt);
  sink.shell_info("t", tty::ShellStateError{"bad"}, true);
  sink.shell_removed(false);
  sink.shell_removed(true);
  auto recorded = events->events();
  ASSERT_EQ(recorded.size(), 4u);
  const std::string id = token_n(5).to_string();
  EXPECT_EQ(recorded[0].name, "shell-rx");
  EXPECT_EQ(recorded[0].payload.dump(), fmt::format(R"({{"token":"{}","fd":0,"data":"a\"b"}})", id));
  EXPECT_EQ(recorded[1].payload.dump(),
            fmt::format(R"({{"token":"{}","title":"t","state":{{"which":"Exited","returnCode":-1}}}})", id));
  EXPECT_EQ(recorded[2].payload.dump(),
            fmt::format(R"({{"token":"{}","title":"t","state":{{"which":"Error","error":"bad"}},"hasPty":true}})", id));
  EXPECT_EQ(recorded[3].name, "shell-removed");
  EXPECT_EQ(recorded[3].payload.dump(), "\"" + id + "\"");
}

}  // namespace
