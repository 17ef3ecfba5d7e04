// Remote names in completion: the typed path listed by one find on a fresh channel of an SSH
// terminal's own connection, against a real sshd and the test user's home.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/ssh/peers.hpp"
#include "integration/terminal/harness.hpp"
#include "plugin/history/shortcut_cmd_plugin.hpp"

namespace {

using namespace terminal_it;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The home laid out for the cases: names with blanks and shell syntax, a symlink, and a directory
// named like a find expression beside two files that must survive.
fs::path prepare_home(const std::string& user) {
  const passwd* pw = ::getpwnam(user.c_str());
  if (!pw) return {};
  const fs::path home = pw->pw_dir;
  const fs::path made[] = {home / "Documents", home / "dir with space", home / "-delete"};
  for (const auto& dir : made) fs::create_directories(dir);
  for (const auto& file : {home / "it's", home / "keep1", home / "keep2", home / "-delete" / "x1"}) std::ofstream(file) << "x";
  std::error_code ignored;
  fs::remove(home / "link", ignored);
  fs::create_symlink(home / "Documents", home / "link");
  fs::remove(home / "pwned", ignored);
  for (const auto& entry : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied))
    ::lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid);
  return home;
}

class RemoteCompletion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sshd_ = &shared_sshd(); }
  void SetUp() override {
    user_ = ssh_test::TestUser::get() ? &*ssh_test::TestUser::get() : nullptr;
    NEED_TEST_USER();
    ASSERT_PEER(*sshd_);
    home_ = prepare_home(user_->name);
    ASSERT_FALSE(home_.empty());
    records_ = std::make_shared<FakeRecords>();
    service::TerminalLookups lookups;
    lookups.ssh_records = records_;
    lookups.ssh_script_switches = [](const std::string&) -> utils::Result<std::optional<service::SshScriptSwitches>> {
      return service::SshScriptSwitches{};
    };
    lookups.resource_dir = []() -> utils::Result<fs::path> { return utils::fail("no resource directory"); };
    rig_ = std::make_unique<Rig>(std::move(lookups));
    records_->add_password_session("s1", sshd_->port(), user_->name, user_->password, false);
    // No database is published here: only the remote source is switched on.
    plugin::shortcut_cmd_plugin::register_commands(
        rig_->dispatcher, std::make_shared<service::ShortcutCmdService>(service::db::Handle::published()),
        std::make_shared<service::SearchService>(service::db::Handle::published(), rig_->shells));
  }

  tty::ChannelToken open_ssh(const std::string& session = "s1") {
    auto token = fresh_token();
    auto answer = rig_->call(
        "terminal_open",
        fmt::format(R"({{"initDto":{{"channelId":"{}","sessionId":"{}","ttySize":{{"cols":80,"rows":24,"width":0,"height":0}},"proxyType":{{"type":"direct"}},"ip":"127.0.0.1","port":22}},"channelId":"{}"}})",
                    token.to_string(), session, token.to_string()));
    EXPECT_TRUE(answer && answer->resolved()) << (answer ? answer->value.dump() : "no answer");
    return token;
  }

  static std::string completion_args(const std::string& channel, const std::string& line, const Json& cur_dir = nullptr) {
    const Json args = {{"cmd1", line}, {"channelId", channel}, {"curDir", cur_dir}, {"sessionId", "s1"},
                       {"commandPrompt", {{"historicalCommandPrompt", false}, {"shortcutCmdPrompt", false}, {"cmdPrompt", false}}}};
    return args.dump();
  }

  // The items for a typed line, as "value type" texts.
  std::vector<std::string> complete(const std::string& channel, const std::string& line,
                                    const Json& cur_dir = nullptr) {
    auto answer = rig_->call("shortcut_cmd_find_", completion_args(channel, line, cur_dir));
    EXPECT_TRUE(answer && answer->resolved()) << (answer ? answer->value.dump() : "no answer");
    std::vector<std::string> out;
    if (!answer || !answer->resolved()) return out;
    for (const auto& item : answer->value) out.push_back(item["value"].get<std::string>() + " " + item["type"].get<std::string>());
    return out;
  }
  static bool has(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
  }

  static ssh_test::Peer* sshd_;
  const ssh_test::TestUser* user_ = nullptr;
  fs::path home_;
  std::shared_ptr<FakeRecords> records_;
  std::unique_ptr<Rig> rig_;
};
ssh_test::Peer* RemoteCompletion::sshd_ = nullptr;

