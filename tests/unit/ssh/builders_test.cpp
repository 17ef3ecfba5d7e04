// The connect-parameter builders over a fake record source.
#include <gtest/gtest.h>

#include <map>

#include "build_settings.hpp"
#include "service/session/connect_params.hpp"
#include "utils/aes_utils.hpp"

namespace {

using module::AuthType;

// Encrypts with the build's session key, the one the builders must decrypt with, so a test can
// store or send a secret in the form they expect.
std::string enc(std::string_view plain) { return utils::aes_encrypt(build_settings::kSessionSecretKey, plain); }

// Keeps records in maps that a test can change between two builds. An unknown id is a success
// holding nothing, which differs from a failed read; the builders have to turn the first into
// their own error and pass the second on.
class FakeRecords : public service::ssh::SshRecordSource {
 public:
  std::map<std::string, service::ssh::StoredSshConnectParams> sessions;
  std::map<std::string, service::ssh::StoredLoginCredential> credentials;
  // When set, every session read fails with this text; credential lookups ignore it.
  std::optional<std::string> failure;
  // Counts session reads, failed ones included, so a test can prove that none took place.
  int loads = 0;

  utils::Result<std::optional<service::ssh::StoredSshConnectParams>> get_ssh_connect_params(const std::string& id) override {
    ++loads;
    if (failure) return utils::fail(*failure);
    auto it = sessions.find(id);
    if (it == sessions.end()) return std::optional<service::ssh::StoredSshConnectParams>();
    return std::optional(it->second);
  }
  utils::Result<std::optional<service::ssh::StoredLoginCredential>> find_login_credential(const std::string& id) override {
    auto it = credentials.find(id);
    if (it == credentials.end()) return std::optional<service::ssh::StoredLoginCredential>();
    return std::optional(it->second);
  }
};

// The password is taken as it would be stored, so callers pass it through enc() unless they want a
// broken one. The authentication type is kept as its number, which lets a test store a value that
// no type has.
service::ssh::StoredSshConnectParams stored(std::string ip, AuthType type, std::optional<std::string> pwd = std::nullopt) {
  service::ssh::StoredSshConnectParams r;
  r.ip = std::move(ip);
  r.port = 22;
  r.username = "ops";
  r.auth_type = module::auth_type_code(type);
  r.pwd = std::move(pwd);
  return r;
}

// Carries no password, key or route, so whatever the build finds comes from the record unless a
// test adds it.
module::InitSshConnectDto open_request(std::string session) {
  module::InitSshConnectDto r;
  r.channel_id = "chan";
  r.session_id = std::move(session);
  r.tty_size = {80, 24, 0, 0};
  return r;
}

// The address and port are deliberately wrong: a hop built from the request instead of its stored
// record would show them. The route is how this hop is itself reached, which is how chains are
// nested.
module::JumpHostParam jump_to(std::string session, module::RequestProxyType route = {}) {
  module::JumpHostParam j;
  j.channel_id = "jump-" + session;
  j.session_id = std::move(session);
  j.ip = "ignored";
  j.port = 1;
  j.proxy_type = std::move(route);
  return j;
}

using RequestJump = module::ProxyJumpHost<module::Box<module::JumpHostParam>>;
using ResolvedJump = module::ProxyJumpHost<module::Box<module::SshParam>>;

TEST(ConnectParams, PasswordRules) {
  FakeRecords db;
  db.sessions["none"] = stored("10.0.0.5", AuthType::Pwd);
  db.sessions["stored"] = stored("10.0.0.6", AuthType::Pwd, enc("from-db"));
  db.sessions["kbd"] = stored("10.0.0.7", AuthType::KeyboardInteractive, enc("kbd-pass"));
  db.sessions["broken"] = stored("10.0.0.8", AuthType::Pwd, std::string("not a token"));

  // A target without a password still builds, with an empty one, but the same record used as a
  // jump host is refused.
  auto empty = service::ssh::build_connect_params(db, open_request("none"));
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->pwd, "");
  auto as_jump = service::ssh::build_ssh_connect_params(db, jump_to("none"));
  ASSERT_FALSE(as_jump);
  EXPECT_EQ(as_jump.error().message, "请设置密码");

