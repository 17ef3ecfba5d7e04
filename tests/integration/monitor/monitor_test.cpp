// The server monitor against the loopback sshd: the real script set installed for a fresh user,
// samples read back through the commands, and the sampler's end with its terminal.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "integration/ssh/peers.hpp"
#include "integration/ssh/relay.hpp"
#include "integration/terminal/harness.hpp"
#include "plugin/monitor/monitor_plugin.hpp"
#include "support/service_db.hpp"
#include "tty/monitor/sampler.hpp"

namespace {

using namespace terminal_it;
using ssh_test::Peer;
using utils::log::Level;
namespace fs = std::filesystem;

// A command on this machine; its output, or "" when it could not run.
std::string sh(const std::string& command) { return ssh_test::run(command).value_or(""); }

constexpr std::string_view kShellTarget = "Norvik::tty::shell_manager::shell";

struct MonitorRig : Rig {
  // The history the import writes lands in a migrated database of the test's own.
  std::shared_ptr<test_support::ServiceDb> db = std::make_shared<test_support::ServiceDb>();
  std::shared_ptr<FakeRecords> records;
  std::map<std::string, service::SshScriptSwitches> switches;

  MonitorRig() : MonitorRig(std::make_shared<FakeRecords>()) {}
  explicit MonitorRig(std::shared_ptr<FakeRecords> stored) : Rig(lookups_for(this, stored)), records(stored) {
    plugin::monitor_plugin::register_commands(dispatcher,
                                              std::make_shared<service::MonitorService>(shells, db->services().history_cmds));
  }

  static service::TerminalLookups lookups_for(MonitorRig* self, std::shared_ptr<FakeRecords> stored) {
    service::TerminalLookups lookups;
    lookups.ssh_records = std::move(stored);
    lookups.ssh_script_switches = [self](const std::string& id)
        -> utils::Result<std::optional<service::SshScriptSwitches>> { return self->switches[id]; };
    // The script set the build ships beside the executable.
    lookups.resource_dir = []() -> utils::Result<fs::path> { return fs::path(NORVIK_BINARY_DIR) / "resources"; };
    lookups.monitor = tty::monitor::start_sampling;
    // One local shell, for the commands' refusal of a terminal that is not SSH.
    lookups.local_shell_session = [](const std::string&) -> utils::Result<std::optional<service::LocalShellRecord>> {
      return service::LocalShellRecord{"/bin/sh", nlohmann::ordered_json::parse(R"(["-c","sleep 300"])"), std::nullopt,
                                       std::nullopt};
    };
    return lookups;
  }

  // A stored password session `id` of `user` on `port`, with its script switches.
  void store(const std::string& id, std::uint16_t port, const std::string& user, const std::string& password,
             service::SshScriptSwitches scripts, bool reuse = true) {
    records->add_password_session(id, port, user, password, reuse);
    switches[id] = scripts;
  }
  std::optional<norvik_test::Answer> monitor(const std::string& command, const tty::ChannelToken& tab) {
    return call(command, fmt::format(R"({{"channelId":"{}"}})", tab.to_string()));
  }
  // The tab's shell has written its prompt; otherwise what the tab showed.
  ::testing::AssertionResult at_prompt(const tty::ChannelToken& tab) {
    if (tabs.wait_output(tab, "$")) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tabs.output(tab);
  }
  // The tab's summary once its sampler has kept a sample, within `limit`; none when no sample came.
  std::optional<nlohmann::ordered_json> sampled_summary(const tty::ChannelToken& tab, std::chrono::milliseconds limit) {
    std::optional<nlohmann::ordered_json> summary;
    eventually([&] {
      auto answer = monitor("ssh_terminal_get_brief_resource_info", tab);
      if (!answer || !answer->resolved() || answer->value.is_null()) return false;
      summary = answer->value;
      return true;
    }, limit);
    return summary;
  }
};

std::string home_of(const std::string& user) { return sh("getent passwd " + user + " | cut -d: -f6"); }

TEST(Monitor, AFreshUsersTerminalSamplesItsServer) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  const std::string home = home_of(user.name);
  ASSERT_FALSE(home.empty());
  ASSERT_TRUE(fs::exists(fs::path(NORVIK_BINARY_DIR) / "resources/script/com_script/norvik_comscript_V9.tar.gz"))
      << "the build ships no monitor archive";
  sh("rm -rf '" + home + "/.norvik'");
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  MonitorRig rig;
  rig.store("m", sshd.port(), user.name, user.password, {false, true}, false);

