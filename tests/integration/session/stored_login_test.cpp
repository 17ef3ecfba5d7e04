// A session saved the way the UI saves it (secrets through ssh_session_encrypt, then
// ssh_session_add) becomes, through the connection code's builders, a real login.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "integration/ssh/common.hpp"
#include "main/entry/services.hpp"
#include "module/dto/ssh_param_json.hpp"
#include "plugin/session/group_plugin.hpp"
#include "plugin/session/login_credentials_plugin.hpp"
#include "plugin/session/session_plugin.hpp"
#include "plugin/session/ssh_session_plugin.hpp"
#include "service/db/database.hpp"
#include "service/session/connect_params.hpp"
#include "service/session/ssh_session_service.hpp"
#include "unit/dispatch/calls.hpp"
#include "utils/runtime.hpp"
#include "utils/uuid.hpp"

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::ordered_json;
using ssh_test::shared_peer;
using ssh_test::TestUser;

plugin::Dispatcher& dispatcher() {
  static plugin::Dispatcher* d = [] {
    static const entry::Services services;
    auto* made = new plugin::Dispatcher(utils::runtime::executor());
    plugin::session_plugin::register_commands(*made, services.sessions);
    plugin::group_plugin::register_commands(*made, services.groups);
    plugin::ssh_session_plugin::register_commands(*made, services.ssh_sessions);
    plugin::login_credentials_plugin::register_commands(*made, services.login_credentials);
    made->freeze();
    return made;
  }();
  return *d;
}

Json ok(const std::string& name, const Json& args) {
  auto answer = norvik_test::call(dispatcher(), name, args.dump());
  EXPECT_TRUE(answer && answer->resolved()) << name << ": " << (answer ? answer->value.dump() : "no answer");
  return answer ? answer->value : Json();
}

std::string encrypt(const std::string& plain) { return ok("ssh_session_encrypt", {{"plaintext", plain}}).get<std::string>(); }

Json session_form(std::uint16_t port, Json proxy, const std::string& ip = "127.0.0.1") {
  return Json{{"sessionName", "it"},
              {"groupName", "integration"},
              {"proxyType", std::move(proxy)},
              {"ip", ip},
              {"port", port},
              {"username", "nvtest"},
              {"pwd", encrypt(TestUser::get()->password)},
              {"x11", false},
              {"agentForward", false},
              {"monitorEnabled", false},
              {"initShellEnabled", false},
              {"authType", 0},
              {"type", 0}};
}

std::string save(const Json& form) { return ok("ssh_session_add", {{"sshSessionDto", form}}).get<std::string>(); }

// The stored route in the connect form, as the UI builds it: every jump host asked for with
// ssh_session_get_ssh_connect_params and spread into the route object beside its id.
Json request_route(const Json& stored, const std::string& channel) {
  if (stored["type"] != "jumpHost") return stored;
  const std::string hop = stored["jumpHostId"].get<std::string>();
  const Json params = ok("ssh_session_get_ssh_connect_params", {{"sessionId", hop}});
  Json route = stored;
  route["channelId"] = channel;
  route["sessionId"] = hop;
  route["ip"] = params["ip"];
  route["port"] = params["port"];
  route["proxyType"] = request_route(params["proxyType"], channel);
  return route;
}

// Connects to the stored session as a terminal would and runs `whoami`.
std::string login(const std::string& session_id) {
  const std::string channel = utils::new_uuid_v4();
  const Json params = ok("ssh_session_get_ssh_connect_params", {{"sessionId", session_id}});
  const Json request = {{"channelId", channel},
                        {"ttySize", {{"cols", 80}, {"rows", 24}, {"width", 0}, {"height", 0}}},
                        {"sessionId", session_id},
                        {"proxyType", request_route(params["proxyType"], channel)}};
  auto dto = utils::json::from_value<module::InitSshConnectDto>(request);
  if (!dto) return "request: " + dto.error();
  service::SshSessionRecordSource source(service::db::Handle::published());
  auto param = service::ssh::build_connect_params(source, *dto);
  if (!param) return param.error().message;
  auto connection = core::ssh::connect_ssh(*param, false);
  if (!connection) return connection.error().message;
  auto out = core::ssh::exec_on(**connection, "whoami", core::ssh::Clock::now() + 10s);
  if (!out) return out.error().message;
  return out->value_or("");
}

