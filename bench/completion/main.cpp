// completion: one keystroke's suggestions, shortcut_cmd_find_ through the dispatcher with the
// history, shortcut and dictionary sources and no channel (from invoke to reply), against
// `fzf --filter <text>` over the same history lines read from a file (from spawn to exit, output
// discarded).
//
// The data come from a fixed seed: 100,000 history lines of one session (git, docker, ls, cd and
// kubectl with varied arguments, about a third of them repeats), 1,000 shortcuts and 10,000
// dictionary rows. Both sides get the same 1,000 typed texts, each a 1–10 character prefix of a
// random history line, in alternating blocks of 100 (each side's percentiles of a block are one
// round's sample), after 50 warm-up calls. Every call must answer a list, and every fzf run must
// exit 0 or 1, or the run fails and prints no figure.
//   completion_p50: norvik=<ms>ms reference=<ms>ms ratio=<reference/norvik> (spread ...)
//   completion_p99: norvik=<ms>ms reference=<ms>ms ratio=<reference/norvik> (spread ...)
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../rounds.hpp"
#include "migration/runner.hpp"
#include "plugin/history/shortcut_cmd_plugin.hpp"
#include "service/db/database.hpp"
#include "service/db/handle.hpp"
#include "tests/unit/dispatch/calls.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr const char* kSession = "bench-session";

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::vector<std::string> make_history(std::mt19937& random, std::size_t count) {
  static const char* const heads[] = {"git status", "git log --oneline -n", "git checkout feature/", "docker ps -a",
                                      "docker logs -f app", "ls -la /var/", "cd /srv/app/", "kubectl get pods -n ns",
                                      "kubectl describe pod web-"};
  std::vector<std::string> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && random() % 3 == 0) {
      lines.push_back(lines[random() % lines.size()]);  // a repeat
      continue;
    }
    lines.push_back(fmt::format("{}{}", heads[random() % std::size(heads)], random() % 100000));
  }
  return lines;
}

void exec_sql(utils::sqlite::Connection& connection, const std::string& sql) {
  auto done = connection.exec(sql);
  check(done.has_value(), done ? "" : done.error().message);
}

double run_fzf(const std::string& file, const std::string& text) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "fzf", flag = "--filter";
  std::string query = text;
  char* argv[] = {program.data(), flag.data(), query.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "fzf", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  check(spawned == 0, "fzf could not be started");
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = elapsed_ms(start);
  // 0: matches, 1: no match; anything else is a failure.
  check(WIFEXITED(status) && WEXITSTATUS(status) <= 1, "fzf failed");
  return ms;
}

}  // namespace

int main() {
  try {
    std::string pattern = (fs::temp_directory_path() / "norvik-bench-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    const fs::path root = pattern;

    std::mt19937 random(20261216);
    const auto history = make_history(random, 100000);
    const std::string lines_file = (root / "history.txt").string();
    {
      std::ofstream out(lines_file);
      for (const auto& line : history) out << line << "\n";
    }

    auto db = service::open_database(root);
    check(db.has_value(), db ? "" : db.error().message);
    utils::sqlite::Database* raw = db->get();
    {
      auto lease = raw->acquire();
      check(lease.has_value(), "acquire");
      auto migrated = migration::apply_pending_migrations(lease->connection());
      check(migrated.has_value(), migrated ? "" : migrated.error().message);
    }
    const service::db::Handle access(*raw);
    std::vector<module::AddHistoryCmdDTO> records;
    for (const auto& line : history) records.push_back({line, "1", kSession});
    check(service::HistoryCmdService(access).replace_history_cmds(kSession, records).has_value(), "history");
    {
      auto lease = raw->acquire();
      check(lease.has_value(), "acquire");
      auto& c = lease->connection();
      exec_sql(c, "BEGIN");
      for (int i = 0; i < 1000; ++i)
        exec_sql(c, fmt::format(R"(INSERT INTO shortcut_cmd (id, name, cmd, created_at) VALUES ('s{0}', 'deploy {0} {1}', 'make deploy-{0}', '2024-01-01T00:00:00Z'))",
                                i, i % 2 ? "git" : "docker"));
      for (int i = 0; i < 10000; ++i) {
        const bool top = i < 2000;
        exec_sql(c, fmt::format(R"(INSERT INTO cmd (id, p_cmd, "desc", cmd, options) VALUES ('c{0}', {1}, 'd', '{2}{0}', '[{{"names":["-v","--verbose"]}}]'))",
                                i, top ? "NULL" : fmt::format("'tool{}'", i % 2000), top ? "tool" : "sub"));
      }
      exec_sql(c, "COMMIT");
    }

    plugin::Dispatcher dispatcher;
    plugin::shortcut_cmd_plugin::register_commands(dispatcher, std::make_shared<service::ShortcutCmdService>(access),
                                                   std::make_shared<service::SearchService>(access, nullptr));
    auto ask = [&](const std::string& text) {
      const Json args = {{"cmd1", text}, {"channelId", nullptr}, {"curDir", nullptr}, {"sessionId", kSession},
                         {"commandPrompt", {{"dirPrompt", false}}}};
      const std::string payload = args.dump();
      const auto start = Clock::now();
      auto answer = norvik_test::call(dispatcher, "shortcut_cmd_find_", payload, std::chrono::seconds(30));
      const double ms = elapsed_ms(start);
      check(answer && answer->resolved() && answer->value.is_array(), "shortcut_cmd_find_ did not answer a list");
      return ms;
    };

    std::vector<std::string> queries;
    for (int i = 0; i < 1000; ++i) {
      const std::string& line = history[random() % history.size()];
      queries.push_back(line.substr(0, 1 + random() % std::min<std::size_t>(10, line.size())));
    }
    for (int i = 0; i < 50; ++i) ask(queries[static_cast<std::size_t>(i)]);

    bench::Samples p50, p99;
    for (std::size_t block = 0; block < queries.size(); block += 100) {
      std::vector<double> ours, theirs;
      for (std::size_t i = block; i < block + 100; ++i) ours.push_back(ask(queries[i]));
      for (std::size_t i = block; i < block + 100; ++i) theirs.push_back(run_fzf(lines_file, queries[i]));
      p50.norvik.push_back(bench::percentile(ours, 0.5));
      p50.reference.push_back(bench::percentile(theirs, 0.5));
      p99.norvik.push_back(bench::percentile(ours, 0.99));
      p99.reference.push_back(bench::percentile(theirs, 0.99));
    }
    db->reset();
    fs::remove_all(root);
    bench::print("completion_p50", "ms", p50, bench::Better::lower);
    bench::print("completion_p99", "ms", p99, bench::Better::lower);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "completion: %s\n", e.what());
    return 1;
  }
}
