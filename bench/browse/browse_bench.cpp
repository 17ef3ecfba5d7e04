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

#include <algorithm>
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

#include "plugin/dispatcher.hpp"
#include "plugin/sftp/sftp_plugin.hpp"
#include "service/db/database.hpp"
#include "service/sftp/sftp_service.hpp"
#include "../support.hpp"
#include "utils/app_handle.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

using bench::Failure;

using bench::run;
using bench::seconds_of;

// One call as the panel makes it; a rejection is a failure.
Json call(plugin::Dispatcher& dispatcher, const std::string& name, const Json& args) {
  return bench::call(dispatcher, name, args, std::chrono::seconds(120));
}

}  // namespace

int main() {
  utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());
  const auto made = bench::temp_dir("norvik-bench-browse-");
  if (!made) return 2;
  const fs::path work = *made;
  const std::string peer = (work / "sshd").string();
  const fs::path remote = work / "remote";
  const fs::path control = work / "cm";
  struct Cleanup {
    std::string peer;
    fs::path work, control;
    ~Cleanup() {
      run(fmt::format("ssh -o ControlPath='{}' -O exit x 2>/dev/null", control.string()));
      bench::stop_sshd(peer);
      std::error_code ec;
      fs::remove_all(work, ec);
    }
  } cleanup{peer, work, control};
  try {
    bench::use_home(work / "home");
    const auto user = bench::make_test_user();
    const fs::path key = user.key();
    const auto port = bench::start_sshd(peer);
    bench::let_test_user_through(work);

    // 10,000 files, 1,000 of them "*.log", owned by the test user.
    fs::create_directories(remote);
    for (int i = 0; i < 10000; ++i) std::ofstream(remote / fmt::format("f{:05}.{}", i, i % 10 == 0 ? "log" : "dat")) << i;
    if (!run(fmt::format("chown -R nvtest '{}'", remote.string()))) throw Failure("chown failed");

    // The application's database, migrated, for the favourites the listing marks.
    bench::publish_database(work / "local.db");

    auto sessions = std::make_shared<bench::PasswordSessions>(user.password());
    sessions->add("bench", "127.0.0.1", port);
    plugin::Dispatcher dispatcher;
    plugin::sftp_plugin::register_commands(
        dispatcher, std::make_shared<service::SftpService>(service::db::Handle::published(),
                                                           std::make_shared<tty::sftp_manager::SftpManager>(), sessions));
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
