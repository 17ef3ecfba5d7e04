// The file manager's listing and search, called through the dispatcher as the panel calls them,
// against OpenSSH on the same open connection: `sftp -b` running `ls -l` and `ssh … find … -ls`,
// both over one master connection, so neither side pays for a login inside the timed span.
//
//   browse_list_10k    sftp_get_file_infos (cache refreshed, so the server is read) of 10,000 files
//   browse_search_1k   sftp_find_file_list "*.log" over the same directory (1,000 hits)
//
// Seven alternating rounds each (NORVIK_BENCH_ROUNDS), the medians and the spread printed. Every
// result is checked outside the timing (10,000 rows; 1,000 hits with attributes); a failed check
// ends the run with no figure. Run from the repository root as root (bench/run browse).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "migration/runner.hpp"
#include "plugin/dispatcher.hpp"
#include "plugin/sftp/sftp_plugin.hpp"
#include "service/db/database.hpp"
#include "service/sftp/sftp_service.hpp"
#include "service/session/ssh_record_source.hpp"
#include "../rounds.hpp"
#include "build_settings.hpp"
#include "utils/aes_utils.hpp"
#include "utils/app_handle.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The one saved session of the run, logging in with the test user's password (the open is not timed).
class OneSession final : public service::ssh::SshRecordSource {
 public:
  OneSession(std::uint16_t port, const std::string& password) {
    params_.ip = "127.0.0.1";
    params_.port = port;
    params_.username = "nvtest";
    params_.pwd = utils::aes_encrypt(build_settings::kSessionSecretKey, password);
  }
  utils::Result<std::optional<service::ssh::StoredSshConnectParams>> get_ssh_connect_params(const std::string&) override {
    return std::optional(params_);
  }
  utils::Result<std::optional<service::ssh::StoredLoginCredential>> find_login_credential(const std::string&) override {
    return std::nullopt;
  }

 private:
  service::ssh::StoredSshConnectParams params_;
};

// One call as the shell makes it, waited for; a rejection is a failure.
Json call(plugin::Dispatcher& dispatcher, const std::string& name, const Json& args) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::pair<bool, Json>> answer;
  plugin::Invocation invocation{name, plugin::JsonText{args.dump()},
                                plugin::Responder(name, [&](plugin::Responder::Outcome outcome, Json value) {
                                  std::lock_guard lock(mutex);
                                  answer.emplace(outcome == plugin::Responder::Outcome::resolved, std::move(value));
                                  done.notify_all();
                                })};
  if (!dispatcher.invoke(invocation)) throw Failure(name + " is not a command");
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, std::chrono::seconds(120), [&] { return answer.has_value(); })) throw Failure(name + " gave no answer");
  if (!answer->first) throw Failure(name + ": " + answer->second.dump());
  return std::move(answer->second);
}

