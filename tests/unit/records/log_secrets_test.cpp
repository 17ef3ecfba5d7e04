// The daily log file, written by the real start-up's logger, never holds a secret the record
// commands handled, whether the command succeeded or failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "build_settings.hpp"
#include "main/entry/services.hpp"
#include "main/startup/startup.hpp"
#include "plugin/session/docker_session_plugin.hpp"
#include "plugin/env/env_var_plugin.hpp"
#include "plugin/session/local_session_plugin.hpp"
#include "plugin/session/rdp_session_plugin.hpp"
#include "plugin/session/telnet_session_plugin.hpp"
#include "service/config/config_service.hpp"
#include "service/db/database.hpp"
#include "unit/dispatch/calls.hpp"
#include "unit/home/fresh_process.hpp"
#include "unit/home/scratch.hpp"
#include "utils/aes_utils.hpp"
#include "utils/app_handle.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kProxySecret = "Telnet-Proxy-Secret-4711";
constexpr const char* kRdpSecret = "Rdp-Desktop-Secret-0815";

Json call(plugin::Dispatcher& dispatcher, const std::string& name, const Json& arguments, bool expect_ok) {
  auto answer = norvik_test::call(dispatcher, name, arguments.dump());
  EXPECT_TRUE(answer) << name;
  if (!answer) return {};
  EXPECT_EQ(answer->resolved(), expect_ok) << name << ": " << answer->value.dump();
  return answer->value;
}

TEST(RecordSecrets, NeverReachTheDailyLog) {
  if (!fresh_process::in_child()) {
    scratch::TempDir home;
    auto child = fresh_process::run_current_test(
        {{"HOME", home.path().string()},
         {"XDG_DATA_HOME", (home / "data").string()},
         {"TMPDIR", home.path().string()},
         {"NORVIK_RDP_CLIENT", NORVIK_SOURCE_DIR "/tests/fixtures/records/fake_rdp_client"},
         {"FAKE_RDP_OUT", (home / "client").string()}});
    ASSERT_TRUE(child.passed()) << child.output;
    std::string logged;
    for (const auto& entry : fs::recursive_directory_iterator(home / "data")) {
      if (entry.path().parent_path().filename() != "logs" || !entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      logged.append(std::istreambuf_iterator<char>(in), {});
    }
    // The failures below did reach the file, so it is the right file to search.
    EXPECT_THAT(logged, HasSubstr("telnet session[nobody]不存在"));
    EXPECT_THAT(logged, HasSubstr("Failed to start mstsc: "));
    EXPECT_THAT(logged, Not(HasSubstr(kProxySecret)));
    EXPECT_THAT(logged, Not(HasSubstr(kRdpSecret)));
    return;
  }

  const entry::Services services;
  auto started = startup::setup_app(std::make_shared<utils::HeadlessAppHandle>(),
                                    {[&] { return services.config->load_default_config(); }, {}, {}, {}});
  ASSERT_TRUE(started) << started.error().message;
  plugin::Dispatcher dispatcher;
  plugin::telnet_session_plugin::register_commands(dispatcher, services.telnet_sessions);
  plugin::docker_session_plugin::register_commands(dispatcher, services.docker_sessions);
  plugin::rdp_session_plugin::register_commands(dispatcher, services.rdp_sessions);
  plugin::local_session_plugin::register_commands(dispatcher, services.local_shells);
  plugin::env_var_plugin::register_commands(dispatcher, services.env_vars);

  const Json proxy = {{"type", "http"}, {"host", "p"}, {"port", 3128}, {"auth", {{"username", "u"}, {"password", kProxySecret}}}};
  Json telnet = {{"sessionName", "t"}, {"groupName", "g"}, {"host", "h"}, {"port", 23}, {"type", 4}, {"proxyType", proxy}};
  call(dispatcher, "telnet_session_add", {{"dto", telnet}}, true);
  call(dispatcher, "telnet_session_upd", {{"sessionId", "nobody"}, {"dto", telnet}}, false);
  Json docker = {{"sessionName", "d"}, {"groupName", "g"}, {"proxyType", proxy}, {"ip", "h"}, {"port", 2375}, {"type", 5}};
  call(dispatcher, "docker_session_add", {{"dto", docker}}, true);

  const std::string token = utils::aes_encrypt(build_settings::kSessionSecretKey, kRdpSecret);
  Json rdp = {{"sessionName", "r"}, {"groupName", "g"}, {"type", 6}, {"host", "h"},
              {"port", 3389},      {"username", "me"},  {"password", token}};
  Json row_id = call(dispatcher, "rdp_session_add", {{"dto", rdp}}, true);
  ASSERT_TRUE(row_id.is_string());
  auto lease = service::get_db().acquire();
  ASSERT_TRUE(lease);
  auto statement = lease->connection().prepare("SELECT session_id FROM rdp_session");
  ASSERT_TRUE(statement && statement->step().value_or(false));
  const std::string session_id = statement->column_text(0);
  statement = utils::sqlite::Statement();
  lease->release();

  call(dispatcher, "rdp_session_upd", {{"sessionId", session_id}, {"dto", rdp}}, true);
  call(dispatcher, "rdp_session_run", {{"sessionId", session_id}}, true);
  const fs::path out = std::getenv("FAKE_RDP_OUT");
  // The fake client records its arguments, then waits for the release before it exits.
  const auto appears = [](const fs::path& file) {
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file);
  };
  ASSERT_TRUE(appears(out / "recorded"));
  std::ofstream(out / "release").put('\n');
  ASSERT_TRUE(appears(out / "exited"));

  ::setenv("NORVIK_RDP_CLIENT", "norvik-no-such-rdp-client", 1);
  call(dispatcher, "rdp_session_run", {{"sessionId", session_id}}, false);
  call(dispatcher, "telnet_session_find", {{"sessionId", "nobody"}}, false);
  startup::close_database_at_exit();
}

}  // namespace