  utils::log::Capture capture;
  auto tab = rig.open("m");
  // The first sample takes the script's one-second window.
  const auto sampled = rig.sampled_summary(tab, 30s);
  ASSERT_TRUE(sampled) << fmt::format("{}", fmt::join(capture.messages(kShellTarget, Level::Error), "\n"));
  auto summary = *sampled;
  EXPECT_TRUE(fs::exists(home + "/.norvik/com_script/V9/mon_script/info.sh"));
  EXPECT_EQ(fs::status(home + "/.norvik/com_script/V9/mon_script/info.sh").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_TRUE(summary["cpu_percentage"].is_number());
  EXPECT_EQ(summary["os_info"]["type"], "Linux");
  EXPECT_FALSE(summary["timeInfo"]["runtime"].get<std::string>().empty());

  auto chart = rig.monitor("ssh_terminal_get_brief_resource_info_list", tab);
  ASSERT_TRUE(chart && chart->resolved()) << (chart ? chart->value.dump() : "no answer");
  const auto& frame = chart->value;
  EXPECT_EQ(frame["cpu_monitor_data"]["cores"].size(), std::stoul(sh("getconf _NPROCESSORS_ONLN")));
  const std::uint64_t mem_total_kib = std::stoull(sh("awk '/^MemTotal:/ {print $2}' /proc/meminfo"));
  EXPECT_EQ(frame["mem_monitor_data"]["total"].get<std::uint64_t>(), mem_total_kib * 1024);
  EXPECT_TRUE(capture.messages(kShellTarget, Level::Error).empty())
      << fmt::format("{}", fmt::join(capture.messages(kShellTarget, Level::Error), "\n"));

  // The sampler belongs to its terminal's run.
  rig.close(tab);
  EXPECT_TRUE(eventually([&] { return has_message(capture, kShellTarget, Level::Info, "资源监控任务已退出"); }, 15s));
  auto gone = rig.monitor("ssh_terminal_get_brief_resource_info", tab);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->resolved());
  EXPECT_EQ(gone->value, "通道不存在");
}

// A stand-in info.sh in the user's script folder (the install then skips the upload): its `mode`
// file makes it write a canned sample, nothing, blanks or garbage, or exit 1; each run adds a
// line to `runs`.
const std::string kCannedSample =
    R"({"cpu":[{"name":"cpu","loadUser":50,"loadSystem":25,"loadIdle":25,"loadTotal":100}],"fsSize":[],"fsStats":[],)"
    R"("memory":{"total":2048,"free":1024,"used":512,"buffcache":512,"swapTotal":0,"swapUsed":0,"swapFree":0},)"
    R"("networkStat":[],"os":{"type":"Linux","id":"stub","version":"1","versionId":"1","prettyName":"Stub 1"},)"
    R"("time":{"timezone":"+0000","timestamp":1700000000000,"uptime":"90061.6","timezoneName":"UTC","runtime":null}})";
const std::string kStubScript = R"SH(#!/bin/bash
dir="${BASH_SOURCE%/*}"
echo run >> "$dir/runs"
case "$(cat "$dir/mode")" in
  canned) cp "$dir/canned.json" "$dir/output.stats" ;;
  nothing) : > "$dir/output.stats" ;;
  blanks) printf '  \n\t\n' > "$dir/output.stats" ;;
  garbage) printf 'not a sample' > "$dir/output.stats" ;;
  fail) exit 1 ;;
esac
)SH";

// Puts the stand-in in `home` in `mode`; its folder.
std::string install_stub(const std::string& user, const std::string& home, const std::string& mode) {
  const std::string dir = home + "/.norvik/com_script/V9/mon_script";
  sh("rm -rf '" + home + "/.norvik'; mkdir -p '" + dir + "'");
  std::ofstream(dir + "/info.sh") << kStubScript;
  std::ofstream(dir + "/canned.json") << kCannedSample;
  std::ofstream(dir + "/mode") << mode << "\n";
  sh("chmod 755 '" + dir + "/info.sh'; chown -R " + user + " '" + home + "/.norvik'");
  return dir;
}

