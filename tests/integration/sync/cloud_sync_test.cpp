// Push and pull against the cloud fixture, and the automatic synchronisation of the cloud type:
// what is sent, how each kind of reply reads, and two installations meeting through one account.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "entity/frame/notifier.hpp"
#include "integration/cloud/cloud_env.hpp"
#include "service/sync/snapshot.hpp"
#include "support/sync_installation.hpp"

namespace sync_test {
namespace {

using cloud_fixture::Reply;
using ::testing::ElementsAre;

// Makes an installation trust the fixture's own CA and talk to its address. The other fields keep
// their defaults, so a test that needs different limits changes the returned copy before building
// an Installation from it.
service::server_service::CloudConfig config_for(const cloud_fixture::Cloud& cloud) {
  service::server_service::CloudConfig config;
  config.base_url = cloud.base_url();
  config.ca_file = cloud_test::pki().ca_pem;
  return config;
}

Reply json_reply(int status, std::string body) {
  return Reply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

class CloudSyncTest : public ::testing::Test {
 protected:
  // Both installations share the key "k", so B can read what A pushes. Only A gets rows, so a
  // session that turns up in B must have come through the cloud.
  void SetUp() override {
    for (auto* at : {&a, &b}) at->set_sync_key("k");
    add_group(a, "g", "默认", 1);
    add_ssh_session(a, "s1", "g", "web");
  }

  // The cloud is declared first because both initialisers below read its address while the fixture
  // is being built. Destruction runs in reverse, so the installations are gone before the server
  // they point at.
  cloud_fixture::Cloud cloud{cloud_test::pki()};
  Installation a{config_for(cloud)};
  Installation b{config_for(cloud)};
};

// The token holds a space on purpose: it must arrive unchanged in the header, neither encoded nor
// cut.
TEST_F(CloudSyncTest, PushSendsTheEnvelopeUnderTheTokenAndAnswersItsVersion) {
  auto version = a.push("tok en");
  ASSERT_TRUE(version) << version.error().message;
  auto sent = cloud.requests("/user/push");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].query(), "");
  EXPECT_EQ(sent[0].header("Authentication"), "tok en");
  EXPECT_EQ(sent[0].content_type(), "application/json");
  // The envelope is read here without handing over a key, so version and system type are open to a
  // reader who cannot read the data. The version answered by push has to be the one inside the
  // body.
  auto envelope = service::sync::read_envelope(sent[0].body);
  ASSERT_TRUE(envelope) << envelope.error().message;
  EXPECT_EQ(envelope->version, *version);
  EXPECT_EQ(envelope->os_type, "windows");
}

// At 200 and 201 the body is not consulted, so a failing code or an empty body still counts as
// success. At an error status the message is used only when the body reads as a whole reply, as an
// object or as an array in field order. A missing code, a short array or a repeated key falls back
// to the status line.
TEST_F(CloudSyncTest, RepliesReadByStatusThenByTheirBody) {
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;  // "ok" for success
  };
  const Case cases[] = {
      {"200 with a failing code", json_reply(200, R"({"code":1,"message":"no","devMessage":null,"data":null})"), "ok"},
      {"201 with nothing", json_reply(201, ""), "ok"},
      {"500 with a message", json_reply(500, R"({"code":1,"message":"x","devMessage":null,"data":null})"), "x"},
      {"404 empty", json_reply(404, ""), "HTTP Error 404: Not Found"},
      {"400 without a code", json_reply(400, R"({"message":"m"})"), "HTTP Error 400: Bad Request"},
      {"599 not JSON", json_reply(599, "<html>"), "HTTP Error 599: Unknown Error"},
      {"401 as an array", json_reply(401, R"([1,"z",null,null])"), "z"},
      {"401 array too short", json_reply(401, R"([1,"z"])"), "HTTP Error 401: Unauthorized"},
      {"500 key twice", json_reply(500, R"({"code":1,"code":2,"message":"x"})"),
       "HTTP Error 500: Internal Server Error"},
  };
  // One installation pushes for each case in turn, so a refused push must also leave it able to
  // push again.
  for (const auto& c : cases) {
    cloud.script("/user/push", c.reply);
    auto pushed = a.push("t");
    if (c.expected == "ok") {
      EXPECT_TRUE(pushed) << c.name << ": " << pushed.error().message;
    } else {
      // This must stop the test, because the next line reads an error that exists only after a
      // failure.
      ASSERT_FALSE(pushed) << c.name;
      EXPECT_EQ(pushed.error().message, c.expected) << c.name;
    }
  }
}