  auto typed_empty = open_request("stored");
  // An empty password that was sent differs from none sent: it overrides the stored one, while
  // leaving it unset falls back to the record.
  typed_empty.pwd = "";
  EXPECT_EQ(service::ssh::build_connect_params(db, typed_empty)->pwd, "");
  EXPECT_EQ(service::ssh::build_connect_params(db, open_request("stored"))->pwd, "from-db");
  // Keyboard-interactive answers with the password found the same way.
  auto kbd = service::ssh::build_connect_params(db, open_request("kbd"));
  ASSERT_TRUE(kbd);
  EXPECT_EQ(kbd->auth_type, AuthType::KeyboardInteractive);
  EXPECT_EQ(kbd->pwd, "kbd-pass");
  EXPECT_EQ(service::ssh::build_connect_params(db, open_request("broken")).error().message,
            "Stored password cannot be decrypted");
}

TEST(ConnectParams, KeyRules) {
  FakeRecords db;
  db.sessions["key"] = stored("10.0.0.5", AuthType::PublicKey);
  auto request = open_request("key");
  // Neither the request nor the record has a key at this point.
  EXPECT_EQ(service::ssh::build_connect_params(db, request).error().message, "privateKey为空");

  // A second tab or a reopened one sends no key: the stored one is used, with a typed passphrase.
  db.sessions["key"].private_key = enc(R"({"context":"STORED","passphrase":"kept"})");
  auto from_record = service::ssh::build_connect_params(db, request);
  ASSERT_TRUE(from_record) << from_record.error().message;
  EXPECT_EQ(from_record->private_key, (module::PrivateKey{"STORED", std::string("kept")}));
  request.passphrase = "typed";
  EXPECT_EQ(service::ssh::build_connect_params(db, request)->private_key,
            (module::PrivateKey{"STORED", std::string("typed")}));
  // The request still has no key of its own, so the unreadable stored one is an error and is not
  // treated as missing.
  db.sessions["key"].private_key = "garbage";
  EXPECT_EQ(service::ssh::build_connect_params(db, request).error().message, "Private key cannot be decrypted");

  // The record still holds garbage, so this build succeeds only because a key in the request is
  // used in place of the stored one. The typed passphrase again wins over the one inside the key.
  request.private_key = enc(R"({"context":"KEY","passphrase":"inside"})");
  request.passphrase = "typed";
  auto built = service::ssh::build_connect_params(db, request);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->private_key, (module::PrivateKey{"KEY", std::string("typed")}));
  EXPECT_FALSE(built->pwd);

  // The decrypted text starts with a complete JSON object but goes on after it, and the parser
  // must not ignore the rest.
  request.private_key = enc(R"({"context":"KEY"} extra)");
  auto trailing = service::ssh::build_connect_params(db, request);
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().message.find("trailing characters"), std::string::npos);
  request.private_key = "garbage";
  EXPECT_EQ(service::ssh::build_connect_params(db, request).error().message, "Private key cannot be decrypted");
}