TEST(Monitor, EachKindOfScriptOutputIsKeptOrLoggedAndDropped) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  const std::string home = home_of(user.name);
  const std::string dir = install_stub(user.name, home, "nothing");
  const auto runs = [&] {
    const std::string text = ssh_test::read_file(dir + "/runs");  // its last line break trimmed
    return text.empty() ? 0 : std::count(text.begin(), text.end(), '\n') + 1;
  };
  const auto set_mode = [&](const std::string& mode) { std::ofstream(dir + "/mode") << mode << "\n"; };

  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  MonitorRig rig;
  // Two tabs of one session share one pooled connection, each with a sampler of its own.
  rig.store("s", sshd.port(), user.name, user.password, {false, true}, true);
  utils::log::Capture capture;
  auto tab = rig.open("s");
  ASSERT_TRUE(eventually([&] { return runs() >= 2; }, 30s)) << "the stub never ran";
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Info, "mon_script 已存在，跳过上传"));
  auto none = rig.monitor("ssh_terminal_get_brief_resource_info", tab);
  ASSERT_TRUE(none && none->resolved());
  EXPECT_TRUE(none->value.is_null()) << none->value.dump();

  const auto errors = [&] { return capture.messages(kShellTarget, Level::Error); };
  set_mode("garbage");
  ASSERT_TRUE(eventually([&] {
    for (const auto& m : errors())
      if (m.starts_with("监控数据解析失败: ") && m.ends_with(", 原数据: not a sample")) return true;
    return false;
  }, 20s)) << fmt::format("{}", fmt::join(errors(), "\n"));
  set_mode("blanks");
  const auto parse_failures = [&] {
    const auto all = errors();
    return std::count_if(all.begin(), all.end(), [](const std::string& m) { return m.starts_with("监控数据解析失败"); });
  };
  const auto before_blanks = runs();
  ASSERT_TRUE(eventually([&] { return runs() >= before_blanks + 2; }, 20s));
  const auto failures_after_blanks = parse_failures();
  ASSERT_TRUE(eventually([&] { return runs() >= before_blanks + 4; }, 20s));
  EXPECT_EQ(parse_failures(), failures_after_blanks) << "blank output is not a parse failure";
  set_mode("fail");
  ASSERT_TRUE(eventually([&] {
    for (const auto& m : errors())
      if (m.starts_with("监控命令执行失败: ") && m.find("Command exited with status: Some(1)") != std::string::npos) return true;
    return false;
  }, 20s)) << fmt::format("{}", fmt::join(errors(), "\n"));
  auto still_none = rig.monitor("ssh_terminal_get_brief_resource_info", tab);
  ASSERT_TRUE(still_none && still_none->resolved());
  EXPECT_TRUE(still_none->value.is_null()) << "no bad output reached the history";

  set_mode("canned");
  const auto sampled = rig.sampled_summary(tab, 20s);
  ASSERT_TRUE(sampled);
  auto summary = *sampled;
  EXPECT_EQ(summary["cpu_percentage"], 75.0);
  EXPECT_EQ(summary["mem_percentage"], 25.0);
  EXPECT_EQ(summary["os_info"]["prettyName"], "Stub 1");
  EXPECT_EQ(summary["timeInfo"]["runtime"], "1天");

  // A second tab on the same connection; closing it ends only its own sampler.
  auto second = rig.open("s");
  ASSERT_TRUE(rig.sampled_summary(second, 20s));
  rig.close(second);
  ASSERT_TRUE(eventually([&] { return has_message(capture, kShellTarget, Level::Info, "资源监控任务已退出"); }, 15s));
  const auto exits = [&] {
    const auto infos = capture.messages(kShellTarget, Level::Info);
    return std::count(infos.begin(), infos.end(), std::string("资源监控任务已退出"));
  };
  const auto at_close = runs();
  ASSERT_TRUE(eventually([&] { return runs() >= at_close + 2; }, 20s)) << "the first tab's sampler stopped too";
  EXPECT_EQ(exits(), 1);
  EXPECT_FALSE(has_message(capture, kShellTarget, Level::Info, "SSH会话已关闭，停止资源监控"));
  rig.close(tab);
  EXPECT_TRUE(eventually([&] { return exits() == 2; }, 15s));
  sh("rm -rf '" + home + "/.norvik'");
}

TEST(Monitor, AUserWhoseHomeNeedsQuotingIsSampledToo) {
  NEED_TEST_USER();
  auto password = ssh_test::quote_user_password();
  ASSERT_TRUE(password) << "could not create " << ssh_test::kQuoteUser;
  sh("rm -rf '/home/nv home'\\''s/.norvik'");
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  MonitorRig rig;
  rig.store("q", sshd.port(), ssh_test::kQuoteUser, *password, {false, true}, false);
  utils::log::Capture capture;
  auto tab = rig.open("q");
  ASSERT_TRUE(rig.sampled_summary(tab, 30s)) << fmt::format("{}", fmt::join(capture.messages(kShellTarget, Level::Error), "\n"));
  EXPECT_TRUE(fs::exists(ssh_test::kQuoteHome + "/.norvik/com_script/V9/mon_script/output.stats"));
  rig.close(tab);
}

TEST(Monitor, ACutConnectionEndsTheSampler) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  const std::string home = home_of(user.name);
  install_stub(user.name, home, "canned");
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  ssh_test::Relay relay(sshd.port());
  MonitorRig rig;
  rig.store("r", relay.port(), user.name, user.password, {false, true}, false);
  rig.records->sessions["r"].keepalive_interval = 300;
  rig.records->sessions["r"].keepalive_max = 2;
  utils::log::Capture capture;
  auto tab = rig.open("r");
  ASSERT_TRUE(rig.sampled_summary(tab, 30s));
  relay.blackhole_existing();
  // Whether the sampler sees the closed connection or its ended terminal first, it ends once.
  ASSERT_TRUE(eventually([&] { return has_message(capture, kShellTarget, Level::Info, "资源监控任务已退出"); }, 30s));
  const auto infos = capture.messages(kShellTarget, Level::Info);
  EXPECT_EQ(std::count(infos.begin(), infos.end(), std::string("资源监控任务已退出")), 1);
  rig.close(tab);
  sh("rm -rf '" + home + "/.norvik'");
}

