// Transfers against servers that misbehave: a link cut in the middle of a download (through the
// delaying relay), and a server whose `tar` writes a crafted archive or waits (stub programs put
// first on the test user's PATH by that sshd's own SetEnv).
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "integration/file_manager/transfer_rig.hpp"
#include "core/ssh/exec.hpp"
#include "support/targz.hpp"
#include "utils/log.hpp"

namespace file_manager_it {
namespace {

using test_support::Member;

bool only_regular_files_and_dirs_below(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    if (st.st_mode & (S_ISUID | S_ISGID)) return false;
  }
  return true;
}

// A second panel whose server goes through another sshd or relay, replacing the fixture's own.
class OtherServerTest : public TransferTest {
 protected:
  void open_on(const std::string& session, std::uint16_t port) {
    records_->add_password_session(session, port, "nvtest", ssh_test::TestUser::get()->password);
    token_ = terminal_it::fresh_token();
    Json dto = init_dto(token_);
    dto["sessionId"] = session;
    auto opened = call("sftp_open_sftp", Json{{"initDto", dto}, {"channelId", token_.to_string()}});
    ASSERT_TRUE(opened.resolved) << opened.error();
    client_ = manager_->get_sftp_client(token_);
    ASSERT_TRUE(client_);
  }
};

class CutLinkTest : public OtherServerTest {
 protected:
  void SetUp() override {
    OtherServerTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    relay_ = std::make_unique<ssh_test::Peer>("delay_relay.sh", "fm-relay",
                                              std::vector<std::string>{std::to_string(shared_sshd().port()), "--delay-ms", "5"});
    ASSERT_PEER(*relay_);
    open_on("relayed-session", relay_->port());
  }
  void TearDown() override {
    relay_.reset();
    OtherServerTest::TearDown();
  }
  std::unique_ptr<ssh_test::Peer> relay_;
};

TEST_F(CutLinkTest, ALinkCutMidDownloadFailsAndLeavesNoPartialFile) {
  // Progress reaches the panel through a queue of 50 samples of at most 1 MiB each, so a copy whose
  // relay thread is starved can be some 51 MiB (and its requests in flight) past the first sample
  // when the cut lands: the file is larger than that, or a loaded machine finishes it first.
  make_file(root_ / "big.bin", random_text(64 * 1024 * 1024, 9));
  const fs::path relay_dir = relay_->dir();
  bool cut = false;
  record_all([&](const TransferProgress& r) {
    if (r.state != "下载中" || cut) return;
    cut = true;
    ASSERT_TRUE(ssh_test::run(fmt::format("'{}/delay_relay.sh' cut '{}'", ssh_test::peers_dir(), relay_dir.string())));
  });
  auto reply = download((root_ / "big.bin").string(), local_.string());
  EXPECT_FALSE(reply.resolved);
  EXPECT_FALSE(reply.error().empty());
  auto seen = records();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().state, "下载失败");
  EXPECT_EQ(seen.back().progress, "");
  for (const auto& r : seen) EXPECT_NE(r.state, "下载完成");
  EXPECT_TRUE(fs::is_empty(local_)) << "no partial copy under the real name";
}