TEST(ConnectParams, RecordFailuresAndFields) {
  FakeRecords db;
  EXPECT_EQ(service::ssh::build_connect_params(db, open_request("missing")).error().message, "当前会话不存在");
  db.sessions["bad-auth"] = stored("h", AuthType::Pwd);
  // No authentication type has the number 9, so the record loads but cannot be used.
  db.sessions["bad-auth"].auth_type = 9;
  EXPECT_EQ(service::ssh::build_connect_params(db, open_request("bad-auth")).error().message, "Invalid AuthType value");
  db.sessions["no-user"] = stored("h", AuthType::Pwd);
  db.sessions["no-user"].username.reset();
  EXPECT_EQ(service::ssh::build_connect_params(db, open_request("no-user")).error().message, "Username is missing");
  // The same session reported a bad type above. Now the read itself fails first and its text comes
  // through unchanged.
  db.failure = "凭证不存在";
  EXPECT_EQ(service::ssh::build_connect_params(db, open_request("bad-auth")).error().message, "凭证不存在");
  db.failure.reset();

  auto s = stored("10.0.0.5", AuthType::Pwd);
  // The proxy is set on the record only, so finding it in the result shows that the stored route
  // decides and not the request's direct one.
  s.proxy_type = module::ProxySocks5{"127.0.0.1", 1080, module::ProxyAuth{"u", "p"}};
  s.keepalive_interval = 1500;
  s.login_shell = "bash";
  s.reuse_session = false;
  db.sessions["socks"] = s;
  auto built = service::ssh::build_connect_params(db, open_request("socks"));  // the request says direct
  ASSERT_TRUE(built);
  EXPECT_EQ(built->proxy_type, module::ResolvedProxyType(module::ProxySocks5{"127.0.0.1", 1080, module::ProxyAuth{"u", "p"}}));
  EXPECT_EQ(built->channel_id, "chan");
  EXPECT_EQ(built->tty_size, (module::TtySize{80, 24, 0, 0}));
  EXPECT_EQ(built->keepalive_interval, 1500u);
  EXPECT_EQ(built->login_shell, "bash");
  EXPECT_FALSE(built->reuse_session);
}

TEST(ConnectParams, JumpChainsComeFromTheRequest) {
  FakeRecords db;
  auto target = stored("10.0.0.5", AuthType::Pwd, enc("t"));
  // The stored route only says that a jump host is needed. No session has this id, so following it
  // would fail with a missing session instead of the error expected below.
  target.proxy_type = module::ProxyJumpHost<module::JumpHostIdParam>{{"stored-id-not-used"}};
  db.sessions["target"] = target;
  auto first = stored("192.168.1.2", AuthType::Pwd, enc("j1"));
  first.username = "hop1";
  first.login_shell = "zsh";
  db.sessions["j1"] = first;
  auto second = stored("172.16.0.1", AuthType::Pwd, enc("j2"));
  second.username = "hop2";
  second.port = 2222;
  db.sessions["j2"] = second;

  auto request = open_request("target");
  EXPECT_EQ(service::ssh::build_connect_params(db, request).error().message, "Jump host param missing in request");
  // Nesting runs outwards from the target: the target is reached through j1, and j1 through j2.
  // The result keeps that shape, so h1 is j1, h2 is j2, and h2 has no proxy.
  request.proxy_type = RequestJump{jump_to("j1", RequestJump{jump_to("j2")})};
  auto built = service::ssh::build_connect_params(db, request);
  ASSERT_TRUE(built) << built.error().message;
  // Both references point into boxes owned by built, so they are valid only as long as it is.
  const auto& h1 = *std::get<ResolvedJump>(built->proxy_type).param;
  const auto& h2 = *std::get<ResolvedJump>(h1.proxy_type).param;
  EXPECT_EQ(h1.ip, "192.168.1.2");
  EXPECT_EQ(h1.username, "hop1");
  EXPECT_EQ(h1.channel_id, "jump-j1");
  // A hop only forwards traffic, so it gets a default terminal size, and the zsh stored for j1 is
  // left out.
  EXPECT_EQ(h1.tty_size, module::TtySize{});
  EXPECT_FALSE(h1.login_shell);
  EXPECT_EQ(h2.ip, "172.16.0.1");
  EXPECT_EQ(h2.port, 2222);
  EXPECT_EQ(h2.pwd, "j2");
  EXPECT_TRUE(std::holds_alternative<module::ProxyNone>(h2.proxy_type));

  // A failure deep in the chain is the whole request's.
  request.proxy_type = RequestJump{jump_to("j1", RequestJump{jump_to("gone")})};
  EXPECT_EQ(service::ssh::build_connect_params(db, request).error().message, "当前会话不存在");
}