bool alive(const std::string& pid) {
  return !pid.empty() && sh("ps -o stat= -p " + pid + " | grep -v Z") != "";
}

TEST(Monitor, ListsAndEndsTheUsersProcesses) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  MonitorRig rig;
  rig.store("p", sshd.port(), user.name, user.password, {false, false});
  auto tab = rig.open("p");
  ASSERT_TRUE(rig.at_prompt(tab));
  // Each sleep keeps a parent that waits for it, so an ended one is reaped, not left a zombie.
  auto start = [&](const std::string& name) {
    const std::string file = "/tmp/norvik-monitor-" + name + "-" + std::to_string(::getpid());
    sh("rm -f '" + file + "'; su -s /bin/sh " + user.name + " -c 'sh -c \"sleep 4242 & echo \\$! > " + file +
        "; wait\" >/dev/null 2>&1 &'");
    eventually([&] { return !ssh_test::read_file(file).empty(); });
    return sh("cat '" + file + "'");
  };
  const std::string target = start("target");
  const std::string bystander = start("bystander");
  ASSERT_TRUE(alive(target) && alive(bystander));

  auto listed = rig.call("ssh_terminal_get_process_tree",
                         fmt::format(R"({{"channelId":"{}","task":"SLEEP 4242"}})", tab.to_string()));
  ASSERT_TRUE(listed && listed->resolved()) << (listed ? listed->value.dump() : "no answer");
  bool found = false;
  for (const auto& row : listed->value) {
    EXPECT_NE(row["task"].get<std::string>().find("sleep 4242"), std::string::npos);
    if (row["pid"] == target) {
      found = true;
      EXPECT_EQ(row["user"], user.name);
      EXPECT_EQ(row["task"], "sleep 4242");
      EXPECT_EQ(row["process"], "sleep");
    }
  }
  EXPECT_TRUE(found) << listed->value.dump();

  // Anything but a plain process number runs nothing: "-1" would end every process of the user.
  for (const char* pid : {"-1", "0", "$(id)", "1 2", ""}) {
    for (const char* command : {"ssh_terminal_killTask", "ssh_terminal_kill9Task"}) {
      auto refused = rig.call(command, fmt::format(R"({{"channelId":"{}","pid":"{}"}})", tab.to_string(), pid));
      ASSERT_TRUE(refused);
      EXPECT_TRUE(refused->rejected());
      EXPECT_EQ(refused->value, "终止任务失败") << command << " " << pid;
    }
  }
  EXPECT_TRUE(alive(target) && alive(bystander));

  auto number = rig.call("ssh_terminal_killTask", fmt::format(R"({{"channelId":"{}","pid":{}}})", tab.to_string(), target));
  ASSERT_TRUE(number);
  EXPECT_TRUE(number->rejected());  // a number is an argument error
  EXPECT_TRUE(alive(target));

  auto killed = rig.call("ssh_terminal_killTask", fmt::format(R"({{"channelId":"{}","pid":"{}"}})", tab.to_string(), target));
  ASSERT_TRUE(killed && killed->resolved()) << (killed ? killed->value.dump() : "no answer");
  EXPECT_TRUE(eventually([&] { return !alive(target); }));
  auto again = rig.call("ssh_terminal_kill9Task", fmt::format(R"({{"channelId":"{}","pid":"{}"}})", tab.to_string(), target));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value, "终止任务失败");
  EXPECT_TRUE(alive(bystander));
  auto hard = rig.call("ssh_terminal_kill9Task", fmt::format(R"({{"channelId":"{}","pid":"{}"}})", tab.to_string(), bystander));
  ASSERT_TRUE(hard && hard->resolved());
  EXPECT_TRUE(eventually([&] { return !alive(bystander); }));
  rig.close(tab);
}

// (cmd, type) of the session's history rows in index order.
std::vector<std::pair<std::string, std::string>> history_rows(test_support::ServiceDb& db, const std::string& session) {
  std::vector<std::pair<std::string, std::string>> rows;
  auto lease = db.database().acquire();
  if (!lease) return rows;
  auto statement = (*lease)->prepare(R"(SELECT cmd, type FROM history_cmd WHERE session_id = ? ORDER BY "index")");
  if (!statement || !statement->bind_text(1, session)) return rows;
  while (true) {
    auto more = statement->step();
    if (!more || !*more) break;
    rows.emplace_back(statement->column_text(0), statement->column_text(1));
  }
  return rows;
}

