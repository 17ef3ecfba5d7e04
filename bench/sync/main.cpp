// sync: one local-folder round trip of a large installation: export_sync_file on A (10,000
// sessions with their SSH rows and encrypted passwords, 50 groups, 1,000 forwards, 500
// credentials) plus import_sync_file into a fresh B, where every row is inserted in one
// transaction. No tool a user would pick makes this round trip, so the reference is the target of
// 2 s on this machine. Five runs, each into a fresh B; the median is printed, and a run whose B
// does not hold every row fails without a figure:
//   sync_local_roundtrip_10k: norvik=<ms>ms reference=2000ms ratio=<2000/norvik>
//
// With --webdav, the PUT of that snapshot's envelope to a WebDAV server through WebDavClient (a
// fresh connection, as every export makes), timed from the request's start to its reply, against
// curl's own total for the same PUT to the same server (so curl's process start is left out).
// 15 runs each, alternating (one PUT's time swings by a third on this machine, and 7 left the
// medians a few per cent apart from run to run); the medians are printed, and a PUT that failed
// fails the run:
//   sync_webdav_put_10k: norvik=<ms>ms reference=<ms>ms ratio=<curl/norvik>
//
// Usage: bench_sync [--sessions N] [--webdav ENDPOINT USER PASSWORD]
//   (10000 sessions by default; the endpoint's folder "Norvik" must exist; bench/sync/run starts
//   rclone for it)
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../rounds.hpp"
#include "build_settings.hpp"
#include "core/http/http_driver.hpp"
#include "entity/entity.hpp"
#include "migration/runner.hpp"
#include "service/config/default_config.hpp"
#include "service/config/config_service.hpp"
#include "service/db/database.hpp"
#include "service/cloud/sync_key.hpp"
#include "service/sync/webdav_client.hpp"
#include "service/sync/sync_data_service.hpp"
#include "utils/aes_utils.hpp"
#include "utils/time/datetime.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = entity::entities;
using Clock = std::chrono::steady_clock;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