double seconds_of(const std::function<void()>& work) {
  const auto t0 = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());
  std::string tmpl = (fs::temp_directory_path() / "norvik-bench-browse-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 2;
  const fs::path work = tmpl;
  const std::string peer = (work / "sshd").string();
  const fs::path remote = work / "remote";
  const fs::path control = work / "cm";
  struct Cleanup {
    std::string peer;
    fs::path work, control;
    ~Cleanup() {
      run(fmt::format("ssh -o ControlPath='{}' -O exit x 2>/dev/null", control.string()));
      run("tests/peers/sshd.sh stop '" + peer + "' 2>/dev/null");
      std::error_code ec;
      fs::remove_all(work, ec);
    }
  } cleanup{peer, work, control};
  try {
    fs::create_directories(work / "home/.local/share");
    ::setenv("HOME", (work / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "home/.local/share").c_str(), 1);
    auto user_dir = run("tests/peers/test_user.sh");
    if (!user_dir) throw Failure("the test user could not be made (needs root; run from the repository root)");
    const fs::path key = fs::path(*user_dir) / "id_ed25519";
    auto port_text = run("tests/peers/sshd.sh start '" + peer + "'");
    if (!port_text) throw Failure("sshd did not start");
    const auto port = static_cast<std::uint16_t>(std::stoi(*port_text));
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    // 10,000 files, 1,000 of them "*.log", owned by the test user.
    fs::create_directories(remote);
    for (int i = 0; i < 10000; ++i) std::ofstream(remote / fmt::format("f{:05}.{}", i, i % 10 == 0 ? "log" : "dat")) << i;
    if (!run(fmt::format("chown -R nvtest '{}'", remote.string()))) throw Failure("chown failed");

    // The application's database, migrated, for the favourites the listing marks.
    auto connection = utils::sqlite::Connection::open((work / "local.db").string());
    if (!connection) throw Failure(connection.error().message);
    if (auto done = migration::apply_pending_migrations(*connection); !done) throw Failure(done.error().message);
    if (auto set = service::set_db(std::make_unique<utils::sqlite::Database>(std::move(*connection))); !set)
      throw Failure(set.error().message);

    plugin::Dispatcher dispatcher;
    plugin::sftp_plugin::register_commands(
        dispatcher, std::make_shared<service::SftpService>(
                        service::db::Handle::published(), std::make_shared<tty::sftp_manager::SftpManager>(),
                        std::make_shared<OneSession>(port, read_text(fs::path(*user_dir) / "password"))));
    const std::string channel = "0b0b0b0b-0000-4000-8000-000000000001";
    call(dispatcher, "sftp_open_sftp",
         Json{{"initDto", {{"channelId", channel}, {"ttySize", {{"cols", 80}, {"rows", 24}, {"width", 0}, {"height", 0}}},
                           {"sessionId", "bench"}, {"proxyType", {{"type", "direct"}}}}},
              {"channelId", channel}});

    // OpenSSH's master connection, opened once.
    const std::string opts = fmt::format(
        "-i '{}' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR "
        "-o ControlMaster=auto -o ControlPath='{}' -o ControlPersist=60",
        key.string(), control.string());
    if (!run(fmt::format("ssh {} -p {} nvtest@127.0.0.1 true", opts, port))) throw Failure("ssh master failed");
    const fs::path batch = work / "ls.batch";
    std::ofstream(batch) << "ls -l " << remote.string() << "\n";

    bench::Samples list, find;
    for (int round = 0, rounds = bench::rounds(7); round < rounds; ++round) {
      Json rows;
      list.norvik.push_back(1000 * seconds_of([&] {
        rows = call(dispatcher, "sftp_get_file_infos",
                    Json{{"channelId", channel}, {"path", remote.string()}, {"sessionId", "bench"},
                         {"showHiddenFile", true}, {"showOnlyDirs", false}, {"refreshCache", true}});
      }));
      if (rows.size() != 10000) throw Failure(fmt::format("the listing gave {} rows", rows.size()));
      std::optional<std::string> listed;
      list.reference.push_back(1000 * seconds_of([&] {
        listed = run(fmt::format("sftp -q {} -P {} -b '{}' nvtest@127.0.0.1", opts, port, batch.string()));
      }));
      if (!listed || std::count(listed->begin(), listed->end(), '\n') < 10000) throw Failure("sftp ls failed");

      Json hits;
      find.norvik.push_back(1000 * seconds_of([&] {
        hits = call(dispatcher, "sftp_find_file_list",
                    Json{{"channelId", channel}, {"dir", remote.string()}, {"name", "*.log"}, {"sessionId", "bench"},
                         {"isIgnoreCase", false}});
      }));
      if (hits.size() != 1000 || hits[0]["size"].is_null()) throw Failure(fmt::format("the search gave {} hits", hits.size()));
      std::optional<std::string> found;
      find.reference.push_back(1000 * seconds_of([&] {
        found = run(fmt::format("ssh {} -p {} nvtest@127.0.0.1 \"find '{}' -maxdepth 1 -name '*.log' -ls\"", opts, port,
                                remote.string()));
      }));
      if (!found || std::count(found->begin(), found->end(), '\n') != 999) throw Failure("ssh find failed");
    }
    bench::print("browse_list_10k", "ms", list, bench::Better::lower, 1);
    bench::print("browse_search_1k", "ms", find, bench::Better::lower, 1);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "browse: %s\n", e.what());
    return 1;
  }
}