TEST(Monitor, ImportsTheRemoteShellHistory) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  const std::string home = home_of(user.name);
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  MonitorRig rig;
  rig.store("h", sshd.port(), user.name, user.password, {false, false});
  auto tab = rig.open("h");
  ASSERT_TRUE(rig.at_prompt(tab));
  ASSERT_TRUE(rig.db->services().history_cmds->add({"old typed line", "1", "h"}));

  const std::string bash_file = home + "/.nv_bash_history";
  const std::string zsh_file = home + "/.nv_zsh_history";
  sh("printf 'ls -la\\n\\ncd /tmp\\nls -la\\n' > '" + bash_file + "'; printf ': 1700000000:0;echo one\\n: 1700000001:0;  git log \\\\\\nmore\\n' > '" +
      zsh_file + "'; chown " + user.name + " '" + bash_file + "' '" + zsh_file + "'");
  auto sync = [&](const std::string& file) {
    return rig.call("ssh_terminal_sync_history_cmd",
                    fmt::format(R"({{"channelId":"{}","historyFile":"{}","sessionId":"h"}})", tab.to_string(), file));
  };
  utils::log::Capture capture;
  auto bash = sync(bash_file);
  ASSERT_TRUE(bash && bash->resolved()) << (bash ? bash->value.dump() : "no answer");
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Info, "同步历史命令:[" + bash_file + "]"));
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(history_rows(*rig.db, "h"), (Rows{{"ls -la", "0"}, {"", "0"}, {"cd /tmp", "0"}, {"ls -la", "0"}}));

  auto zsh = sync(zsh_file);
  ASSERT_TRUE(zsh && zsh->resolved()) << (zsh ? zsh->value.dump() : "no answer");
  EXPECT_EQ(history_rows(*rig.db, "h"), (Rows{{"echo one", "0"}, {"git log \\more", "0"}}));

  // What is not a whole regular file replaces nothing.
  for (const std::string bad : {home + "/.missing_history", std::string("/dev/zero")}) {
    auto refused = sync(bad);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->rejected());
    EXPECT_TRUE(refused->value.get<std::string>().starts_with("处理历史命令失败 ")) << refused->value.dump();
    EXPECT_EQ(history_rows(*rig.db, "h").size(), 2u) << bad;
  }
  EXPECT_TRUE(has_message(capture, kShellTarget, Level::Error, "处理历史命令失败：not a regular file"));

  // A long history goes in whole.
  sh("seq 1 40000 | sed 's/^/echo /' > '" + bash_file + "'");
  auto big = sync(bash_file);
  ASSERT_TRUE(big && big->resolved()) << (big ? big->value.dump() : "no answer");
  const auto rows = history_rows(*rig.db, "h");
  ASSERT_EQ(rows.size(), 40000u);
  EXPECT_EQ(rows.back().first, "echo 40000");

  // A row refused halfway leaves the rows as they were: the delete and the inserts are one.
  {
    auto lease = rig.db->database().acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec(R"(CREATE TEMP TRIGGER refuse_9000 BEFORE INSERT ON main.history_cmd WHEN new."index" = 9000 )"
                               R"(BEGIN SELECT RAISE(ABORT, 'row 9000 refused'); END)"));
  }
  sh("seq 1 20000 | sed 's/^/printf /' > '" + bash_file + "'");
  auto refused = sync(bash_file);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->rejected());
  EXPECT_NE(refused->value.get<std::string>().find("row 9000 refused"), std::string::npos) << refused->value.dump();
  const auto kept = history_rows(*rig.db, "h");
  ASSERT_EQ(kept.size(), 40000u);
  EXPECT_EQ(kept.back().first, "echo 40000");
  {
    auto lease = rig.db->database().acquire();
    ASSERT_TRUE(lease && (*lease)->exec("DROP TRIGGER temp.refuse_9000"));
  }
  sh("rm -f '" + bash_file + "' '" + zsh_file + "'");
  rig.close(tab);
}

TEST(Monitor, TheInitScriptMakesTheShellAnnounceItsHistoryFile) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  const std::string home = home_of(user.name);
  // A server keeps the first init.sh it received: start from none.
  sh("rm -rf '" + home + "/.norvik'");
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  MonitorRig rig;
  rig.store("i", sshd.port(), user.name, user.password, {true, false}, false);
  auto tab = rig.open("i");
  EXPECT_TRUE(rig.tabs.wait_output(tab, "\x1b]1337;HistoryFile=" + home + "/.bash_history\x07", 0, 30s))
      << rig.tabs.output(tab);
  EXPECT_TRUE(rig.tabs.wait_output(tab, "\x1b]1337;CurrentDir=" + home + "\x07")) << rig.tabs.output(tab);
  rig.close(tab);
  // Idempotent: a second run adds no second line.
  sh("su -s /bin/bash " + user.name + " -c 'bash ~/.norvik/com_script/V9/init.sh'");
  EXPECT_EQ(sh("grep -c norvik-shell-hook '" + home + "/.bashrc'"), "1");
  // Other suites read this user's terminals: take the hook out again.
  sh("sed -i '/norvik-shell-hook/d' '" + home + "/.bashrc' '" + home + "/.profile' '" + home +
      "/.bash_profile' '" + home + "/.bash_login' 2>/dev/null; rm -rf '" + home + "/.norvik'");
}