fs::path private_dir() {
  std::string pattern = (fs::temp_directory_path() / "norvik-bench-sync-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  return pattern;
}

// One installation: its local.db, settings and synchronisation services.
struct Installation {
  explicit Installation(const fs::path& home) {
    fs::create_directories(home);
    auto opened = service::open_database(home);
    check(opened.has_value(), opened ? "" : opened.error().message);
    db = std::move(*opened);
    {
      auto lease = db->acquire();
      check(lease.has_value(), "acquire");
      auto migrated = migration::apply_pending_migrations(lease->connection());
      check(migrated.has_value(), migrated ? "" : migrated.error().message);
    }
    const service::db::Handle handle(*db);
    config = service::ConfigService::create(handle, std::string(service::config::default_config_text()),
                                            stamps.get_executor(), err, out);
    check(config->load_default_config().has_value(), "settings row");
    check(service::server_service::save_sync_key(handle, "bench key").has_value(), "sync key");
    sync = std::make_shared<service::SyncDataService>(
        handle, config, [handle] { return service::server_service::read_sync_key(handle); }, nullptr,
        utils::time::system_clock(), driver, service::server_service::CloudConfig{}, "");
  }

  core::http::HttpDriver driver{[](std::function<void()> work) { work(); }};
  boost::asio::io_context stamps;
  std::ostringstream err, out;
  std::unique_ptr<utils::sqlite::Database> db;
  std::shared_ptr<service::ConfigService> config;
  std::shared_ptr<service::SyncDataService> sync;
};

std::int64_t count(Installation& at, const char* table) {
  auto lease = at.db->acquire();
  check(lease.has_value(), "acquire");
  auto statement = lease->connection().prepare(fmt::format("SELECT count(*) FROM \"{}\"", table));
  check(statement.has_value(), "count");
  auto row = statement->step();
  check(row && *row, "count row");
  return sqlite3_column_int64(statement->handle(), 0);
}

template <class M>
void insert_all(utils::sqlite::Database& db, std::vector<M> records) {
  std::vector<entity::EditableForm<M>> forms;
  forms.reserve(records.size());
  for (auto& record : records) forms.push_back(entity::EditableForm<M>::from_record(std::move(record)));
  auto transaction = db.begin();
  check(transaction.has_value(), "begin");
  auto written = entity::insert_many<M>(*transaction, forms);
  check(written.has_value(), written ? "" : written.error().message);
  check(transaction->commit().has_value(), "commit");
}

void fill(Installation& a, int sessions) {
  const auto created = utils::DateTime::from_unix_seconds(1'700'000'000);
  std::vector<models::group::Model> groups;
  for (int g = 0; g < 50; ++g)
    groups.push_back({fmt::format("group-{}", g), fmt::format("组 {}", g), 1, created, created});
  insert_all(*a.db, std::move(groups));
  std::vector<models::session::Model> nodes;
  std::vector<models::ssh_session::Model> ssh;
  const std::string password = utils::aes_encrypt(build_settings::kSessionSecretKey, "secret password");
  for (int s = 0; s < sessions; ++s) {
    models::session::Model node;
    node.id = fmt::format("session-{}", s);
    node.group_id = fmt::format("group-{}", s % 50);
    node.session_name = fmt::format("server {}", s);
    node.type = 1;
    node.created_at = created;
    node.updated_at = created;
    nodes.push_back(std::move(node));
    models::ssh_session::Model row;
    row.id = fmt::format("ssh-{}", s);
    row.session_id = fmt::format("session-{}", s);
    row.ip = fmt::format("10.{}.{}.{}", s / 65536, s / 256 % 256, s % 256);
    row.port = 22;
    row.tty_type = "xterm-256color";
    row.username = "root";
    row.pwd = password;
    row.auth_type = 1;
    row.created_at = created;
    row.updated_at = created;
    ssh.push_back(std::move(row));
  }
  insert_all(*a.db, std::move(nodes));
  insert_all(*a.db, std::move(ssh));
  std::vector<models::port_forwarding::Model> forwards;
  for (int f = 0; f < 1000; ++f) {
    models::port_forwarding::Model forward;
    forward.id = fmt::format("forward-{}", f);
    forward.session_id = fmt::format("session-{}", f % sessions);
    forward.forward_type = 1;
    forward.port = static_cast<std::uint16_t>(10000 + f);
    forward.created_at = created;
    forwards.push_back(std::move(forward));
  }
  insert_all(*a.db, std::move(forwards));
  std::vector<models::login_credentials::Model> credentials;
  for (int c = 0; c < 500; ++c) {
    models::login_credentials::Model credential;
    credential.id = fmt::format("credential-{}", c);
    credential.name = fmt::format("login {}", c);
    credential.username = "admin";
    credential.pwd = password;
    credential.auth_type = 1;
    credential.created_at = created;
    credentials.push_back(std::move(credential));
  }
  insert_all(*a.db, std::move(credentials));
}

double median_of(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

struct WebDavTarget {
  std::string endpoint;
  std::string user;
  std::string password;
};

// The reply time of one PUT of `body` through the client, in ms. The body comes as the caller's
// copy, made before the clock starts and handed on whole, as the export hands over the envelope it
// has just built: copying several MiB is no part of the request.
double norvik_put(core::http::HttpDriver& driver, const WebDavTarget& target, const std::string& name,
                  std::string body) {
  const service::sync::WebDavClient client(driver, target.endpoint, target.user, target.password);
  std::promise<service::sync::WebDavResult<void>> reply;
  auto done = reply.get_future();
  const auto start = Clock::now();
  client.put("Norvik/" + name, std::move(body), "application/octet-stream",
             [&reply](service::sync::WebDavResult<void> put) { reply.set_value(std::move(put)); });
  auto put = done.get();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  check(put.has_value(), put ? "" : "WebDAV PUT: " + put.error().text);
  return ms;
}

// curl's own total for the same PUT, in ms.
double curl_put(const WebDavTarget& target, const fs::path& file, const std::string& name) {
  std::string url = target.endpoint;
  while (!url.empty() && url.back() == '/') url.pop_back();
  const std::string command = fmt::format("curl -s -o /dev/null -T '{}' -u '{}:{}' -w '%{{http_code}} %{{time_total}}' '{}/Norvik/{}'",
                                          file.string(), target.user, target.password, url, name);
  FILE* pipe = ::popen(command.c_str(), "r");
  check(pipe != nullptr, "curl did not start");
  char buffer[128] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  check(::pclose(pipe) == 0, "curl failed");
  int status = 0;
  double seconds = 0;
  check(std::sscanf(std::string(buffer, n).c_str(), "%d %lf", &status, &seconds) == 2, "curl printed no time");
  check(status >= 200 && status <= 299, fmt::format("curl PUT: HTTP status {}", status));
  return seconds * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = 10000;
  std::optional<WebDavTarget> webdav;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) sessions = std::max(1000, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--webdav") == 0 && i + 3 < argc) {
      webdav = WebDavTarget{argv[i + 1], argv[i + 2], argv[i + 3]};
      i += 3;
    }
  }
  try {
    const fs::path root = private_dir();
    Installation a(root / "a");
    fill(a, sessions);
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
      const fs::path folder = root / fmt::format("folder-{}", run);
      fs::create_directories(folder);
      Installation b(root / fmt::format("b-{}", run));
      const auto start = Clock::now();
      auto exported = a.sync->export_sync_file(folder.string());
      check(exported.has_value(), exported ? "" : exported.error().message);
      fs::path file;
      for (const auto& entry : fs::directory_iterator(folder)) file = entry.path();
      auto imported = b.sync->import_sync_file(file.string(), std::nullopt);
      check(imported.has_value(), imported ? "" : imported.error().message);
      runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      check(count(b, "session") == sessions && count(b, "ssh_session") == sessions &&
                count(b, "port_forwarding") == 1000 && count(b, "login_credentials") == 500 && count(b, "group") == 50,
            "B does not hold every row");
    }
    const double median = median_of(runs);
    std::cout << fmt::format("sync_local_roundtrip_10k: norvik={:.0f}ms reference=2000ms ratio={:.2f}\n", median,
                             2000.0 / median)
              << std::flush;

    if (webdav) {
      fs::path file;
      for (const auto& entry : fs::directory_iterator(root / "folder-0")) file = entry.path();
      std::ifstream in(file, std::ios::binary);
      const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      check(!body.empty(), "no envelope to send");
      int run = 0;
      const auto samples = bench::alternate(
          bench::rounds(15),
          [&] { return norvik_put(a.driver, *webdav, fmt::format("bench-norvik-{}.json", run), body); },
          [&] { return curl_put(*webdav, file, fmt::format("bench-curl-{}.json", run++)); });
      std::cout << std::flush;
      bench::print("sync_webdav_put_10k", "ms", samples, bench::Better::lower, 0);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
  } catch (const std::exception& error) {
    std::cerr << "sync benchmark failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
