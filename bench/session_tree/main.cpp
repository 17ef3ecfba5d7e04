// session_tree: the session list and the session tree over 500 groups of 20 SSH sessions each, in a
// freshly migrated local.db opened as the application opens it, against one hand-written query
// each that returns the same rows through the raw SQLite C API.
//
// Both sides take their connection from the pool and prepare their statement inside the timed
// span. Every run compares what both sides gave (the listed sessions, and the tree's groups with
// their children in order); any difference fails the run, which then prints no figure. The sides
// alternate over nine rounds (NORVIK_BENCH_ROUNDS) and the medians are printed with the spread:
//   session_list: norvik=<ms>ms reference=<ms>ms ratio=<reference/norvik> (spread ...)
//   session_tree: norvik=<ms>ms reference=<ms>ms ratio=<reference/norvik> (spread ...)
// The command's list ends with the machine's built-in shells; they are part of its work and left
// out of the comparison, which covers the stored sessions.
//
// Usage: bench_session_tree [--groups N] [--sessions N]   (500 and 20 by default)
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support.hpp"
#include "migration/runner.hpp"
#include "service/db/database.hpp"
#include "service/session/session_service.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using service::SessionResult;
using service::SessionTreeNode;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

using bench::ms_since;

// Groups g0000… of the Session kind, each with its sessions and their SSH rows, written as another
// program would write them: in one transaction of plain INSERTs. Orders and times vary so the
// list's ordering has work to do; every time is distinct, so the order has no ties.
void fill(utils::sqlite::Database& db, int groups, int per_group) {
  const long total = static_cast<long>(groups) * per_group;
  auto lease = db.acquire();
  check(lease.has_value(), "acquire");
  sqlite3* handle = lease->connection().handle();
  const auto exec = [&](const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "sqlite error";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  };
  exec("BEGIN");
  for (int g = 0; g < groups; ++g) {
    exec(fmt::format(R"(INSERT INTO "group" ("id","name","type","created_at") VALUES ('g{:04}','group {}',1,'2025-01-01T00:00:00+00:00'))", g, g));
    for (int i = 0; i < per_group; ++i) {
      const int n = g * per_group + i;
      const std::string order = n % 3 == 0 ? "NULL" : std::to_string(n % 50);
      const long t = (static_cast<long>(n) * 7919) % total;  // 7919 is prime: a shuffle of 0…total-1
      exec(fmt::format(
          R"(INSERT INTO "session" ("id","group_id","session_name","type","order","temp","created_at","icon") )"
          R"(VALUES ('s{:06}','g{:04}','server {}',0,{},NULL,'2025-01-{:02}T{:02}:{:02}:{:02}+00:00','linux'))",
          n, g, n, order, 1 + t / 86400, t / 3600 % 24, t / 60 % 60, t % 60));
      exec(fmt::format(
          R"(INSERT INTO "ssh_session" ("id","session_id","proxy_type","tty_type","ip","port","auth_type","x11","agent_forward","created_at") )"
          R"(VALUES ('r{:06}','s{:06}',0,'1','10.{}.{}.{}',{},0,0,0,'2025-01-01T00:00:00+00:00'))",
          n, n, n / 65536 % 256, n / 256 % 256, n % 256, 22 + n % 3));
    }
  }
  exec("COMMIT");
}

std::string text_column(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}
std::optional<std::string> optional_text(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return text_column(stmt, column);
}

// ---- the list ----

// The stored sessions as the list shows them, ordered by `order` (unset first), newest first
// among equals; times here are all in one text form, so text order is time order.
constexpr const char* kListQuery =
    R"(SELECT s."id", s."session_name", s."icon", s."type", ssh."ip", ssh."port", g."name" FROM "session" s )"
    R"(LEFT JOIN "ssh_session" ssh ON ssh."session_id" = s."id" LEFT JOIN "group" g ON g."id" = s."group_id" )"
    R"(WHERE s."temp" IS NULL OR s."temp" <> 1 ORDER BY s."order" ASC, s."created_at" DESC)";

double reference_list(utils::sqlite::Database& db, std::vector<SessionResult>& out) {
  const auto start = Clock::now();
  auto lease = db.acquire();
  check(lease.has_value(), "acquire");
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(lease->connection().handle(), kListQuery, -1, &stmt, nullptr) == SQLITE_OK, "prepare list");
  out.clear();
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    SessionResult r;
    r.session_id = text_column(stmt, 0);
    r.session_name = text_column(stmt, 1);
    r.icon = optional_text(stmt, 2);
    r.session_type = static_cast<std::int16_t>(sqlite3_column_int(stmt, 3));
    r.session_ip = optional_text(stmt, 4);
    if (sqlite3_column_type(stmt, 5) != SQLITE_NULL) r.session_port = sqlite3_column_int(stmt, 5);
    if (r.session_ip && r.session_port) r.address = fmt::format("{}:{}", *r.session_ip, *r.session_port);
    r.group_name = optional_text(stmt, 6);
    out.push_back(std::move(r));
  }
  sqlite3_finalize(stmt);
  lease->release();
  return ms_since(start);
}