TEST(Monitor, ListsTheServersLogins) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  MonitorRig rig;
  rig.store("l", sshd.port(), user.name, user.password, {false, false}, false);
  auto tab = rig.open("l");
  ASSERT_TRUE(rig.at_prompt(tab));

  auto listed = rig.call("ssh_terminal_get_user_login_info", fmt::format(R"({{"channelId":"{}"}})", tab.to_string()));
  ASSERT_TRUE(listed && listed->resolved()) << (listed ? listed->value.dump() : "no answer");
  bool current = false;
  bool still_logged_in = false;
  for (const auto& r : listed->value) {
    if (r["username"] != user.name) continue;
    // The server's session runs in the C locale here, where `who -u` writes "Dec 16 19:45": the
    // columns after the time must still be the idle time, the pid and the host.
    if (r["session_type"] == "current" && r["login_status"] == "Active" && r["from_host"] == "127.0.0.1") {
      current = true;
      const std::string pid = r["pid"].get<std::string>();
      EXPECT_FALSE(pid.empty());
      EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << r.dump();
      const std::string login = r["login_time"].get<std::string>();
      EXPECT_TRUE(login.size() == 16 && login[4] == '-' && login[7] == '-' && login[13] == ':') << r.dump();
    }
    if (r["session_type"] == "history" && r["login_status"] == "Active" && r["logout_time"].is_null())
      still_logged_in = true;
  }
  EXPECT_TRUE(current) << listed->value.dump();
  EXPECT_TRUE(still_logged_in) << listed->value.dump();

  auto one = rig.call("ssh_terminal_get_user_login_info", fmt::format(R"({{"channelId":"{}","limit":1}})", tab.to_string()));
  ASSERT_TRUE(one && one->resolved());
  ASSERT_EQ(one->value.size(), 1u);
  EXPECT_EQ(one->value[0]["session_type"], "current");
  for (const char* bad : {"-1", "1.5", R"("5")"}) {
    auto refused = rig.call("ssh_terminal_get_user_login_info",
                            fmt::format(R"({{"channelId":"{}","limit":{}}})", tab.to_string(), bad));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->rejected()) << bad;
  }
  rig.close(tab);
}

// A loopback port nothing listens on, as the peers pick theirs: under bash, as the peers' library
// expects (plain sh has no $RANDOM, so every pick would be the same port).
std::uint16_t free_port() {
  return static_cast<std::uint16_t>(std::stoi(sh("bash -c \". '" NORVIK_SOURCE_DIR "/tests/peers/common.sh'; free_port 127.0.0.1\"")));
}