// A tab that joins a pooled chain is sent no secrets; what only a new connection would need is
// noted rather than failing the build, and the strict build still fails with the same text.
TEST(ConnectParams, ReusableBuildNotesWhatANewConnectionWouldLack) {
  FakeRecords db;
  auto target = stored("10.0.0.5", AuthType::Pwd, enc("t"));
  target.proxy_type = module::ProxyJumpHost<module::JumpHostIdParam>{{"j1"}};
  db.sessions["target"] = target;
  db.sessions["j1"] = stored("192.168.1.2", AuthType::Pwd);  // interactive: nothing stored
  db.sessions["key"] = stored("10.0.0.6", AuthType::PublicKey);
  auto request = open_request("target");
  request.proxy_type = RequestJump{jump_to("j1")};

  // The hop has no password anywhere. The build still succeeds, names the lack in missing_secret
  // and leaves the hop's password unset, while the target's stored password is decrypted as usual.
  auto reusable = service::ssh::build_reusable_connect_params(db, request);
  ASSERT_TRUE(reusable) << reusable.error().message;
  EXPECT_EQ(reusable->missing_secret, "请设置密码");
  EXPECT_EQ(reusable->param.pwd, "t");
  const auto& hop = *std::get<ResolvedJump>(reusable->param.proxy_type).param;
  EXPECT_EQ(hop.username, "ops");
  EXPECT_FALSE(hop.pwd);
  EXPECT_EQ(service::ssh::build_connect_params(db, request).error().message, "请设置密码");

  // Typed now: nothing is missing.
  std::get<RequestJump>(request.proxy_type).param->pwd = "typed";
  reusable = service::ssh::build_reusable_connect_params(db, request);
  ASSERT_TRUE(reusable);
  EXPECT_FALSE(reusable->missing_secret);
  EXPECT_EQ(std::get<ResolvedJump>(reusable->param.proxy_type).param->pwd, "typed");

  auto key = service::ssh::build_reusable_connect_params(db, open_request("key"));
  ASSERT_TRUE(key);
  // A missing key is noted in the same way as a missing password, with the text the strict build
  // gives.
  EXPECT_EQ(key->missing_secret, "privateKey为空");
  EXPECT_FALSE(key->param.private_key);
  // Other failures are never deferred.
  EXPECT_EQ(service::ssh::build_reusable_connect_params(db, open_request("gone")).error().message, "当前会话不存在");
}

TEST(ConnectParams, ChainLimitsAndLoops) {
  FakeRecords db;
  db.sessions["a"] = stored("h", AuthType::Pwd, enc("p"));
  module::RequestProxyType route;
  // Each pass wraps the route built so far in one more hop, so 17 passes give 17 hops, one above
  // the limit of 16. They all name session a, yet the error is about length and not about a loop.
  for (int i = 0; i < 17; ++i) route = RequestJump{jump_to("a", route)};
  EXPECT_EQ(service::ssh::convert_proxy_type(db, route).error().message, "jump host chain is longer than 16 hops");

  // By session id, the stored route is followed; a session met twice is a loop.
  auto a = stored("10.0.0.1", AuthType::Pwd, enc("pa"));
  a.proxy_type = module::ProxyJumpHost<module::JumpHostIdParam>{{"b"}};
  auto b = stored("10.0.0.2", AuthType::PublicKey);
  b.private_key = enc(R"({"context":"KB"})");
  b.proxy_type = module::ProxyJumpHost<module::JumpHostIdParam>{{"a"}};
  db.sessions["a"] = a;
  db.sessions["b"] = b;
  // Starting at a, the stored routes lead to b and back to a, which has already been met.
  EXPECT_EQ(service::ssh::build_ssh_connect_params_for_session(db, "a").error().message, "jump host chain contains a loop");
  // Making b direct cuts the circle, and the same start now gives a through b.
  db.sessions["b"].proxy_type = module::ProxyNone{};
  auto by_id = service::ssh::build_ssh_connect_params_for_session(db, "a");
  ASSERT_TRUE(by_id) << by_id.error().message;
  EXPECT_EQ(by_id->pwd, "pa");
  EXPECT_EQ(std::get<ResolvedJump>(by_id->proxy_type).param->private_key->context, "KB");
}

