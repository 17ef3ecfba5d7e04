#pragma once
// The SFTP panel's commands through the dispatcher against a real sshd, with a migrated database
// published for the favourites and a server directory of the test user's own.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "integration/ssh/peers.hpp"
#include "integration/terminal/harness.hpp"
#include "plugin/event_emitter.hpp"
#include "plugin/sftp/sftp_plugin.hpp"
#include "service/db/database.hpp"
#include "service/sftp/sftp_service.hpp"
#include "support/migrated_db.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "unit/dispatch/calls.hpp"

namespace file_manager_it {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

inline ssh_test::Peer& shared_sshd() { return ssh_test::shared_peer("file-manager-sshd", "sshd.sh"); }

// Whether `text` was logged at level Info under `target`.
inline bool logged_info(const utils::log::Capture& capture, std::string_view target, const std::string& text) {
  for (const auto& m : capture.messages(target, utils::log::Level::Info))
    if (m == text) return true;
  return false;
}

// Stands in for the desktop's program: records each path it is asked to open, or fails as a
// launcher that could not start the program would.
class RecordingOpener final : public service::system::Opener {
 public:
  utils::Result<void> open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    if (fail_) return utils::fail("Launcher xdg-open " + path + " failed with 3");
    return {};
  }
  void fail(bool on) {
    std::lock_guard lock(mutex_);
    fail_ = on;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  bool fail_ = false;
  std::vector<std::string> opened_;
};

struct Reply {
  bool resolved = false;
  Json value;
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NEED_TEST_USER();
    ASSERT_PEER(shared_sshd());
    db_ = std::make_unique<test_support::MigratedDb>(test_support::MigratedDb::create());
    service::reset_db_for_tests();
    auto published = service::set_db(std::make_unique<utils::sqlite::Database>(db_->take_connection()));
    ASSERT_TRUE(published) << published.error().message;

    records_ = std::make_shared<terminal_it::FakeRecords>();
    records_->add_password_session(session_, shared_sshd().port(), "nvtest", ssh_test::TestUser::get()->password);
    manager_ = std::make_shared<tty::sftp_manager::SftpManager>();
    events_ = std::make_shared<plugin::RecordingEventSink>();
    plugin::sftp_plugin::register_commands(
        dispatcher_,
        std::make_shared<service::SftpService>(service::db::Handle::published(), manager_, records_,
                                               plugin::event_emitter(events_), opener_),
        std::make_shared<service::SftpTransferService>(manager_));

    // A directory of the test user's own on the server (the server is this machine).
    std::string pattern = (fs::temp_directory_path() / "norvik-fm-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_TRUE(ssh_test::run(fmt::format("chown nvtest '{}'", root_.string())));
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
    service::reset_db_for_tests();
  }

  Reply call(const std::string& name, const Json& args) {
    auto answer = norvik_test::call(dispatcher_, name, args.dump(), 60s);
    if (!answer) {
      ADD_FAILURE() << name << " gave no answer";
      return {};
    }
    return Reply{answer->resolved(), answer->value};
  }
  Json ok(const std::string& name, const Json& args) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.resolved) << name << " " << args.dump() << ": " << reply.error();
    return reply.value;
  }

  Json init_dto(const tty::ChannelToken& token) const {
    return Json{{"channelId", token.to_string()},
                {"ttySize", {{"cols", 80}, {"rows", 24}, {"width", 0}, {"height", 0}}},
                {"sessionId", session_},
                {"proxyType", {{"type", "direct"}}}};
  }
  tty::ChannelToken open_panel() {
    auto token = terminal_it::fresh_token();
    auto reply = call("sftp_open_sftp", Json{{"initDto", init_dto(token)}, {"channelId", token.to_string()}});
    EXPECT_TRUE(reply.resolved) << reply.error();
    return token;
  }
  Json list(const tty::ChannelToken& token, const std::string& path, bool refresh = false, bool hidden = true,
            bool only_dirs = false) {
    return ok("sftp_get_file_infos", Json{{"channelId", token.to_string()},
                                          {"path", path},
                                          {"sessionId", session_},
                                          {"showHiddenFile", hidden},
                                          {"showOnlyDirs", only_dirs},
                                          {"refreshCache", refresh}});
  }
  static std::vector<std::string> names(const Json& listing) {
    std::vector<std::string> out;
    for (const auto& info : listing) out.push_back(info["name"].get<std::string>());
    return out;
  }

  // Files made on the server as the test user would have them.
  void make_file(const fs::path& path, const std::string& content = "x") {
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(::chown(path.c_str(), uid(), static_cast<gid_t>(-1)), 0);
  }
  // Every directory it makes belongs to the test user.
  void make_dir(const fs::path& path) {
    if (fs::exists(path)) return;
    make_dir(path.parent_path());
    fs::create_directory(path);
    ASSERT_EQ(::chown(path.c_str(), uid(), static_cast<gid_t>(-1)), 0);
  }
  static uid_t uid() {
    static const uid_t id = static_cast<uid_t>(std::stoul(ssh_test::run("id -u nvtest").value_or("0")));
    return id;
  }
  static std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t accepted_logins() const {
    const std::string log = file_text(shared_sshd().dir() / "sshd.log");
    std::size_t n = 0;
    for (auto at = log.find("Accepted "); at != std::string::npos; at = log.find("Accepted ", at + 1)) ++n;
    return n;
  }

  std::string session_ = "saved-session-1";
  fs::path root_;
  std::shared_ptr<terminal_it::FakeRecords> records_;
  std::shared_ptr<tty::sftp_manager::SftpManager> manager_;
  std::shared_ptr<plugin::RecordingEventSink> events_;  // what the UI would get
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  plugin::Dispatcher dispatcher_;
  std::unique_ptr<test_support::MigratedDb> db_;
  utils::log::Capture capture_;
};

}  // namespace file_manager_it
