/*
 * Tests how the command catalogue is fetched from the cloud and kept in the database, against a
 * local TLS server and real storage. The fixture ties three pieces of state together: the stored
 * cmd_version, the rows of the cmd table, and the requests the server recorded. A refresh sends
 * the stored version, replaces rows from the reply and then holds the reply's version. Most tests
 * load the fixture's own tree first, then script a reply for /api/cmd and check that rows and
 * version changed together or not at all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cloud_env.hpp"
#include "service/cloud/command_catalogue.hpp"
#include "support/service_db.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"
#include "utils/app_handle.hpp"

namespace {

using cloud_fixture::Reply;
using service::server_service::CommandCatalogue;
using namespace std::chrono_literals;

Reply body(std::string text, int status = 200) {
  return Reply{status, {{"Content-Type", "application/json"}}, std::move(text)};
}

// The constructor body can ask the cloud for its address because all members are built by then.
// Members go away in reverse order: the store pointer is released before its directory, and the
// driver ends before the cloud it talks to. The log capture is declared first and so outlasts them
// all.
class Catalogue : public ::testing::Test {
 protected:
  Catalogue() {
    config_.base_url = cloud_.base_url();
    config_.ca_file = cloud_test::pki().ca_pem;
    config_.startup_ms = 5000;
  }

  // Opened at first use and then shared, so a value a test sets is the one the catalogue reads.
  std::shared_ptr<service::store::Store> store() {
    if (!store_) store_ = service::store::Store::open(dir_ / "app_data.json", utils::runtime::executor(), {});
    return store_;
  }
  CommandCatalogue catalogue() {
    return CommandCatalogue(db_.handle(), config_, driver_, [this] { return utils::Result<std::shared_ptr<service::store::Store>>(store()); });
  }
  // Reads the file past the store, which shows what was really saved rather than what is held in
  // memory.
  std::string on_disk() {
    std::ifstream in(dir_ / "app_data.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void exec(const std::string& sql) {
    auto lease = db_.database().acquire();
    ASSERT_TRUE((*lease)->exec(sql)) << sql;
  }
  // Every row as "p_cmd|cmd|desc|options", sorted, for comparing whole tables.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto lease = db_.database().acquire();
    // Null columns are turned into a visible mark, since a top-level command has no parent and a
    // command without options stores null. The mark begins with '<', which sorts before letters,
    // so top-level rows come first.
    auto stmt = (*lease)->prepare("SELECT ifnull(p_cmd,'<null>'), cmd, desc, ifnull(options,'<null>') FROM cmd ORDER BY 1, 2");
    while (*stmt->step())
      out.push_back(stmt->column_text(0) + "|" + stmt->column_text(1) + "|" + stmt->column_text(2) + "|" + stmt->column_text(3));
    return out;
  }
  std::string version() { return service::server_service::get_cmd_version(*store()); }
  std::string sent_version() {
    auto seen = cloud_.requests("/api/cmd");
    return seen.empty() ? "<none>" : cloud_fixture::query_value(seen.back().query(), "version").value_or("<absent>");
  }

  utils::log::Capture capture_;
  norvik_test::TempDir dir_{"norvik-catalogue"};
  cloud_fixture::Cloud cloud_{cloud_test::pki()};
  core::http::HttpDriver driver_{cloud_test::inline_post()};
  test_support::ServiceDb db_;
  service::server_service::CloudConfig config_;
  std::shared_ptr<service::store::Store> store_;
};

// The first field is the whole path of the parent, not just its last word: add lies under "git
// remote". The order is the one rows() gives.
const std::vector<std::string> kFixtureRows = {
    "<null>|git|分布式版本控制|[{\"names\":[\"--version\"],\"desc\":\"显示版本\",\"defaultValue\":\"\"}]",
    "git|remote|管理远程仓库|[{\"names\":[\"-v\",\"--verbose\"],\"desc\":\"显示地址\",\"defaultValue\":null}]",
    "git remote|add|添加远程仓库|[{\"names\":[\"-f\",\"--fetch\"],\"desc\":\"添加后立即获取\",\"defaultValue\":null}]",
};

TEST_F(Catalogue, FirstStartThenTheNext) {
  auto c = catalogue();
  ASSERT_TRUE(c.cmd_version_check());
  // Written to disk at once, not by the autosave.
  EXPECT_NE(on_disk().find("\"cmd_version\":\"V0\""), std::string::npos) << on_disk();
  ASSERT_TRUE(c.refresh_command_catalogue());
  EXPECT_EQ(sent_version(), "V0");
  EXPECT_FALSE(cloud_.requests("/api/cmd")[0].header("Authentication"));
  EXPECT_EQ(rows(), kFixtureRows);
  EXPECT_EQ(version(), "V1");
  EXPECT_EQ(capture_.messages("Norvik::service::server_service", utils::log::Level::Info),
            std::vector<std::string>{"cmd_version V0"});

  // The next start sends the stored version; the check leaves it alone.
  ASSERT_TRUE(c.cmd_version_check());
  // The check writes V0 when the key is missing; a version already there must survive it, or each
  // start would fetch everything again.
  EXPECT_EQ(version(), "V1");
  ASSERT_TRUE(c.refresh_command_catalogue());
  EXPECT_EQ(sent_version(), "V1");
  EXPECT_EQ(rows(), kFixtureRows);  // the same tree again replaces, not duplicates

  // An emptied table asks for everything.
  exec("DELETE FROM cmd");
  // The store still holds V1 here. Sending it could bring back an empty reply and leave the table
  // empty, so the state of the table overrides the stored version.
  ASSERT_TRUE(c.refresh_command_catalogue());
  EXPECT_EQ(sent_version(), "V0");
  EXPECT_TRUE(capture_.messages("app", utils::log::Level::Error).empty());
}

TEST_F(Catalogue, RefusalsAndEmptyReplies) {
  auto c = catalogue();
  ASSERT_TRUE(c.refresh_command_catalogue());
  const auto before = rows();
  struct Row {
    Reply reply;
    std::string expect;  // "" = success
  };
  // A refused HTTP status counts as success with nothing new, even when its body never arrives.
  // Errors inside a 200 reply are reported, and in both cases the old rows and version stay.
  const std::vector<Row> table = {
      {body("not found", 404), ""},
      {Reply{.status = 500, .body = "{}", .stall_after_headers = true}, ""},
      {body(R"({"code":401,"message":"x"})"), "x"},
      {body(R"({"code":200,"message":"ok"})"), "catalogue reply has no data"},
      {body(R"({"code":200,"message":"ok","data":{"version":"V1","data":[{"desc":"d","cmd":"x","sub_cmd":null,"options":[]}]}})"),
       "invalid type: null, expected a sequence at line 1 column 94"},
  };
  for (const auto& row : table) {
    // Set again for each row, so each starts from the same version whatever the one before it did.
    store()->set("cmd_version", "V1");
    cloud_.script("/api/cmd", row.reply);
    auto done = c.refresh_command_catalogue();
    EXPECT_EQ(done ? std::string() : done.error().message, row.expect);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(version(), "V1");
  }
  // An empty list stores the version and writes nothing.
  cloud_.script("/api/cmd", body(R"({"code":200,"message":"ok","data":{"version":"V7","data":[]}})"));
  ASSERT_TRUE(c.refresh_command_catalogue());
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(version(), "V7");
  // The refresh logs nothing of its own failures; start-up does that once.
  EXPECT_TRUE(capture_.messages("app", utils::log::Level::Error).empty());
}

TEST_F(Catalogue, AVersionThatIsNotTextIsSentAsV0AndKept) {
  auto c = catalogue();
  ASSERT_TRUE(c.refresh_command_catalogue());
  store()->set("cmd_version", 5);
  ASSERT_TRUE(c.cmd_version_check());  // the key exists
  // The refusal keeps the refresh from storing a version of its own, so the last check can see
  // whether the 5 was left alone.
  cloud_.script("/api/cmd", body(R"({"code":401,"message":"x"})"));
  EXPECT_FALSE(c.refresh_command_catalogue());
  EXPECT_EQ(sent_version(), "V0");
  EXPECT_EQ(*store()->get("cmd_version"), 5);
}

TEST_F(Catalogue, ReplacementsFollowTheStoredPaths) {
  auto c = catalogue();
  ASSERT_TRUE(c.refresh_command_catalogue());
  // A new git without sub-commands: git and its second level go, the third level stays.
  cloud_.script("/api/cmd", body(R"({"code":200,"message":"","data":{"version":"V2","data":[
      {"desc":"新","cmd":"git","sub_cmd":[],"options":[]},
      {"desc":"列表","cmd":"ls","sub_cmd":[],"options":[{"names":["-l"],"desc":"长"}]},
      ["重复","ls",[],[]]]}})"));
  ASSERT_TRUE(c.refresh_command_catalogue());
  // The row for add stays because its parent is "git remote", while replacing git removes the rows
  // whose parent is exactly "git". Of the two ls entries the later one wins, and it is given as an
  // array in the order desc, cmd, sub_cmd, options. Empty options are stored as null.
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "<null>|git|新|<null>",
                        "<null>|ls|重复|<null>",
                        "git remote|add|添加远程仓库|[{\"names\":[\"-f\",\"--fetch\"],\"desc\":\"添加后立即获取\",\"defaultValue\":null}]",
                    }));
  EXPECT_EQ(version(), "V2");
}

TEST_F(Catalogue, AFailedWriteLeavesEverythingAsItWas) {
  auto c = catalogue();
  ASSERT_TRUE(c.refresh_command_catalogue());
  const auto before = rows();
  // The third row written (git remote add) is refused.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON cmd WHEN NEW.cmd = 'add' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The reply carries V1, so starting from V0 shows whether the version was stored despite the
  // failed write. The trigger is made after the first load, which would otherwise be refused too.
  store()->set("cmd_version", "V0");
  auto done = c.refresh_command_catalogue();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "refused");
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(version(), "V0");
}

TEST_F(Catalogue, TooDeepAReplyIsRefused) {
  std::string deep = R"({"desc":"d","cmd":"c","sub_cmd":[],"options":[]})";
  // Each round wraps the entry in one object and one array, so 70 rounds add 140 levels of
  // nesting.
  for (int i = 0; i < 70; ++i) deep = R"({"desc":"d","cmd":"c","sub_cmd":[)" + deep + R"(],"options":[]})";
  cloud_.script("/api/cmd", body(R"({"code":200,"message":"","data":{"version":"V9","data":[)" + deep + "]}}"));
  auto done = catalogue().refresh_command_catalogue();
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message.find("recursion limit"), std::string::npos) << done.error().message;
  EXPECT_TRUE(rows().empty());
}

TEST_F(Catalogue, ManyRows) {
  std::string entries;
  for (int i = 0; i < 50; ++i) {
    std::string subs;
    for (int j = 0; j < 99; ++j) subs += std::string(j ? "," : "") + R"({"desc":"s","cmd":"s)" + std::to_string(j) + R"(","sub_cmd":[],"options":[]})";
    entries += std::string(i ? "," : "") + R"({"desc":"t","cmd":"t)" + std::to_string(i) + R"(","sub_cmd":[)" + subs + R"(],"options":[]})";
  }
  cloud_.script("/api/cmd", body(R"({"code":200,"message":"","data":{"version":"V5","data":[)" + entries + "]}}"));
  ASSERT_TRUE(catalogue().refresh_command_catalogue());
  // 50 parents with 99 children each: 50 * (1 + 99) = 5000. The child names s0 to s98 repeat under
  // each parent, so rows must be told apart by parent and name.
  EXPECT_EQ(rows().size(), 5000u);
}

TEST_F(Catalogue, TheProcessStoreNeedsTheAppHandle) {
  utils::app_handle_cell().set(nullptr);
  auto opened = service::server_service::open_app_data_store();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "No app handle");
  // Built without a store function, so it turns to the process-wide store, which needs the handle
  // cleared above. Both calls must fail before a request is sent.
  CommandCatalogue c(db_.handle(), config_, driver_);
  EXPECT_EQ(c.cmd_version_check().error().message, "No app handle");
  EXPECT_EQ(c.refresh_command_catalogue().error().message, "No app handle");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(Catalogue, AStalledCloudEndsAtTheLimit) {
  // Must be set before catalogue() is called, because the config is handed over there.
  config_.startup_ms = 400;
  cloud_.script("/api/cmd", Reply{.stall_before_headers = true});
  auto done = catalogue().refresh_command_catalogue();
  ASSERT_FALSE(done);
  // Compared as a prefix, since the elapsed time that follows varies from run to run.
  EXPECT_EQ(done.error().message.rfind("Operation timed out after ", 0), 0u) << done.error().message;
}

}  // namespace