// Takes the raw number a form would send. In these tests 0 is a password, 1 a key, 2
// keyboard-interactive and 3 a saved login credential; 4 is not valid.
module::InitTestConnectSshConnectDto test_request(std::int32_t auth) {
  module::InitTestConnectSshConnectDto r;
  r.ip = "10.0.0.5";
  r.port = 22;
  r.username = "root";
  r.auth_type = auth;
  r.tty_size = {10, 10, 100, 100};
  return r;
}

TEST(TestConnectParams, FollowsTheFormsOrder) {
  FakeRecords db;
  auto pwd = service::ssh::build_test_connect_params(db, test_request(0));
  ASSERT_TRUE(pwd);
  EXPECT_EQ(pwd->pwd, "");
  EXPECT_FALSE(pwd->reuse_session);
  EXPECT_EQ(pwd->channel_id, "");

  auto kbd = test_request(2);
  kbd.pwd = "typed";
  EXPECT_EQ(service::ssh::build_test_connect_params(db, kbd)->pwd, "typed");

  // With both key and username missing, the key is reported, which fixes the order of the two
  // checks.
  auto both_missing = test_request(1);
  both_missing.username.reset();
  EXPECT_EQ(service::ssh::build_test_connect_params(db, both_missing).error().message, "privateKey为空");
  auto no_user = test_request(0);
  no_user.username.reset();
  // This jump host has no record, so resolving the route before checking the username would give
  // another error and raise the load count.
  no_user.proxy_type = RequestJump{jump_to("not-loaded")};
  EXPECT_EQ(service::ssh::build_test_connect_params(db, no_user).error().message, "Username is missing");
  EXPECT_EQ(db.loads, 0);  // failed before any jump-host work
  EXPECT_EQ(service::ssh::build_test_connect_params(db, test_request(4)).error().message, "Invalid AuthType value");

  auto key = test_request(1);
  key.private_key = enc(R"({"context":"K","passphrase":"old"})");
  // An empty typed passphrase still counts as typed and replaces the one stored inside the key.
  key.passphrase = "";
  EXPECT_EQ(service::ssh::build_test_connect_params(db, key)->private_key, (module::PrivateKey{"K", std::string("")}));
}

TEST(TestConnectParams, LoginCredentialsAreResolved) {
  FakeRecords db;
  auto request = test_request(3);
  request.login_credentials_id = "cred";
  // The credential id is set but nothing is stored under it yet.
  EXPECT_EQ(service::ssh::build_test_connect_params(db, request).error().message, "凭证不存在");
  // The credential supplies the real login: its type 0 replaces the request's 3, and its username
  // replaces root. With type 1 below, its key is used instead of a password.
  db.credentials["cred"] = {"cred-user", 0, enc("cred-pass"), std::nullopt};
  auto built = service::ssh::build_test_connect_params(db, request);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->auth_type, AuthType::Pwd);
  EXPECT_EQ(built->username, "cred-user");
  EXPECT_EQ(built->pwd, "cred-pass");
  db.credentials["cred"] = {"k-user", 1, std::nullopt, enc(R"({"context":"CK"})")};
  EXPECT_EQ(service::ssh::build_test_connect_params(db, request)->private_key->context, "CK");
}

}  // namespace