// Stubs before the real programs for every exec channel of one sshd's logins. The sshd itself puts
// the stub folder first in PATH, so nothing is written into the test user's home, which other
// test runs on the same machine share.
class StubServerTest : public OtherServerTest {
 protected:
  static const fs::path& stub_dir() {
    static const fs::path dir = fs::temp_directory_path() / fmt::format("norvik-stubs-{}", ::getpid());
    return dir;
  }
  static ssh_test::Peer& stub_sshd() {
    return ssh_test::shared_peer("file-manager-sshd-stubs", "sshd.sh",
                                 {"--set-env", "PATH=" + stub_dir().string() + ":/usr/local/bin:/usr/bin:/bin"});
  }
  void SetUp() override {
    OtherServerTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_PEER(stub_sshd());
    stubs_ = stub_dir();
    std::error_code ignored;
    fs::remove_all(stubs_, ignored);
    ASSERT_TRUE(fs::create_directory(stubs_));
    ASSERT_EQ(::chmod(stubs_.c_str(), 0777), 0);
    // `tar czf ARCHIVE ...` writes the crafted archive when there is one, and first waits for
    // "go" when asked to; anything else is the real tar. When "slow" holds a number of seconds,
    // every tar first writes its pid to "pid-<first argument>" and sleeps that long.
    std::ofstream(stubs_ / "tar") << "#!/bin/sh\n"
                                     "d=" << stubs_.string() << "\n"
                                     "if [ -f \"$d/slow\" ]; then echo $$ > \"$d/pid-$1.new\"; "
                                     "mv \"$d/pid-$1.new\" \"$d/pid-$1\"; sleep \"$(cat \"$d/slow\")\"; fi\n"
                                     "if [ \"$1\" = czf ]; then\n"
                                     "  if [ -f \"$d/wait\" ]; then touch \"$d/started\"; "
                                     "while [ ! -f \"$d/go\" ]; do sleep 0.05; done; fi\n"
                                     "  if [ -f \"$d/crafted.tar.gz\" ]; then cp \"$d/crafted.tar.gz\" \"$2\"; exit 0; fi\n"
                                     "fi\n"
                                     "exec /bin/tar \"$@\"\n";
    ASSERT_EQ(::chmod((stubs_ / "tar").c_str(), 0755), 0);
    open_on("stub-session", stub_sshd().port());
  }
  void TearDown() override {
    std::error_code ignored;
    if (!stubs_.empty()) fs::remove_all(stubs_, ignored);
    OtherServerTest::TearDown();
  }
  void craft(const std::vector<Member>& members) {
    test_support::make_targz((stubs_ / "crafted.tar.gz").string(), members);
    ASSERT_EQ(::chmod((stubs_ / "crafted.tar.gz").c_str(), 0644), 0);
  }

  fs::path stubs_;
};