TEST_F(RemoteCompletion, ListsTheTypedDirectoryByKind) {
  const auto token = open_ssh();
  const std::string tab = token.to_string();
  EXPECT_EQ(complete(tab, "cd /et"), std::vector<std::string>{"etc DIR_PATH"});
  const auto root = complete(tab, "ls /");
  EXPECT_TRUE(has(root, "etc DIR_PATH"));
  EXPECT_TRUE(has(root, "tmp DIR_PATH"));
  EXPECT_FALSE(has(root, "/ DIR_PATH"));
  const auto home = complete(tab, "vim ~/");
  EXPECT_TRUE(has(home, "keep1 FILE_PATH"));
  EXPECT_FALSE(has(home, "Documents DIR_PATH"));  // files only
  EXPECT_EQ(complete(tab, "cd ~/Do"), std::vector<std::string>{"Documents DIR_PATH"});
  const auto any = complete(tab, "sudo x ~/");
  EXPECT_TRUE(has(any, "link unknown"));
  for (const auto& item : any) EXPECT_EQ(item.find("space"), std::string::npos) << item;
  auto kept = complete(tab, "cat ./keep", home_.string());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"keep1 FILE_PATH", "keep2 FILE_PATH"}));
  EXPECT_EQ(complete(tab, "cat notes"), std::vector<std::string>{});
  rig_->close(token);
}

TEST_F(RemoteCompletion, TypedTextNeverBecomesAFindExpressionOrACommand) {
  const auto token = open_ssh();
  const std::string tab = token.to_string();
  EXPECT_EQ(complete(tab, "cat -delete/x"), std::vector<std::string>{"x1 FILE_PATH"});
  EXPECT_TRUE(fs::exists(home_ / "keep1"));
  EXPECT_TRUE(fs::exists(home_ / "keep2"));
  EXPECT_TRUE(fs::exists(home_ / "-delete" / "x1"));
  for (const char* line : {"cat $(touch${IFS}pwned)/x", "cat ~/`touch${IFS}pwned`", "cat ~/a;touch${IFS}pwned",
                           "cat ~/it's", "cat ~/'$(touch${IFS}pwned)'"}) {
    complete(tab, line);
    EXPECT_FALSE(fs::exists(home_ / "pwned")) << line;
  }
  EXPECT_EQ(complete(tab, "cat ~/it"), std::vector<std::string>{"it's FILE_PATH"});
  rig_->close(token);
}

TEST_F(RemoteCompletion, OtherChannelsGiveNoRemoteNames) {
  const std::string unknown = fresh_token().to_string();
  EXPECT_EQ(complete(unknown, "cd /et"), std::vector<std::string>{});
  EXPECT_EQ(complete(unknown, ""), std::vector<std::string>{});
}