TEST(Monitor, MeasuresTheTrafficOfTheUsersConnections) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  MonitorRig rig;
  rig.store("t", sshd.port(), user.name, user.password, {false, false}, false);
  auto tab = rig.open("t");
  ASSERT_TRUE(rig.at_prompt(tab));

  // sshd makes the user's own session process undumpable, so `ss -p` names no process for the
  // terminal's connection: a server and a client of the user's own carry the bytes instead, about
  // 10 MB/s from the server while the test runs.
  const std::string port = std::to_string(free_port());
  const std::string stamp = std::to_string(::getpid());
  const std::string server_pid_file = "/tmp/norvik-traffic-server-" + stamp;
  const std::string client_pid_file = "/tmp/norvik-traffic-client-" + stamp;
  sh("rm -f " + server_pid_file + " " + client_pid_file + "; su -s /bin/sh " + user.name + " -c \"socat TCP-LISTEN:" + port +
     ",bind=127.0.0.1,reuseaddr,fork SYSTEM:'while head -c 1000000 /dev/zero; do sleep 0.1; done' >/dev/null 2>&1 & echo \\$! > " +
     server_pid_file + "\"");
  const std::string server = sh("cat " + server_pid_file);
  ASSERT_TRUE(eventually([&] { return sh("ss -Htln 'sport = :" + port + "'") != ""; })) << "the server did not listen";
  sh("su -s /bin/sh " + user.name + " -c \"socat -u TCP:127.0.0.1:" + port + " /dev/null >/dev/null 2>&1 & echo \\$! > " +
     client_pid_file + "\"");
  const std::string client = sh("cat " + client_pid_file);
  struct Stop {
    std::string server, client;
    ~Stop() { sh("kill " + client + " " + server + " 2>/dev/null; pkill -P " + server + " 2>/dev/null"); }
  } stop{server, client};
  ASSERT_FALSE(server.empty() || client.empty());

  const auto traffic = [&](const std::string& filters) {
    return rig.call("ssh_terminal_get_precess_traffic_analysis_list",
                    fmt::format(R"({{"channelId":"{}"{}}})", tab.to_string(), filters));
  };
  const auto find_group = [](const nlohmann::ordered_json& groups, const auto& match) -> const nlohmann::ordered_json* {
    for (const auto& g : groups)
      if (match(g)) return &g;
    return nullptr;
  };
  auto all = traffic("");
  ASSERT_TRUE(all && all->resolved()) << (all ? all->value.dump() : "no answer");
  // The listener groups the server's side of the connection; the client listens on no port of
  // its own, so it has a "_" group.
  const auto* listener = find_group(all->value, [&](const auto& g) { return g["localPort"] == port; });
  ASSERT_TRUE(listener) << all->value.dump();
  EXPECT_EQ((*listener)["state"], "LISTEN");
  EXPECT_EQ((*listener)["pid"], server);
  EXPECT_EQ((*listener)["procName"], "socat");
  ASSERT_EQ((*listener)["subset"].size(), 1u) << listener->dump();
  const auto& served = (*listener)["subset"][0];
  EXPECT_EQ(served["state"], "ESTAB");
  EXPECT_EQ(served["remoteIp"], "127.0.0.1");
  EXPECT_GT(served["txBytes"].get<std::uint64_t>(), 1'000'000u) << served.dump();
  EXPECT_EQ((*listener)["txBytes"], served["txBytes"]);
  EXPECT_EQ((*listener)["connectCount"], 1);
  EXPECT_EQ((*listener)["ipCount"], 1);
  const auto* own = find_group(all->value, [&](const auto& g) { return g["pid"] == client; });
  ASSERT_TRUE(own) << all->value.dump();
  EXPECT_EQ((*own)["localPort"], "_");
  ASSERT_EQ((*own)["subset"].size(), 1u);
  EXPECT_EQ((*own)["subset"][0]["remotePort"], port);
  EXPECT_GT((*own)["rxBytes"].get<std::uint64_t>(), 1'000'000u) << own->dump();

  // Its pid keeps the client's group only; another pid keeps nothing.
  auto by_pid = traffic(fmt::format(R"(,"pid":"{}","port":null)", client));
  ASSERT_TRUE(by_pid && by_pid->resolved());
  ASSERT_EQ(by_pid->value.size(), 1u) << by_pid->value.dump();
  EXPECT_EQ(by_pid->value[0]["pid"], client);
  auto other = traffic(R"(,"pid":"1")");
  ASSERT_TRUE(other && other->resolved());
  EXPECT_EQ(other->value, nlohmann::ordered_json::array());
  // The port keeps the listener with its incoming connection; the client's side has another
  // local port and is dropped.
  auto by_port = traffic(fmt::format(R"(,"port":"{}")", port));
  ASSERT_TRUE(by_port && by_port->resolved());
  ASSERT_EQ(by_port->value.size(), 1u) << by_port->value.dump();
  EXPECT_EQ(by_port->value[0]["pid"], server);
  EXPECT_EQ(by_port->value[0]["subset"].size(), 1u);
  auto on_22 = traffic(R"(,"port":"22")");
  ASSERT_TRUE(on_22 && on_22->resolved());
  EXPECT_FALSE(find_group(on_22->value, [&](const auto& g) { return g["pid"] == server || g["pid"] == client; }));
  auto numeric = traffic(R"(,"pid":812)");
  ASSERT_TRUE(numeric);
  EXPECT_TRUE(numeric->rejected());
  rig.close(tab);
}

// A login that is not root sees no process on the sockets it does not own: sshd's listener and
// both sides of the terminal's own connection (sshd's, and this process's as the client) are
// root's, so none of them is listed. The analysis still answers, with an empty list where
// nothing else is left.
TEST(Monitor, ANonRootLoginsOwnConnectionIsNotListed) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  MonitorRig rig;
  rig.store("t", sshd.port(), user.name, user.password, {false, false}, false);
  auto tab = rig.open("t");
  ASSERT_TRUE(rig.at_prompt(tab));
  const std::string port = std::to_string(sshd.port());
  // The connection is there: root's own view of the host lists it.
  ASSERT_NE(sh("ss -Htn state established '( sport = :" + port + " )'"), "") << "no connection to sshd";
  const auto traffic = [&](const std::string& filters) {
    return rig.call("ssh_terminal_get_precess_traffic_analysis_list",
                    fmt::format(R"({{"channelId":"{}"{}}})", tab.to_string(), filters));
  };

  auto all = traffic("");
  ASSERT_TRUE(all && all->resolved()) << (all ? all->value.dump() : "no answer");
  ASSERT_TRUE(all->value.is_array()) << all->value.dump();
  const auto unlisted = [&](const nlohmann::ordered_json& row) {
    EXPECT_FALSE(row["pid"].is_null()) << row.dump();
    EXPECT_NE(row["localPort"], port) << row.dump();
    EXPECT_NE(row["remotePort"], port) << row.dump();
  };
  for (const auto& group : all->value) {
    unlisted(group);
    for (const auto& member : group["subset"]) unlisted(member);
  }

  auto by_port = traffic(fmt::format(R"(,"port":"{}")", port));
  ASSERT_TRUE(by_port && by_port->resolved()) << (by_port ? by_port->value.dump() : "no answer");
  EXPECT_EQ(by_port->value, nlohmann::ordered_json::array());
  rig.close(tab);
}