TEST_F(StubServerTest, AHostileArchiveFromTheServerWritesNothingOutsideTheChosenFolder) {
  make_dir(root_ / "site");
  make_file(root_ / "site" / "index.html", "real");
  const fs::path outside = local_ / "outside";
  fs::create_directory(outside);
  struct Case {
    std::string label;
    std::vector<Member> members;
    std::optional<std::string> refusal;  // the start of the error, when the extraction stops
    std::function<void(const fs::path& site)> check = [](const fs::path&) {};
    std::size_t skipped_links = 0;  // the refused symbolic links the log counts
  };
  const std::vector<Case> cases = {
      {"names and specials",
       {test_support::file("ok.txt", "ok"), test_support::file("../escape.txt", "up"),
        test_support::file((outside / "abs.txt").string(), "abs"), test_support::hard_link_to("hard", "/etc/hostname"),
        test_support::special("pipe", S_IFIFO), test_support::special("dev", S_IFCHR),
        test_support::file("suid", "s", 04755)},
       std::nullopt},
      // The link is not unpacked, so what follows lands in a folder of its own.
      {"through a link",
       {test_support::file("ok.txt", "ok"), test_support::symlink_to("ln", outside.string()),
        test_support::file("ln/through.txt", "through")},
       std::nullopt,
       [](const fs::path& site) {
         EXPECT_FALSE(fs::is_symlink(site / "ln"));
         EXPECT_EQ(file_text(site / "ln" / "through.txt"), "through");
       },
       1},
      {"links",
       {test_support::symlink_to(".", outside.string()), test_support::file("ok.txt", "ok"),
        test_support::symlink_to("up", "../../outside"), test_support::symlink_to("sub/abs", "/etc"),
        test_support::symlink_to("sub/chain", "../up/../../outside"), test_support::symlink_to("sub/in", "../ok.txt")},
       std::nullopt,
       [](const fs::path& site) {
         EXPECT_FALSE(fs::is_symlink(site)) << "the download folder stays a folder";
         for (const char* gone : {"up", "sub/abs", "sub/chain"}) {
           EXPECT_FALSE(fs::exists(fs::symlink_status(site / gone))) << gone;
         }
         EXPECT_EQ(fs::read_symlink(site / "sub" / "in"), "../ok.txt");
         EXPECT_EQ(file_text(site / "sub" / "in"), "ok");
       },
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path save = local_ / ("save-" + std::to_string(&c - cases.data()));
    fs::create_directory(save);
    craft(c.members);
    utils::log::Capture capture;
    auto reply = download((root_ / "site").string(), save.string(), true);
    if (c.refusal) {
      EXPECT_FALSE(reply.resolved);
      EXPECT_TRUE(reply.error().starts_with(*c.refusal)) << reply.error();
    } else {
      EXPECT_TRUE(reply.resolved) << reply.error();
    }
    EXPECT_EQ(file_text(save / "site" / "ok.txt"), "ok") << "the server's archive was the crafted one";
    c.check(save / "site");
    std::vector<std::string> counted;
    for (const auto& m : capture.messages("Norvik::core::ssh", utils::log::Level::Warn))
      if (m.starts_with("skipped ")) counted.push_back(m);
    if (c.skipped_links == 0) {
      EXPECT_EQ(counted, std::vector<std::string>{});
    } else {
      EXPECT_EQ(counted, (std::vector<std::string>{fmt::format("skipped {} symbolic link(s) pointing outside {} or onto it",
                                                               c.skipped_links, fs::canonical(save / "site").string())}));
    }
    EXPECT_FALSE(fs::exists(save / "site" / "index.html"));
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing through a link or an absolute name";
    EXPECT_FALSE(fs::exists(local_ / "escape.txt"));
    EXPECT_FALSE(fs::exists(save / "escape.txt"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(save)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"site"});
    EXPECT_TRUE(only_regular_files_and_dirs_below(save)) << "no fifo, device or setuid bit";
    EXPECT_FALSE(fs::exists(root_ / "site.tar.gz")) << "the server archive is gone";
  }
}

TEST_F(StubServerTest, ACancelWhileTheServerPacksRemovesEverythingOfOurs) {
  make_dir(root_ / "site");
  make_file(root_ / "site" / "a.txt", "a");
  std::ofstream(stubs_ / "wait") << "";
  const fs::path save = local_ / "save";
  fs::create_directory(save);
  record_all();
  std::jthread canceller([&] {
    while (!fs::exists(stubs_ / "started")) std::this_thread::sleep_for(10ms);
    for (const auto& r : records()) tty::sftp_manager::cancelled_transfers().insert(r.file_id);
    std::ofstream(stubs_ / "go") << "";
  });
  auto reply = download((root_ / "site").string(), save.string(), true);
  canceller.join();
  EXPECT_TRUE(fs::exists(stubs_ / "go")) << "the server's tar waited for the cancel";
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_TRUE(reply.value.is_null());
  for (const auto& r : records()) EXPECT_NE(r.state, "下载完成");
  EXPECT_TRUE(fs::is_empty(save)) << "the reserved folder went with the cancel";
  EXPECT_FALSE(fs::exists(root_ / "site.tar.gz")) << "the server archive went too";
}

// The stub panel sends; the fixture's first server (real tar) receives.
TEST_F(StubServerTest, APastedArchiveUnpacksOnlyTheItemsOwnMembers) {
  auto receiver = terminal_it::fresh_token();
  auto opened = call("sftp_open_sftp", Json{{"initDto", init_dto(receiver)}, {"channelId", receiver.to_string()}});
  ASSERT_TRUE(opened.resolved) << opened.error();
  make_dir(root_ / "src" / "data");
  make_file(root_ / "src" / "data" / "real", "real");
  make_dir(root_ / "dst");
  craft({test_support::file("data/ok", "ok"), test_support::file("evil.txt", "evil"),
         test_support::file("data-x/also", "no")});
  auto reply = call("sftp_receive_file", Json{{"channelId", receiver.to_string()},
                                              {"receiveDir", (root_ / "dst").string()},
                                              {"files", Json::array({Json{{"path", (root_ / "src" / "data").string()},
                                                                          {"type", "dir"}}})},
                                              {"senderChannelId", token_.to_string()}});
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_EQ(file_text(root_ / "dst" / "data" / "ok"), "ok");
  EXPECT_FALSE(fs::exists(root_ / "dst" / "evil.txt"));
  EXPECT_FALSE(fs::exists(root_ / "dst" / "data-x"));
  EXPECT_FALSE(fs::exists(root_ / "src" / "data.tar.gz"));
}

// The tree below `root` as relative path -> content ("<dir>" for a directory); empty when there
// is no `root`.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// The limit of commands the system runs by itself made small for one test.
struct ShortCommandLimit {
  explicit ShortCommandLimit(std::chrono::milliseconds limit) { core::ssh::set_exec_default_limit_for_tests(limit); }
  ~ShortCommandLimit() { core::ssh::set_exec_default_limit_for_tests(core::ssh::kExecDefaultLimit); }
  ShortCommandLimit(const ShortCommandLimit&) = delete;
  ShortCommandLimit& operator=(const ShortCommandLimit&) = delete;
};

// The three roads of a folder whose server packs or unpacks it slowly: a download (packed on the
// server), a paste from one panel to another of the stub server (packed, then unpacked), and an
// upload (unpacked on the server).
class SlowTarTest : public StubServerTest {
 protected:
  enum class Road { Download, Paste, Upload };
  struct Run {
    Reply reply;
    std::chrono::steady_clock::duration took{};
  };

  void SetUp() override {
    StubServerTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // The second panel, on the same stub server, receives the pastes.
    receiver_ = terminal_it::fresh_token();
    Json dto = init_dto(receiver_);
    dto["sessionId"] = "stub-session";
    auto opened = call("sftp_open_sftp", Json{{"initDto", dto}, {"channelId", receiver_.to_string()}});
    ASSERT_TRUE(opened.resolved) << opened.error();
    // Every record of both panels, so a cancel can name the transfer.
    for (const auto& token : {token_, receiver_}) {
      auto client = manager_->get_sftp_client(token);
      ASSERT_TRUE(client);
      client->progress.set([this](const TransferProgress& r) {
        std::lock_guard lock(mutex_);
        records_seen_.push_back(r);
      });
    }
    make_dir(root_ / "site" / "sub");
    make_file(root_ / "site" / "a.txt", "a");
    make_file(root_ / "site" / "sub" / "b.bin", random_text(70000, 3));
    make_dir(root_ / "dst");
    fs::create_directories(local_ / "up" / "sub");
    write_local(local_ / "up" / "a.txt", "a");
    write_local(local_ / "up" / "sub" / "b.bin", random_text(70000, 4));
    fs::create_directory(local_ / "save");
  }

  void slow(int seconds) { std::ofstream(stubs_ / "slow") << seconds; }

  Run run(Road road) {
    const auto started = std::chrono::steady_clock::now();
    Reply reply;
    switch (road) {
      case Road::Download:
        reply = download((root_ / "site").string(), (local_ / "save").string(), true);
        break;
      case Road::Paste:
        reply = call("sftp_receive_file",
                     Json{{"channelId", receiver_.to_string()},
                          {"receiveDir", (root_ / "dst").string()},
                          {"files", Json::array({Json{{"path", (root_ / "site").string()}, {"type", "dir"}}})},
                          {"senderChannelId", token_.to_string()}});
        break;
      case Road::Upload:
        reply = upload((root_ / "dst").string(), (local_ / "up").string());
        break;
    }
    return {reply, std::chrono::steady_clock::now() - started};
  }
  // What the road brought where it goes.
  std::map<std::string, std::string> arrived(Road road) {
    switch (road) {
      case Road::Download: return tree(local_ / "save" / "site");
      case Road::Paste: return tree(root_ / "dst" / "site");
      case Road::Upload: return tree(root_ / "dst" / "up");
    }
    return {};
  }
  // Archives of ours anywhere on the server's side.
  std::vector<std::string> archives_left() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.path().string().ends_with(".tar.gz")) out.push_back(e.path().string());
    return out;
  }

  tty::ChannelToken receiver_;
};