std::string stored_proxy_pwd(const std::string& session_id) {
  auto lease = service::get_db().acquire();
  if (!lease) return "";
  auto statement = lease->connection().prepare(R"(SELECT "proxy_pwd" FROM "ssh_session" WHERE "session_id" = ?)");
  if (!statement || !statement->bind_text(1, session_id) || !statement->step().value_or(false)) return "";
  return statement->column_text(0);
}

TEST(StoredLogin, Direct) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(sshd);
  EXPECT_EQ(login(save(session_form(sshd.port(), {{"type", "direct"}}))), "nvtest\n");
}

TEST(StoredLogin, ThroughDanteWithUserAuthentication) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  auto& dante = shared_peer("dante", "dante.sh");
  REQUIRE_PEER(sshd);
  REQUIRE_PEER(dante);
  const std::string id = save(session_form(
      sshd.port(), {{"type", "socket"}, {"host", "127.0.0.1"}, {"port", dante.port()},
                    {"auth", {{"username", "nvtest"}, {"password", TestUser::get()->password}}}}));
  // The proxy password is at rest as a token; the login proves it is decrypted on the way.
  const std::string stored = stored_proxy_pwd(id);
  EXPECT_FALSE(stored.empty());
  EXPECT_NE(stored, TestUser::get()->password);
  EXPECT_EQ(login(id), "nvtest\n");
}

TEST(StoredLogin, ThroughTinyproxyBasicAuth) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(sshd);
  auto& proxy = shared_peer("tinyproxy-auth", "tinyproxy.sh", {std::to_string(sshd.port()), "puser", "ppass"});
  ASSERT_PEER(proxy);
  const std::string id = save(session_form(
      sshd.port(), {{"type", "http"}, {"host", "127.0.0.1"}, {"port", proxy.port()},
                    {"auth", {{"username", "puser"}, {"password", "ppass"}}}}));
  EXPECT_NE(stored_proxy_pwd(id), "ppass");
  EXPECT_EQ(login(id), "nvtest\n");
}

TEST(StoredLogin, ThroughAJumpHost) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  auto& jump = shared_peer("jump", "sshd.sh", {"--listen", "127.0.0.2"});
  REQUIRE_PEER(sshd);
  ASSERT_PEER(jump);
  const std::string hop = save(session_form(jump.port(), {{"type", "direct"}}, "127.0.0.2"));
  const std::string target = save(session_form(sshd.port(), {{"type", "jumpHost"}, {"jumpHostId", hop}}));
  EXPECT_EQ(login(target), "nvtest\n");
}

TEST(StoredLogin, WithALoginCredential) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(sshd);
  const std::string credential =
      ok("login_credentials_add", {{"loginCredentialsDto",
                                    {{"name", "shared"}, {"username", "nvtest"}, {"authType", 0},
                                     {"pwd", encrypt(TestUser::get()->password)}}}})
          .get<std::string>();
  Json form = session_form(sshd.port(), {{"type", "direct"}});
  form.erase("username");
  form.erase("pwd");
  form["authType"] = 3;
  form["loginCredentialsId"] = credential;
  EXPECT_EQ(login(save(form)), "nvtest\n");
}

TEST(StoredLogin, AWrongStoredPasswordThenAChangedOne) {
  auto& sshd = shared_peer("sshd", "sshd.sh");
  REQUIRE_PEER(sshd);
  Json form = session_form(sshd.port(), {{"type", "direct"}});
  form["pwd"] = encrypt("not-the-password");
  const std::string id = save(form);
  EXPECT_EQ(login(id), "验证失败：用户名或密码错误");
  EXPECT_TRUE(ok("ssh_change_pwd", {{"sessionId", id}, {"pwd", TestUser::get()->password}}).is_null());
  EXPECT_EQ(login(id), "nvtest\n");
}

}  // namespace