double norvik_list(utils::sqlite::Database& db, std::vector<SessionResult>& out) {
  const auto start = Clock::now();
  auto listed = service::list_sessions(db, service::FindSessionDto{});
  const double ms = ms_since(start);
  check(listed.has_value(), listed ? "" : "session_list: " + listed.error().message);
  out = std::move(*listed);
  // the built-in shells at the end are no stored rows
  std::erase_if(out, [](const SessionResult& r) { return r.built_in.value_or(false); });
  return ms;
}

// ---- the tree ----

constexpr const char* kTreeQuery =
    R"(SELECT g."id", g."name", s."id", s."session_name", s."type", ssh."ip", ssh."port" FROM "group" g )"
    R"(LEFT JOIN "session" s ON s."group_id" = g."id" LEFT JOIN "ssh_session" ssh ON ssh."session_id" = s."id" )"
    R"(WHERE g."type" = 1 ORDER BY g."rowid", s."rowid")";

double reference_tree(utils::sqlite::Database& db, std::vector<SessionTreeNode>& out) {
  const auto start = Clock::now();
  auto lease = db.acquire();
  check(lease.has_value(), "acquire");
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(lease->connection().handle(), kTreeQuery, -1, &stmt, nullptr) == SQLITE_OK, "prepare tree");
  out.clear();
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string group_id = text_column(stmt, 0);
    if (out.empty() || out.back().id != group_id) {
      SessionTreeNode group;
      group.id = std::move(group_id);
      group.name = text_column(stmt, 1);
      group.children.emplace();
      out.push_back(std::move(group));
    }
    if (sqlite3_column_type(stmt, 2) == SQLITE_NULL) continue;  // a group without sessions
    SessionTreeNode child;
    child.id = text_column(stmt, 2);
    child.name = text_column(stmt, 3);
    child.session_type = sqlite3_column_int(stmt, 4);
    child.address = fmt::format("{}:{}", text_column(stmt, 5), sqlite3_column_int(stmt, 6));
    out.back().children->push_back(std::move(child));
  }
  sqlite3_finalize(stmt);
  lease->release();
  return ms_since(start);
}

double norvik_tree(utils::sqlite::Database& db, std::vector<SessionTreeNode>& out) {
  const auto start = Clock::now();
  auto tree = service::list_session_tree(db, -1);
  const double ms = ms_since(start);
  check(tree.has_value(), tree ? "" : "session_tree: " + tree.error().message);
  out = std::move(*tree);
  return ms;
}

template <typename Rows>
void compare(const Rows& ours, const Rows& reference, std::size_t expected, const char* what) {
  check(reference.size() == expected, fmt::format("{}: the reference gave {} rows, {} expected", what, reference.size(), expected));
  check(ours.size() == reference.size(), fmt::format("{}: norvik gave {} rows, the reference {}", what, ours.size(), reference.size()));
  for (std::size_t i = 0; i < ours.size(); ++i)
    check(ours[i] == reference[i], fmt::format("{}: row {} differs", what, i));
}

}  // namespace

int main(int argc, char** argv) {
  int groups = 500, per_group = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--groups") == 0 && i + 1 < argc) {
      groups = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) {
      per_group = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--groups N] [--sessions N]\n", argv[0]);
      return 2;
    }
  }
  try {
    bench::ScratchDatabase scratch("norvik-bench-tree-");
    auto& db = scratch.database();
    fill(db, groups, per_group);
    const std::size_t sessions = static_cast<std::size_t>(groups) * static_cast<std::size_t>(per_group);
    bench::Samples list, tree;
    std::vector<SessionResult> listed_ours, listed_ref;
    std::vector<SessionTreeNode> tree_a, tree_b;
    for (int round = 0, rounds = bench::rounds(9); round < rounds; ++round) {
      list.norvik.push_back(norvik_list(db, listed_ours));
      list.reference.push_back(reference_list(db, listed_ref));
      tree.norvik.push_back(norvik_tree(db, tree_a));
      tree.reference.push_back(reference_tree(db, tree_b));
      compare(listed_ours, listed_ref, sessions, "session_list");
      compare(tree_a, tree_b, static_cast<std::size_t>(groups), "session_tree");
    }
    bench::print("session_list", "ms", list, bench::Better::lower, 1);
    bench::print("session_tree", "ms", tree, bench::Better::lower, 1);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "session_tree: %s\n", error.what());
    return 1;
  }
  return 0;
}