TEST(Monitor, FailedLoginsShowOnlyToAUserWhoMayReadThem) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  Peer& sshd = shared_sshd();
  ASSERT_PEER(sshd);
  // A wrong password for each user leaves a failed login in btmp.
  for (const std::string name : {std::string("nvmon"), user.name})
    sh("sshpass -p wrong-password ssh -o PreferredAuthentications=password -o PubkeyAuthentication=no "
       "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -p " +
       std::to_string(sshd.port()) + " " + name + "@127.0.0.1 true 2>/dev/null || true");
  MonitorRig rig;
  rig.store("mon", sshd.port(), "nvmon", user.password, {false, false}, false);
  rig.store("plain", sshd.port(), user.name, user.password, {false, false}, false);
  const auto failed_of = [&](const tty::ChannelToken& tab) {
    auto listed = rig.call("ssh_terminal_get_user_login_info", fmt::format(R"({{"channelId":"{}"}})", tab.to_string()));
    EXPECT_TRUE(listed && listed->resolved()) << (listed ? listed->value.dump() : "no answer");
    std::vector<nlohmann::ordered_json> failed;
    if (listed && listed->resolved())
      for (const auto& r : listed->value)
        if (r["session_type"] == "failed") failed.push_back(r);
    return failed;
  };
  auto mon = rig.open("mon");
  ASSERT_TRUE(rig.at_prompt(mon));
  const auto seen = failed_of(mon);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& r) {
    return r["username"] == "nvmon" && r["login_status"] == "Failed" && r["from_host"] == "127.0.0.1" &&
           r["logout_time"].is_null() && r["duration"].is_null();
  })) << nlohmann::ordered_json(seen).dump();
  auto plain = rig.open("plain");
  ASSERT_TRUE(rig.at_prompt(plain));
  EXPECT_TRUE(failed_of(plain).empty()) << "nvtest may not read btmp";
  rig.close(mon);
  rig.close(plain);
}

TEST(Monitor, UnknownAndLocalTerminalsAreRefusedAndLoggedOnce) {
  MonitorRig rig;
  // The summary answers on the caller's thread; the others are tasks.
  EXPECT_EQ(rig.dispatcher.mode_of("ssh_terminal_get_brief_resource_info"), plugin::Mode::synchronous);
  EXPECT_EQ(rig.dispatcher.mode_of("ssh_terminal_get_brief_resource_info_list"), plugin::Mode::task);
  utils::log::Capture capture;
  for (const char* command : {"ssh_terminal_get_brief_resource_info", "ssh_terminal_get_brief_resource_info_list",
                              "ssh_terminal_get_process_tree", "ssh_terminal_get_precess_traffic_analysis_list"}) {
    capture.clear();
    auto answer = rig.monitor(command, fresh_token());
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->resolved());
    EXPECT_EQ(answer->value, "通道不存在");
    EXPECT_EQ(capture.messages("app", Level::Error), std::vector<std::string>{"通道不存在"}) << command;
  }
  // A local terminal is no SSH terminal: refused, logged once, nothing run.
  auto local = fresh_token();
  auto opened = rig.call("local_terminal_open",
                         fmt::format(R"({{"initConnectDto":{{"channelId":"x","sessionId":"bash","ttySize":[80,24,0,0]}},"channelId":"{}"}})",
                                     local.to_string()));
  ASSERT_TRUE(opened && opened->resolved()) << (opened ? opened->value.dump() : "no answer");
  for (const auto& [command, extra] : std::vector<std::pair<std::string, std::string>>{
           {"ssh_terminal_get_brief_resource_info", ""},
           {"ssh_terminal_get_process_tree", ""},
           {"ssh_terminal_killTask", R"(,"pid":"1")"},
           {"ssh_terminal_get_user_login_info", ""},
           {"ssh_terminal_get_precess_traffic_analysis_list", ""},
           {"ssh_terminal_sync_history_cmd", R"(,"historyFile":"/etc/passwd","sessionId":"bash")"}}) {
    capture.clear();
    auto answer = rig.call(command, fmt::format(R"({{"channelId":"{}"{}}})", local.to_string(), extra));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->rejected()) << command;
    EXPECT_EQ(answer->value, "不是SSH连接") << command;
    EXPECT_EQ(capture.messages("app", Level::Error), std::vector<std::string>{"不是SSH连接"}) << command;
  }
  rig.close(local);

  auto bad = rig.call("ssh_terminal_get_brief_resource_info", R"({"channelId":"nope"})");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->resolved());
  EXPECT_NE(bad->value.get<std::string>().find("unsupported token format"), std::string::npos) << bad->value.dump();
}

}  // namespace
