// The synchronisation targets (WebDAV password only ever stored encrypted) and the stamp of the
// last data change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <regex>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "settings_fixture.hpp"
#include "utils/aes_utils.hpp"

namespace settings_test {
namespace {

using ::testing::IsEmpty;

// The third group must start with 4, the UUID version, and the fourth with 8, 9, a or b, the
// variant.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

class BaseSetup : public SettingsTest {
 protected:
  // The check does not stop the test, so a failed save is reported with its dto and the answer
  // still goes back to the caller.
  Answer save(const std::string& dto) {
    auto answer = call("upd_base_setup", R"({"dto":)" + dto + "}");
    EXPECT_TRUE(answer.resolved) << dto << ": " << answer.text();
    return answer;
  }
  // An SQL NULL comes back as nullopt, which is how the tests below tell "never stamped" from an
  // empty text.
  std::optional<std::string> column(const std::string& name) {
    return scalar("SELECT \"" + name + "\" FROM \"base_setup\"");
  }
};

TEST_F(BaseSetup, FirstSaveCreatesTheRow) {
  EXPECT_EQ(call("get_base_setup").text(), "null");
  // The dto also carries an id and a sync_key. Neither may reach the row: the id is made by the
  // service and the key stays null.
  EXPECT_EQ(save(R"({"webdavEndpoint":"https://dav.example/","id":"ignored","sync_key":"ignored"})").text(), "null");
  EXPECT_EQ(count("base_setup"), 1);
  const auto id = column("id").value_or("");
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  // The reply is compared as text, so the order of the keys and their mixed spelling, such as
  // sync_key beside webdavEndpoint, are part of what callers get.
  EXPECT_EQ(call("get_base_setup").text(),
            R"({"id":")" + id +
                R"(","sync_key":null,"sync_data_version":null,"webdavEndpoint":"https://dav.example/",)"
                R"("webdavUsername":null,"webdavPassword":null,"webdavPath":null,"localSyncPath":null,)"
                R"("last_modified_time":null})");
  EXPECT_EQ(run_stamps(), 0u) << "saving the targets is not a data change";
}

TEST_F(BaseSetup, PasswordIsStoredEncrypted) {
  // A password with "-", which Base64 never writes, so the token cannot hold it by chance.
  save(R"({"webdavPassword":"clear-webdav-password"})");
  const auto first = column("webdav_password").value_or("");
  save(R"({"webdavPassword":"clear-webdav-password"})");
  const auto second = column("webdav_password").value_or("");
  EXPECT_NE(first, second) << "a new IV each time";
  for (const auto& token : {first, second}) {
    EXPECT_EQ(token.find("clear-webdav-password"), std::string::npos);
    EXPECT_EQ(utils::aes_decrypt_text(build_settings::kAccountDataKey, token).value_or("<failed>"), "clear-webdav-password");
  }
  EXPECT_EQ(call("get_base_setup").value["webdavPassword"], "clear-webdav-password");

  save(R"({"webdavPassword":""})");
  // 44 Base64 characters carry 31 to 33 bytes, so an empty password is still stored as a full
  // token, neither as an empty text nor as NULL. It can thus be told from a password that was
  // never set.
  EXPECT_EQ(column("webdav_password").value_or("").size(), 44u);
  EXPECT_EQ(call("get_base_setup").value["webdavPassword"], "");

  // Nothing written so far may show the password in the log.
  for (const auto& record : capture_.records()) EXPECT_EQ(record.message.find("\"pw\""), std::string::npos);
}

TEST_F(BaseSetup, SaveReplacesTheFiveTargetsWhole) {
  // The dto may also be an array, read by position: endpoint, user name, password, remote path,
  // local path.
  save(R"(["https://h/","alice","secret","/remote","/local"])");
  EXPECT_EQ(
      scalar(
          R"(SELECT "webdav_endpoint" || '|' || "webdav_username" || '|' || "webdav_path" || '|' || "local_sync_path" FROM "base_setup")"),
      "https://h/|alice|/remote|/local");
  // These columns are not part of the dto. They get values of their own here so that the next save
  // would be caught if it touched them.
  exec(
      R"(UPDATE "base_setup" SET "sync_type" = 2, "sync_key" = 'KEY', "sync_data_version" = 'v3', "last_modified_time" = 'T')");
  const auto id = column("id");

  save(R"({"webdavUsername":"bob"})");
  // quote() turns NULL into the word NULL. Joined without it, a single NULL would make the whole
  // result NULL and hide the other columns.
  EXPECT_EQ(
      scalar(
          R"(SELECT quote("webdav_endpoint") || quote("webdav_username") || quote("webdav_password") || quote("webdav_path") || quote("local_sync_path") FROM "base_setup")"),
      "NULL'bob'NULLNULLNULL");
  EXPECT_EQ(
      scalar(
          R"(SELECT "id" || '|' || "sync_type" || '|' || "sync_key" || '|' || "sync_data_version" || '|' || "last_modified_time" FROM "base_setup")"),
      *id + "|2|KEY|v3|T");
  EXPECT_EQ(call("get_base_setup").value["sync_key"], "KEY") << "returned as stored";
}

// Arguments are read before the service is called, so a bad dto makes no row and no log line. An
// array must have exactly five elements, and too few and too many give different messages.
TEST_F(BaseSetup, DtoArgumentsThatDoNotRead) {
  const std::string prefix = "invalid args `dto` for command `upd_base_setup`: ";
  struct Case {
    const char* dto;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {R"(["a","b","c","d"])", "invalid length 4, expected struct BaseSetupDto with 5 elements"},
      {R"(["a","b","c","d","e","f"])", "invalid length 6, expected fewer elements in array"},
      {R"({"webdavPath":5})", "invalid type: integer `5`, expected a string"},
      {R"("https://h/")", "invalid type: string \"https://h/\", expected struct BaseSetupDto"},
  };
  for (const auto& c : cases) {
    capture_.clear();
    auto answer = call("upd_base_setup", std::string(R"({"dto":)") + c.dto + "}");
    EXPECT_FALSE(answer.resolved) << c.dto;
    EXPECT_EQ(answer.text(), prefix + c.reason);
    EXPECT_THAT(capture_.records(), IsEmpty());
    EXPECT_EQ(count("base_setup"), 0);
  }
  EXPECT_EQ(call("upd_base_setup", "{}").text(), prefix + "command upd_base_setup missing required key dto");
}

TEST_F(BaseSetup, UnreadablePasswordIsAnError) {
  save(R"({"webdavEndpoint":"https://h/"})");
  // Garbage, an empty text and a sealed value that is not UTF-8 all fail alike. The empty text is
  // no token, whereas a NULL password simply reads as null.
  for (const auto& stored : {std::string("garbage"), std::string(""),
                             utils::aes_encrypt(build_settings::kAccountDataKey, "\xff\xfe not text")}) {
    // None of the three values contains a single quote, Base64 having none, so they can be pasted
    // into the SQL text.
    exec(R"(UPDATE "base_setup" SET "webdav_password" = ')" + stored + "'");
    capture_.clear();
    auto answer = call("get_base_setup");
    EXPECT_FALSE(answer.resolved) << stored;
    EXPECT_EQ(answer.text(), "failed to decrypt the WebDAV password");
    EXPECT_THAT(errors_logged(), ::testing::ElementsAre("failed to decrypt the WebDAV password"));
  }
}

// Sixteen saves race to create the first row. One row must remain; whose name it holds depends on
// timing and is not checked.
TEST_F(BaseSetup, ParallelFirstSavesMakeOneRow) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([this, i] { save(R"({"webdavUsername":"user)" + std::to_string(i) + R"("})"); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count("base_setup"), 1);
}

// Adds the default config row, because upd_env, the data change used in these tests, writes to it.
class Stamp : public BaseSetup {
 protected:
  void SetUp() override {
    BaseSetup::SetUp();
    ASSERT_TRUE(service_->load_default_config());
  }
};

TEST_F(Stamp, DataChangeStampsTheLocalTime) {
  save(R"({"localSyncPath":"/sync"})");
  // The value is copied at once, since setenv may invalidate the pointer from getenv. In a POSIX
  // zone text the sign is reversed, so "XYZ-8" lies 8 hours ahead of UTC.
  const char* previous = ::getenv("TZ");
  const std::optional<std::string> saved_tz = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("TZ", "XYZ-8", 1);
  ::tzset();

  // The command only queues the stamp and run_stamps() writes it, so both have to happen while the
  // changed zone is in force.
  EXPECT_TRUE(call("upd_env", R"({"envId":"2"})").resolved);
  EXPECT_EQ(run_stamps(), 1u);
  const auto stamp = column("last_modified_time").value_or("");
  const std::time_t now = std::time(nullptr);
  std::tm parsed{};
  const bool matches = std::regex_match(stamp, std::regex(R"(^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}$)")) &&
                       ::strptime(stamp.c_str(), "%Y-%m-%d_%H-%M-%S", &parsed) != nullptr;
  // The zone has no summer time. mktime reads the fields as local time and must therefore run
  // before the old zone is put back.
  parsed.tm_isdst = 0;
  const std::time_t stamped = matches ? ::mktime(&parsed) : 0;

  // The zone is restored before the first ASSERT, which would otherwise leave the test early and
  // pass the changed zone on to later ones.
  if (saved_tz)
    ::setenv("TZ", saved_tz->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(matches) << stamp;
  EXPECT_LE(std::abs(now - stamped), 2) << stamp;
  // The stamp is the zone's local time (8 hours ahead of UTC there), not UTC.
  const std::time_t ahead = now + 8 * 3600;
  // Adding 8 hours and splitting the result as UTC gives the expected local hour without using the
  // zone settings again.
  std::tm expected{};
  ::gmtime_r(&ahead, &expected);
  EXPECT_EQ(parsed.tm_hour, expected.tm_hour) << stamp;
}

TEST_F(Stamp, OnlySuccessfulDataWritesStamp) {
  // No row yet: the stamp finds nothing to write and makes no row.
  EXPECT_TRUE(call("upd_env", R"({"envId":"2"})").resolved);
  run_stamps();
  EXPECT_EQ(count("base_setup"), 0);

  save(R"({"localSyncPath":"/sync"})");
  EXPECT_EQ(run_stamps(), 0u);
  EXPECT_EQ(column("last_modified_time"), std::nullopt);
  // The rejected argument never reaches a write, so no stamp is queued.
  EXPECT_FALSE(call("upd_env", R"({"envId":null})").resolved);
  EXPECT_EQ(run_stamps(), 0u);

  // The service's own writer sets and clears the mark as given.
  ASSERT_TRUE(service_->update_last_modified_time("anything"));
  EXPECT_EQ(column("last_modified_time"), "anything");
  ASSERT_TRUE(service_->update_last_modified_time(std::nullopt));
  EXPECT_EQ(column("last_modified_time"), std::nullopt);
}

TEST_F(Stamp, FailedStampGoesToStandardErrorOnly) {
  save(R"({"localSyncPath":"/sync"})");
  ASSERT_TRUE(service_->update_last_modified_time("kept"));
  // The trigger comes after the "kept" value is written, as it would refuse that update too.
  exec(R"(CREATE TRIGGER "refuse_stamp" BEFORE UPDATE ON "base_setup" BEGIN SELECT RAISE(ABORT, 'refused'); END)");
  EXPECT_TRUE(call("upd_env", R"({"envId":"2"})").resolved);
  capture_.clear();
  // A stamp that fails still counts as run. The data change before it stays successful, and the
  // failure shows up on the error stream but not in the log.
  EXPECT_EQ(run_stamps(), 1u);
  EXPECT_EQ(err_.str(), "更新 base_setup last_modified_time 失败: refused\n");
  EXPECT_EQ(column("last_modified_time"), "kept");
  EXPECT_THAT(capture_.records(), IsEmpty());
}

TEST_F(Stamp, CallbacksCoalesceIntoOnePendingStamp) {
  save(R"({"localSyncPath":"/sync"})");
  // The trigger adds one row for each update of base_setup, which counts real writes. It is
  // created after the save so that the save is not counted.
  exec(
      R"(CREATE TABLE "stamp_count" ("n"); CREATE TRIGGER "count_stamps" AFTER UPDATE ON "base_setup" BEGIN INSERT INTO "stamp_count" VALUES (1); END)");
  // A thousand requests made while one stamp is pending must end in a single write.
  for (int i = 0; i < 1000; ++i) service_->spawn_last_modified_update();
  EXPECT_EQ(run_stamps(), 1u);
  EXPECT_EQ(count("stamp_count"), 1);
  EXPECT_NE(column("last_modified_time"), std::nullopt);

  // Once the stamp has started, the next change queues a stamp of its own.
  service_->spawn_last_modified_update();
  EXPECT_EQ(run_stamps(), 1u);
  // One update from the first run and one from this run. Without clearing the pending mark, the
  // second request would have been swallowed.
  EXPECT_EQ(count("stamp_count"), 2);
}

}  // namespace
}  // namespace settings_test