// However long the server's tar takes, past the limit of the commands the system runs by
// itself: the user's transfer goes on until it is done.
TEST_F(SlowTarTest, APackOrUnpackThatOutlastsTheCommandLimitStillFinishes) {
  ShortCommandLimit limit(1s);
  slow(3);
  struct Case {
    std::string label;
    Road road;
    std::map<std::string, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"download", Road::Download, tree(root_ / "site")},
      {"paste", Road::Paste, tree(root_ / "site")},
      {"upload", Road::Upload, tree(local_ / "up")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto done = run(c.road);
    ASSERT_TRUE(done.reply.resolved) << done.reply.error();
    EXPECT_GE(done.took, 3s) << "the stub tar was not the one that ran";
    EXPECT_EQ(arrived(c.road), c.expected);
    EXPECT_EQ(archives_left(), std::vector<std::string>{});
  }
}

// A cancel while the server's tar still works ends that tar there and the transfer at once, and
// takes our archive away; nothing arrives.
TEST_F(SlowTarTest, ACancelWhileTheServerPacksOrUnpacksEndsTheCommandThere) {
  ShortCommandLimit limit(1s);
  slow(120);
  struct Case {
    std::string label;
    Road road;
    std::string step;  // the tar the cancel meets
  };
  for (const auto& c : std::vector<Case>{{"download", Road::Download, "czf"},
                                         {"paste", Road::Paste, "czf"},
                                         {"upload", Road::Upload, "xzf"}}) {
    SCOPED_TRACE(c.label);
    const fs::path pid_file = stubs_ / ("pid-" + c.step);
    fs::remove(pid_file);
    {
      std::lock_guard lock(mutex_);
      records_seen_.clear();
    }
    std::jthread canceller([&](std::stop_token stop) {
      while (!fs::exists(pid_file) && !stop.stop_requested()) std::this_thread::sleep_for(10ms);
      for (const auto& r : records()) tty::sftp_manager::cancelled_transfers().insert(r.file_id);
    });
    auto done = run(c.road);
    canceller.request_stop();
    canceller.join();
    ASSERT_TRUE(fs::exists(pid_file)) << "the stub tar never ran";
    ASSERT_TRUE(done.reply.resolved) << done.reply.error();
    EXPECT_TRUE(done.reply.value.is_null());
    EXPECT_LT(done.took, 60s) << "the transfer waited for the server's tar";
    const std::string pid = file_text(pid_file).substr(0, file_text(pid_file).find('\n'));
    EXPECT_TRUE(terminal_it::eventually([&] { return !fs::exists("/proc/" + pid); }, 10s))
        << "the server's tar " << pid << " still runs";
    for (const auto& r : records()) {
      EXPECT_NE(r.state, "下载完成");
      EXPECT_NE(r.state, "上传完成");
    }
    EXPECT_TRUE(arrived(c.road).empty());
    EXPECT_EQ(archives_left(), std::vector<std::string>{});
    fs::remove_all(root_ / "dst" / "up");
  }
}

