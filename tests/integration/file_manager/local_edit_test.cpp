// Remote files edited in a local program: the copy comes down, the (recorded) program is asked to
// open it, and every save of the copy reaches the server through the panel's client, until the
// panel closes and its copies go.
#include <sys/stat.h>

#include <future>
#include <mutex>
#include <thread>

#include "integration/file_manager/rig.hpp"
#include "tty/sftp_manager/edited_copies.hpp"
#include "tty/sftp_manager/transfer/cancel.hpp"
#include "tty/sftp_manager/transfer/progress.hpp"

namespace file_manager_it {
namespace {

using tty::sftp_manager::TransferProgress;

class LocalEditTest : public PanelTest {
 protected:
  Reply open_file(const tty::ChannelToken& token, const std::string& path) {
    return call("sftp_open_file", Json{{"channelId", token.to_string()}, {"filePath", path}});
  }
  // Records every progress record of the panel; `on_record` may act on one, on the routine's thread.
  // A write-back runs in a detached thread and may report a last record after the test has ended,
  // so the records live as long as the callback, not as long as the test.
  void record_all(const tty::ChannelToken& token, std::function<void(const TransferProgress&)> on_record = nullptr) {
    manager_->get_sftp_client(token)->progress.set([seen = seen_, token, on_record](const TransferProgress& r) {
      {
        std::lock_guard lock(seen->mutex);
        seen->by_panel[token.to_string()].push_back(r);
      }
      if (on_record) on_record(r);
    });
  }
  std::size_t uploads_done(const tty::ChannelToken& token) {
    std::size_t n = 0;
    for (const auto& r : records(token)) n += r.state == "上传完成" ? 1 : 0;
    return n;
  }
  std::vector<TransferProgress> records(const tty::ChannelToken& token) {
    std::lock_guard lock(seen_->mutex);
    return seen_->by_panel[token.to_string()];
  }
  // Waits (up to 10 s: the quiet period is 2 s) until the server's file holds `content`.
  ::testing::AssertionResult reaches_server(const fs::path& path, const std::string& content) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::string now;
    while (std::chrono::steady_clock::now() < until) {
      now = file_text(path);
      if (now == content) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(100ms);
    }
    return ::testing::AssertionFailure() << path << " holds \"" << now << "\", not \"" << content << "\"";
  }
  static void save_in_place(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  static void save_by_rename(const fs::path& path, const std::string& content) {
    const fs::path fresh = path.string() + ".new";
    std::ofstream(fresh, std::ios::binary) << content;
    fs::rename(fresh, path);
  }
  // The copy directories of `token` in the private root.
  static std::vector<fs::path> copy_dirs(const tty::ChannelToken& token) {
    std::vector<fs::path> out;
    auto root = tty::sftp_manager::edited_copies_root();
    if (!root) return out;
    for (const auto& e : fs::directory_iterator(*root))
      if (e.path().filename().string().rfind("watch-" + token.to_string() + "-", 0) == 0) out.push_back(e.path());
    return out;
  }
  std::vector<std::string> server_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  struct Seen {
    std::mutex mutex;
    std::map<std::string, std::vector<TransferProgress>> by_panel;
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

TEST_F(LocalEditTest, InPlaceAndRenameSavesReachTheServerAndNothingElseEverDoes) {
  make_file(root_ / "x.txt", "original");
  auto token = open_panel();
  record_all(token);
  auto reply = open_file(token, (root_ / "x.txt").string());
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_TRUE(reply.value.is_null());

  ASSERT_EQ(opener_->opened().size(), 1u);
  const fs::path copy = opener_->opened()[0];
  EXPECT_EQ(copy.filename(), "x.txt");
  EXPECT_EQ(file_text(copy), "original");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string dir_name = copy.parent_path().filename().string();
  ASSERT_EQ(dir_name.size(), 90u) << dir_name;
  const std::string id = dir_name.substr(43);
  auto downloaded = records(token);
  ASSERT_FALSE(downloaded.empty());
  EXPECT_EQ(downloaded.front().state, "下载中");
  EXPECT_EQ(downloaded.back().state, "下载完成");
  EXPECT_EQ(downloaded.back().file_id, id);

  save_in_place(copy, "saved in place");
  EXPECT_TRUE(reaches_server(root_ / "x.txt", "saved in place"));
  save_by_rename(copy, "saved by rename");
  EXPECT_TRUE(reaches_server(root_ / "x.txt", "saved by rename"));

  // What editors leave beside the file, and a file in a subdirectory, never go up. Each row ends
  // with a real save, which alone reaches the server.
  int n = 0;
  for (const std::string leftover : {".x.txt.swp", "x.txt~", "4913", "sub/x.txt"}) {
    fs::create_directories((copy.parent_path() / leftover).parent_path());
    std::ofstream(copy.parent_path() / leftover) << "leftover";
    const std::string content = "real save " + std::to_string(++n);
    save_in_place(copy, content);
    EXPECT_TRUE(reaches_server(root_ / "x.txt", content)) << leftover;
    EXPECT_EQ(server_names(), std::vector<std::string>{"x.txt"}) << leftover;
  }

  ASSERT_TRUE(call("sftp_close_sftp", Json{{"channelId", token.to_string()}}).resolved);
  EXPECT_FALSE(fs::exists(copy.parent_path())) << "the panel's copies go with it";
  EXPECT_TRUE(copy_dirs(token).empty());
}

TEST_F(LocalEditTest, ACancelledDownloadOpensNothingAndLeavesNoDirectory) {
  make_file(root_ / "big.bin", std::string(16 * 1024 * 1024, 'b'));
  auto token = open_panel();
  record_all(token, [](const TransferProgress& r) {
    if (r.state == "下载中") tty::sftp_manager::cancelled_transfers().insert(r.file_id);
  });
  auto reply = open_file(token, (root_ / "big.bin").string());
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_TRUE(reply.value.is_null());
  EXPECT_TRUE(opener_->opened().empty());
  for (const auto& r : records(token)) EXPECT_NE(r.state, "下载完成");
  EXPECT_TRUE(copy_dirs(token).empty());

  // A download that fails goes the same way.
  reply = open_file(token, (root_ / "missing.txt").string());
  EXPECT_FALSE(reply.resolved);
  EXPECT_EQ(reply.error(), "No such file: No such file");
  EXPECT_TRUE(copy_dirs(token).empty());
}

TEST_F(LocalEditTest, RefusedNamesAndAMissingPanelCreateNothing) {
  auto token = open_panel();
  for (const std::string path : {"", "/", "/a/..", "/a/.", "a\\b"}) {
    auto reply = open_file(token, path);
    EXPECT_FALSE(reply.resolved) << path;
    EXPECT_EQ(reply.error(), "Invalid file name") << path;
  }
  auto reply = open_file(terminal_it::fresh_token(), (root_ / "x.txt").string());
  EXPECT_EQ(reply.error(), "SFTP通道不存在");
  EXPECT_TRUE(copy_dirs(token).empty());
  EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(LocalEditTest, AFailedLaunchKeepsTheCopyForTheCloseButWritesNothingBack) {
  make_file(root_ / "x.txt", "original");
  auto token = open_panel();
  record_all(token);
  opener_->fail(true);
  auto reply = open_file(token, (root_ / "x.txt").string());
  ASSERT_FALSE(reply.resolved);
  ASSERT_EQ(opener_->opened().size(), 1u);
  const fs::path unopened = opener_->opened()[0];
  EXPECT_EQ(reply.error(), "Launcher xdg-open " + unopened.string() + " failed with 3");
  EXPECT_EQ(capture_.messages("app", utils::log::Level::Error), std::vector<std::string>{reply.error()});
  EXPECT_TRUE(fs::exists(unopened)) << "registered: the close removes it";
  save_in_place(unopened, "never opened");

  // A copy that did open is written back; its upload is then the panel's only one.
  opener_->fail(false);
  ASSERT_TRUE(open_file(token, (root_ / "x.txt").string()).resolved);
  const fs::path opened = opener_->opened().back();
  ASSERT_NE(opened, unopened);
  save_in_place(opened, "opened and saved");
  EXPECT_TRUE(reaches_server(root_ / "x.txt", "opened and saved"));
  EXPECT_TRUE(terminal_it::eventually([&] { return uploads_done(token) == 1; }));
  // Longer than the quiet period after both saves: the unopened copy's would have come by now.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(uploads_done(token), 1u);
  EXPECT_EQ(file_text(root_ / "x.txt"), "opened and saved");

  ASSERT_TRUE(call("sftp_close_sftp", Json{{"channelId", token.to_string()}}).resolved);
  EXPECT_FALSE(fs::exists(unopened.parent_path()));
  EXPECT_FALSE(fs::exists(opened.parent_path()));
}

TEST_F(LocalEditTest, EachPanelsCopyGoesBackThroughItsOwnClient) {
  make_file(root_ / "x.txt", "original");
  auto a = open_panel();
  auto b = open_panel();
  record_all(a);
  record_all(b);
  ASSERT_TRUE(open_file(a, (root_ / "x.txt").string()).resolved);
  ASSERT_TRUE(open_file(b, (root_ / "x.txt").string()).resolved);
  ASSERT_EQ(opener_->opened().size(), 2u);
  const fs::path copy_a = opener_->opened()[0];
  const fs::path copy_b = opener_->opened()[1];
  ASSERT_NE(copy_a.parent_path(), copy_b.parent_path());

  save_in_place(copy_a, "from a");
  EXPECT_TRUE(reaches_server(root_ / "x.txt", "from a"));
  // The completion is reported once the upload has returned, a moment after the content arrived.
  EXPECT_TRUE(terminal_it::eventually([&] { return uploads_done(a) == 1; }));
  EXPECT_EQ(uploads_done(b), 0u);

  // After one panel closes, the other's copy keeps working.
  ASSERT_TRUE(call("sftp_close_sftp", Json{{"channelId", a.to_string()}}).resolved);
  EXPECT_FALSE(fs::exists(copy_a.parent_path()));
  save_in_place(copy_b, "from b");
  EXPECT_TRUE(reaches_server(root_ / "x.txt", "from b"));
  EXPECT_TRUE(terminal_it::eventually([&] { return uploads_done(b) == 1; }));
  EXPECT_EQ(uploads_done(a), 1u);
}

TEST_F(LocalEditTest, ACloseDuringAWriteBackCompletes) {
  make_file(root_ / "x.txt", "original");
  auto token = open_panel();
  ASSERT_TRUE(open_file(token, (root_ / "x.txt").string()).resolved);
  const fs::path copy = opener_->opened()[0];

  // The close runs while the write-back is under way, from inside its progress report. What the
  // report touches is shared with it: the write-back goes on after the close.
  struct CloseOnce {
    std::promise<Reply> closed;
    std::once_flag once;
  };
  auto state = std::make_shared<CloseOnce>();
  auto closed_reply = state->closed.get_future();
  record_all(token, [this, state, token](const TransferProgress& r) {
    if (r.state != "上传中") return;
    std::call_once(state->once, [&] {
      auto close = std::async(std::launch::async,
                              [&] { return call("sftp_close_sftp", Json{{"channelId", token.to_string()}}); });
      if (close.wait_for(30s) == std::future_status::ready) state->closed.set_value(close.get());
    });
  });
  save_in_place(copy, std::string(4 * 1024 * 1024, 'w'));
  ASSERT_EQ(closed_reply.wait_for(40s), std::future_status::ready) << "the close hung on the write-back";
  auto reply = closed_reply.get();
  EXPECT_TRUE(reply.resolved) << reply.error();
  EXPECT_FALSE(fs::exists(copy.parent_path()));
  EXPECT_EQ(manager_->get_sftp_client(token), nullptr);

  // The write-back runs on in its own thread and reports into this test's recorder: the test ends
  // only once it has, ended with its last record or with its failure.
  EXPECT_TRUE(terminal_it::eventually([&] {
    return uploads_done(token) == 1 ||
           !capture_.messages(tty::sftp_manager::kLogTarget, utils::log::Level::Error).empty();
  })) << "the write-back never ended";
}

}  // namespace
}  // namespace file_manager_it