// A line break in a token would end its header and start another, as "X-Evil: 1" would here. Push
// and pull both refuse it, even as a lone trailing newline, and the request list without a path
// shows that nothing went out at all.
TEST_F(CloudSyncTest, NothingIsSentWithoutAKeyOrWithATokenThatWouldForgeHeaders) {
  Installation keyless{config_for(cloud)};
  // There are rows to send, so the missing key is the only reason for the refusal.
  add_group(keyless, "g", "默认", 1);
  add_ssh_session(keyless, "s", "g", "n");
  EXPECT_EQ(keyless.push("t").error().message, "请设置密钥");
  EXPECT_EQ(a.push("t\r\nX-Evil: 1").error().message, "token is not a valid HTTP header value");
  EXPECT_EQ(b.pull("t\n").error().message, "token is not a valid HTTP header value");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CloudSyncTest, PullMergesTheAccountsSnapshotOnce) {
  // Nothing stored yet: null, nothing written, no event.
  const std::string before = b.dump();
  // The result has two layers: an error if the request failed, otherwise an optional version. An
  // account with nothing stored gives a success holding no version.
  auto none = b.pull("acct");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);
  EXPECT_EQ(b.dump(), before);
  EXPECT_TRUE(b.events().empty());
  auto sent = cloud.requests("/user/update");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].query(), "osType=windows");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);

  // The fixture keeps what was pushed under "acct" and hands it to whoever pulls with the same
  // token.
  auto version = a.push("acct");
  ASSERT_TRUE(version);
  auto pulled = b.pull("acct");
  ASSERT_TRUE(pulled) << pulled.error().message;
  EXPECT_EQ(*pulled, *version);
  EXPECT_THAT(b.rows("SELECT id, session_name FROM session"), ElementsAre("s1|web"));
  EXPECT_EQ(b.scalar("SELECT sync_data_version FROM base_setup"), *version);
  // One event in total: the empty pull above added none, the merging pull added one.
  ASSERT_EQ(b.events().size(), 1u);
  EXPECT_EQ(b.events()[0].name, "update-data");

  // Another key: nothing changes.
  Installation other{config_for(cloud)};
  other.set_sync_key("other");
  // The dump is taken after the key is set, so it differs later only if the failed pull wrote
  // something.
  const std::string untouched = other.dump();
  EXPECT_EQ(other.pull("acct").error().message, "请检查密钥或者同步数据格式是否有误");
  EXPECT_EQ(other.dump(), untouched);
  cloud.script("/user/update", json_reply(401, R"({"code":401,"message":"z","devMessage":null,"data":null})"));
  EXPECT_EQ(b.pull("acct").error().message, "z");
}

// Types 5 and 0 both go through the cloud. Without an account token the run ends before any
// request; with one, A makes one pull and one push.
TEST_F(CloudSyncTest, ACloudRunPullsThenPushesWhatChanged) {
  a.set_sync_settings(Json{{"syncType", 5}, {"autoSyncEnabled", true}});
  EXPECT_EQ(a.run_sync(std::nullopt, true).error().message, "请先登录");
  EXPECT_TRUE(cloud.requests().empty());
  ASSERT_TRUE(a.run_sync(std::string("acct"), true));
  EXPECT_EQ(cloud.requests("/user/update").size(), 1u);
  EXPECT_EQ(cloud.requests("/user/push").size(), 1u);

  b.set_sync_settings(Json{{"syncType", 0}, {"autoSyncEnabled", true}});
  ASSERT_TRUE(b.run_sync(std::string("acct"), false));
  EXPECT_THAT(b.rows("SELECT id FROM session"), ElementsAre("s1"));
  // B's mark was never set: it pushed nothing.
  EXPECT_EQ(cloud.requests("/user/push").size(), 1u);
}

// The mark is last_modified_time, which tells a later run that there is something to push. The
// reply takes 600 ms and the notification comes at 200 ms, while the push is still waiting.
// Clearing the mark then would lose the new change, since the snapshot already sent does not hold
// it.
TEST_F(CloudSyncTest, AChangeNotifiedWhileThePushStallsKeepsTheMark) {
  a.set_sync_settings(Json{{"syncType", 0}, {"autoSyncEnabled", true}});
  ASSERT_TRUE(a.config().update_last_modified_time("2024-06-02_09-30-00"));
  cloud.script("/user/push", Reply{.status = 200, .body = "{}", .delay_ms = 600});
  std::thread editor([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    entity::notify_data_changed();
  });
  auto outcome = a.run_sync(std::string("acct"), false);
  // Joined before the assertion: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  editor.join();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(a.scalar("SELECT last_modified_time FROM base_setup"), "2024-06-02_09-30-00");
}

// Push and pull have no total limit (a large snapshot on a slow link takes its time), only a stall
// limit: a reply slower than the other requests' total still arrives, a silent cloud still ends.
TEST_F(CloudSyncTest, PushAndPullEndOnAStallNotOnATotal) {
  // The scripted reply takes 900 ms, which is over the 300 ms total but under the 2 s stall limit,
  // so it passes only if push ignores the total.
  auto config = config_for(cloud);
  config.total_ms = 300;
  config.sync_stall_s = 2;
  Installation impatient{config};
  impatient.set_sync_key("k");
  add_group(impatient, "g", "默认", 1);
  add_ssh_session(impatient, "s", "g", "n");
  cloud.script("/user/push", Reply{.status = 200, .body = "{}", .delay_ms = 900});
  auto slow = impatient.push("t");
  EXPECT_TRUE(slow) << slow.error().message;

  cloud.script("/user/push", Reply{.stall_before_headers = true});
  // Only the lower bound is checked: giving up before 2 s would mean that another limit ended the
  // push.
  const auto started = std::chrono::steady_clock::now();
  auto pushed = impatient.push("t");
  ASSERT_FALSE(pushed);
  EXPECT_THAT(pushed.error().message, ::testing::HasSubstr("too slow"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  cloud.script("/user/update", Reply{.stall_before_headers = true});
  auto pulled = impatient.pull("t");
  ASSERT_FALSE(pulled);
  EXPECT_THAT(pulled.error().message, ::testing::HasSubstr("too slow"));
}

}  // namespace
}  // namespace sync_test