TEST_F(TransferTest, ALinkedFolderDownloadsWholeAndItsArchiveStaysBesideTheLink) {
  make_dir(root_ / "real");
  make_file(root_ / "real" / "a.txt", "a");
  ASSERT_EQ(::symlink((root_ / "real").c_str(), (root_ / "linked").c_str()), 0);
  auto reply = download((root_ / "linked").string(), local_.string(), true);
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_EQ(file_text(local_ / "linked" / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(root_ / "linked.tar.gz"));
  EXPECT_FALSE(fs::exists(root_ / "real" / "linked.tar.gz"));
  EXPECT_EQ(std::vector<fs::path>({root_ / "real" / "a.txt"}), [&] {
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(root_ / "real")) left.push_back(e.path());
    return left;
  }());
}

TEST_F(TransferTest, ASaveFolderThatCannotBeMadeGivesTheSystemsError) {
  make_file(root_ / "a.txt", "a");
  write_local(local_ / "plain", "a file where a folder is wanted");
  auto reply = download((root_ / "a.txt").string(), (local_ / "plain" / "save").string());
  EXPECT_FALSE(reply.resolved);
  EXPECT_EQ(reply.error(), "Not a directory");
  EXPECT_FALSE(fs::exists(root_ / "a.txt.tar.gz"));
}

}  // namespace
}  // namespace file_manager_it
