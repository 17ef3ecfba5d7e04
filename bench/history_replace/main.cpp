// history_replace: replacing one session's 100,000 history lines by 100,000 others, as the import
// of the remote history file does on every SSH open, against one sqlite3 CLI process doing the
// same replacement with a streamed CSV import.
//
// Each side works on its own copy of one database file holding the old lines: norvik through
// replace_history_cmds on a database opened as the application opens it; the reference as
// `sqlite3 <copy>` with BEGIN, the same DELETE, .import --csv into a temporary table, one
// INSERT … SELECT and COMMIT, timed as the whole process (same journal and synchronous settings:
// SQLite's defaults on both sides). Afterwards both copies must hold exactly the new lines at
// positions 1…n, or the run fails and prints no figure. Five alternating runs, medians:
//   history_replace_100k: norvik=<ms>ms reference=<ms>ms ratio=<reference/norvik>
//
// Usage: bench_history_replace [--rows N]   (100000 by default)
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "migration/runner.hpp"
#include "service/history/history_cmd_service.hpp"
#include "service/db/database.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSession = "bench-session";

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::vector<std::string> make_lines(std::size_t count, unsigned seed) {
  static const char* const words[] = {"git status", "git log --oneline", "docker ps -a", "ls -la", "cd /var/log",
                                      "kubectl get pods -n", "tail -f app.log", "vim notes.txt"};
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    lines.push_back(fmt::format("{} {}", words[random() % std::size(words)], random() % 5000));
  return lines;
}

fs::path private_dir() {
  std::string pattern = (fs::temp_directory_path() / "norvik-bench-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  return pattern;
}

// A migrated local.db holding the old lines of the session.
void make_template(const fs::path& dir, const std::vector<std::string>& old_lines) {
  auto db = service::open_database(dir);
  check(db.has_value(), db ? "" : db.error().message);
  {
    auto lease = (*db)->acquire();
    check(lease.has_value(), "acquire");
    auto migrated = migration::apply_pending_migrations(lease->connection());
    check(migrated.has_value(), migrated ? "" : migrated.error().message);
  }
  std::vector<module::AddHistoryCmdDTO> records;
  for (const auto& line : old_lines) records.push_back({line, "0", kSession});
  utils::sqlite::Database* raw = db->get();
  const service::db::Handle handle(*raw);
  service::HistoryCmdService service(handle);
  auto done = service.replace_history_cmds(kSession, records);
  check(done.has_value(), done ? "" : done.error().message);
}

std::string csv_field(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

double run_norvik(const fs::path& dir, const std::vector<module::AddHistoryCmdDTO>& records) {
  auto db = service::open_database(dir);
  check(db.has_value(), db ? "" : db.error().message);
  utils::sqlite::Database* raw = db->get();
  const service::db::Handle handle(*raw);
  service::HistoryCmdService service(handle);
  const auto start = Clock::now();
  auto done = service.replace_history_cmds(kSession, records);
  const double ms = elapsed_ms(start);
  check(done.has_value(), done ? "" : done.error().message);
  return ms;
}

double run_reference(const fs::path& dir, const fs::path& csv, const fs::path& script) {
  const std::string command = fmt::format("sqlite3 '{}' < '{}'", (dir / "local.db").string(), script.string());
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double ms = elapsed_ms(start);
  check(status == 0, "sqlite3 failed: " + command);
  (void)csv;
  return ms;
}

// Both copies must end with exactly the new lines at positions 1…n.
void verify(const fs::path& dir, const std::vector<std::string>& lines) {
  auto db = service::open_database(dir);
  check(db.has_value(), "reopen");
  auto lease = (*db)->acquire();
  check(lease.has_value(), "acquire");
  auto statement = lease->connection().prepare(
      R"(SELECT "cmd", "type", "index" FROM "history_cmd" WHERE "session_id" = ? ORDER BY "index")");
  check(statement.has_value(), "prepare");
  check(statement->bind_text(1, kSession).has_value(), "bind");
  std::size_t i = 0;
  for (;;) {
    auto more = statement->step();
    check(more.has_value(), "step");
    if (!*more) break;
    check(i < lines.size() && statement->column_text(0) == lines[i] && statement->column_text(1) == "0" &&
              statement->column_int64(2) == static_cast<std::int64_t>(i + 1),
          fmt::format("{}: row {} differs", dir.string(), i + 1));
    ++i;
  }
  check(i == lines.size(), fmt::format("{}: {} rows, {} expected", dir.string(), i, lines.size()));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rows = 100000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::stoul(argv[i + 1]);
  try {
    const fs::path root = private_dir();
    const auto old_lines = make_lines(rows, 1);
    const auto new_lines = make_lines(rows, 2);
    std::vector<module::AddHistoryCmdDTO> records;
    for (const auto& line : new_lines) records.push_back({line, "0", kSession});

    const fs::path base = root / "template";
    fs::create_directories(base);
    make_template(base, old_lines);

    const fs::path csv = root / "lines.csv";
    {
      std::ofstream out(csv);
      for (std::size_t i = 0; i < new_lines.size(); ++i)
        out << csv_field(new_lines[i]) << ",0," << kSession << "," << (i + 1) << "\n";
    }
    const fs::path script = root / "replace.sql";
    {
      std::ofstream out(script);
      out << "BEGIN;\n"
          << "DELETE FROM \"history_cmd\" WHERE \"session_id\" = '" << kSession << "';\n"
          << "CREATE TEMP TABLE incoming (cmd TEXT, type TEXT, session_id TEXT, idx INTEGER);\n"
          << ".import --csv '" << csv.string() << "' incoming\n"
          << "INSERT INTO \"history_cmd\" (\"cmd\", \"type\", \"session_id\", \"index\") "
             "SELECT cmd, type, session_id, idx FROM incoming;\n"
          << "COMMIT;\n";
    }

    std::vector<double> ours, theirs;
    for (int run = 0; run < 5; ++run) {
      const fs::path a = root / fmt::format("norvik-{}", run);
      const fs::path b = root / fmt::format("reference-{}", run);
      fs::create_directories(a);
      fs::create_directories(b);
      fs::copy_file(base / "local.db", a / "local.db");
      fs::copy_file(base / "local.db", b / "local.db");
      if (run % 2 == 0) {
        ours.push_back(run_norvik(a, records));
        theirs.push_back(run_reference(b, csv, script));
      } else {
        theirs.push_back(run_reference(b, csv, script));
        ours.push_back(run_norvik(a, records));
      }
      verify(a, new_lines);
      verify(b, new_lines);
      fs::remove_all(a);
      fs::remove_all(b);
    }
    fs::remove_all(root);
    const double n = median(ours), r = median(theirs);
    std::printf("history_replace_%zuk: norvik=%.1fms reference=%.1fms ratio=%.2f\n", rows / 1000, n, r, r / n);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history_replace: %s\n", e.what());
    return 1;
  }
}