// A server whose `find` never ends for a directory named "hang" (it waits on its input, which
// ends only when the channel goes): stub programs first on the PATH of this sshd's sessions.
class HungRemoteDirectory : public RemoteCompletion {
 protected:
  static void SetUpTestSuite() {
    RemoteCompletion::SetUpTestSuite();
    stubs_ = fs::temp_directory_path() / fmt::format("norvik-stub-find-{}", ::getpid());
    fs::create_directories(stubs_);
    fs::permissions(stubs_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(stubs_ / "find") << "#!/bin/sh\n"
                                      "case \"$1\" in */hang|*/hang/) exec cat ;; esac\n"
                                      "exec /usr/bin/find \"$@\"\n";
    fs::permissions(stubs_ / "find", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    stub_sshd_ = &ssh_test::shared_peer("terminal-sshd-stub-find", "sshd.sh",
                                        {"--set-env", "PATH=" + stubs_.string() + ":/usr/bin:/bin"});
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(stubs_, ignored);
  }
  void SetUp() override {
    RemoteCompletion::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_PEER(*stub_sshd_);
    records_->add_password_session("stub", stub_sshd_->port(), user_->name, user_->password, false);
  }

  // Starts a completion call and returns what collects its answer.
  std::shared_ptr<norvik_test::PendingCall> start(const std::string& channel, const std::string& line) {
    auto pending = std::make_shared<norvik_test::PendingCall>();
    plugin::Invocation call{"shortcut_cmd_find_", plugin::JsonText{completion_args(channel, line)},
                            pending->responder("shortcut_cmd_find_")};
    EXPECT_TRUE(rig_->dispatcher.invoke(call));
    return pending;
  }

  static inline fs::path stubs_;
  static inline ssh_test::Peer* stub_sshd_ = nullptr;
};

TEST_F(HungRemoteDirectory, ANewerRequestEndsTheOlderAndNoCommandThreadWaits) {
  const auto token = open_ssh("stub");
  const std::string tab = token.to_string();
  using Clock = std::chrono::steady_clock;

  // Twelve keystrokes' requests for the hung directory, more than the command pool has threads,
  // as the page sends them without waiting. Calls run concurrently, so which of two reaches the search last is not fixed; whichever
  // it is ends the other at once, so after each new one exactly one is still waiting.
  std::vector<std::shared_ptr<norvik_test::PendingCall>> typed;
  auto answered = [&] {
    std::size_t n = 0;
    for (const auto& call : typed) n += call->answers().size();
    return n;
  };
  const auto started = Clock::now();
  for (std::size_t i = 0; i < 12; ++i) {
    typed.push_back(start(tab, "cd /tmp/hang/"));
    ASSERT_TRUE(eventually([&] { return answered() == i; })) << "request " << i << " did not end an older one";
  }
  EXPECT_LT(Clock::now() - started, service::kRemoteListingLimit) << "the older requests waited for their own limit";
  std::shared_ptr<norvik_test::PendingCall> newest;
  for (const auto& call : typed) {
    const auto answers = call->answers();
    if (answers.empty()) {
      newest = call;
      continue;
    }
    EXPECT_TRUE(answers.front().resolved());
    EXPECT_EQ(answers.front().value, Json::array());
  }
  ASSERT_TRUE(newest);

  // Meanwhile other commands run, and another terminal's listing of a real directory answers.
  const auto other = open_ssh("stub");
  EXPECT_EQ(complete(other.to_string(), "cd /et"), std::vector<std::string>{"etc DIR_PATH"});

  // The newest one has nothing newer: its limit ends it, with no names.
  auto last = newest->wait(30s);
  ASSERT_TRUE(last) << "a listing that never ends was not ended by its limit";
  EXPECT_TRUE(last->resolved());
  EXPECT_EQ(last->value, Json::array());
  EXPECT_GE(Clock::now() - started, service::kRemoteListingLimit - 1s);

  // The same terminal completes again once its hung listing is gone.
  EXPECT_EQ(complete(tab, "cd /et"), std::vector<std::string>{"etc DIR_PATH"});
  EXPECT_EQ(answered(), typed.size()) << "each answered once";
  rig_->close(other);
  rig_->close(token);
}

// The tab closes and the application ends while a listing still waits on the server: the
// listing ends with them, answered with no names, and nothing waits for its limit.
TEST_F(HungRemoteDirectory, ClosingTheTabAndTheSearchEndsAWaitingListing) {
  const auto token = open_ssh("stub");
  auto waiting = start(token.to_string(), "ls /tmp/hang/");
  ASSERT_FALSE(waiting->wait(300ms)) << "the stub find waits";
  rig_->close(token);
  const auto closing = std::chrono::steady_clock::now();
  rig_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, service::kRemoteListingLimit - 1s);
  auto answer = waiting->wait(1s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->resolved());
  EXPECT_EQ(answer->value, Json::array());
}

}  // namespace
