// The file manager's transfers, called through the dispatcher as the panel calls them (with the
// "sftp-ts" emitter over a counting sink), against OpenSSH doing the same work with the same sshd,
// key and cipher: `sftp -b` get and put, `scp -r` for folders, `scp -3` between two servers.
//
//   transfer_download_loopback / transfer_upload_loopback   one large file each way
//   transfer_download_20ms / transfer_upload_20ms           the same through tests/peers/delay_relay.sh
//                                                           holding each direction 10 ms, both sides
//   transfer_folder_upload_10k / transfer_folder_download_10k   10,000 files of 1–8 KiB in 100 folders
//   transfer_paste_two_servers                              the large file from one server's panel
//                                                           into another's (127.0.0.2)
//
// Norvik's side is timed from the command's call to its reply; the panels are opened before, and so
// are OpenSSH's connections: each reference command runs over a master connection to its server,
// made before the first round, so neither side's time holds a login. Each
// figure alternates the two sides over five rounds, each side first in every other round, and prints
// the medians and spread. Every copy is checked
// (SHA-256, or the whole tree) outside the timed part; a run whose copy differs or that sent no
// "sftp-ts" event prints no line for its figure. Run from the repository root as root
// (bench/run transfer).
//
//   NORVIK_BENCH_MB     size of the large file (default 1024)
//   NORVIK_BENCH_ONLY   the figures to run, by name, separated by commas (default all of them)
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "../support.hpp"
#include "plugin/dispatcher.hpp"
#include "plugin/event_emitter.hpp"
#include "plugin/event_sink.hpp"
#include "plugin/sftp/sftp_plugin.hpp"
#include "service/db/database.hpp"
#include "service/sftp/sftp_service.hpp"
#include "service/sftp/sftp_transfer_service.hpp"
#include "utils/app_handle.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

using bench::Failure;

using bench::run;
using bench::seconds_of;

void must(const std::string& command) {
  if (!run(command)) throw Failure("failed: " + command);
}

// Counts the "sftp-ts" events the page would get.
class CountingSink final : public plugin::EventSink {
 public:
  void emit(const std::string& name, nlohmann::ordered_json) override {
    if (name == "sftp-ts") ++transfer_events;
  }
  std::atomic<long> transfer_events{0};
};

// One call as the panel makes it; a rejection is a failure.
Json call(plugin::Dispatcher& dispatcher, const std::string& name, const Json& args) {
  return bench::call(dispatcher, name, args, std::chrono::minutes(10));
}

std::string sha256_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure("cannot read " + file.string());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, md, &length);
  EVP_MD_CTX_free(ctx);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

// Every entry below `dir` by relative path: "dir", or the file's SHA-256.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_directory() ? "dir" : sha256_of(e.path());
  return out;
}

// One figure: both sides alternate over five rounds (NORVIK_BENCH_ROUNDS), the side that goes first
// swapping from round to round, so neither always follows the other's copy and check; each run
// returns its time or nothing when its copy was wrong.
struct Figure {
  std::vector<double> ours, reference;
  bool failed = false;
};
Figure alternate(const std::function<std::optional<double>(int)>& ours,
                 const std::function<std::optional<double>(int)>& reference) {
  Figure f;
  for (int i = 0, rounds = bench::rounds(5); i < rounds && !f.failed; ++i) {
    std::optional<double> o, r;
    if (i % 2 == 0) {
      o = ours(i);
      if (o) r = reference(i);
    } else {
      r = reference(i);
      if (r) o = ours(i);
    }
    if (!o || !r) f.failed = true;
    else {
      f.ours.push_back(*o);
      f.reference.push_back(*r);
    }
  }
  return f;
}

// False, with no line printed, when a run failed.
bool print_rate(const char* name, const Figure& f, double megabytes) {
  if (f.failed) {
    std::fprintf(stderr, "%s: a run failed its check; no figure\n", name);
    return false;
  }
  bench::Samples rates;
  for (double s : f.ours) rates.norvik.push_back(megabytes / s);
  for (double s : f.reference) rates.reference.push_back(megabytes / s);
  bench::print(name, "MB/s", rates, bench::Better::higher, 1);
  return true;
}

bool print_time(const char* name, const Figure& f) {
  if (f.failed) {
    std::fprintf(stderr, "%s: a run failed its check; no figure\n", name);
    return false;
  }
  bench::print(name, "s", {f.ours, f.reference}, bench::Better::lower);
  return true;
}

struct Bench {
  fs::path work, remote, local, key;
  fs::path masters;  // OpenSSH's control sockets; a short path, as a socket's name must be
  std::uint16_t port1 = 0, port2 = 0, relay_port = 0;
  std::string big_sha;
  std::map<std::string, std::string> tree;
  plugin::Dispatcher dispatcher;
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::map<std::string, std::string> panels;  // session id -> channel id

  std::string ssh_options() const {
    return fmt::format("-i '{}' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes "
                       "-o LogLevel=ERROR -o ControlMaster=auto -o ControlPersist=yes -o 'ControlPath={}/%C'",
                       key.string(), masters.string());
  }
  // Logs in once to each server the reference uses, leaving the master connection open.
  void open_masters() const {
    for (const auto& [host, port] : destinations())
      must(fmt::format("ssh {} -p {} nvtest@{} true", ssh_options(), port, host));
  }
  void close_masters() const {
    for (const auto& [host, port] : destinations())
      run(fmt::format("ssh {} -p {} -O exit nvtest@{} >/dev/null 2>&1", ssh_options(), port, host));
  }
  std::vector<std::pair<std::string, std::uint16_t>> destinations() const {
    return {{"127.0.0.1", port1}, {"127.0.0.2", port2}, {"127.0.0.1", relay_port}};
  }
  // A fresh directory of the test user's own on the server (both servers are this machine).
  fs::path remote_dir(const std::string& name) const {
    const fs::path d = remote / name;
    fs::create_directories(d);
    must(fmt::format("chown nvtest '{}'", d.string()));
    return d;
  }

  // Norvik's side of one run: the command through the dispatcher, which must send "sftp-ts".
  std::optional<double> ours(const std::string& command, const Json& args, const std::function<bool()>& check) {
    const long before = sink->transfer_events;
    const double t = seconds_of([&] { call(dispatcher, command, args); });
    if (sink->transfer_events == before) {
      std::fprintf(stderr, "%s sent no sftp-ts event\n", command.c_str());
      return std::nullopt;
    }
    if (!check()) return std::nullopt;
    return t;
  }
  std::optional<double> reference(const std::string& command, const std::function<bool()>& check) {
    bool ok = false;
    const double t = seconds_of([&] { ok = run(command + " >/dev/null 2>&1").has_value(); });
    if (!ok || !check()) {
      std::fprintf(stderr, "reference failed: %s\n", command.c_str());
      return std::nullopt;
    }
    return t;
  }
  std::string sftp_batch(std::uint16_t port, const std::string& line, const std::string& host = "127.0.0.1") const {
    const fs::path batch = work / "batch";
    std::ofstream(batch) << line << "\n";
    return fmt::format("sftp -q {} -P {} -b '{}' nvtest@{}", ssh_options(), port, batch.string(), host);
  }

  bool same_file(const fs::path& copy) const {
    const bool same = fs::exists(copy) && sha256_of(copy) == big_sha;
    if (!same) std::fprintf(stderr, "%s differs from the source\n", copy.string().c_str());
    std::error_code ec;
    fs::remove(copy, ec);
    return same;
  }
  bool same_tree(const fs::path& copy) const {
    const bool same = fs::exists(copy) && tree_of(copy) == tree;
    if (!same) std::fprintf(stderr, "%s differs from the source tree\n", copy.string().c_str());
    std::error_code ec;
    fs::remove_all(copy, ec);
    return same;
  }

  Figure download(const std::string& session, std::uint16_t port, const std::string& tag) {
    const fs::path source = remote / "big.bin";
    return alternate(
        [&](int i) {
          const fs::path save = local / fmt::format("{}-dl-{}", tag, i);
          fs::create_directories(save);
          return ours("sftp_download_file",
                      Json{{"channelId", panels.at(session)}, {"path", source.string()},
                           {"localSaveDir", save.string()}, {"isDir", false}},
                      [&] { return same_file(save / "big.bin"); });
        },
        [&](int i) {
          const fs::path back = local / fmt::format("{}-ref-{}.bin", tag, i);
          return reference(sftp_batch(port, fmt::format("get '{}' '{}'", source.string(), back.string())),
                           [&] { return same_file(back); });
        });
  }
  Figure upload(const std::string& session, std::uint16_t port, const std::string& tag) {
    const fs::path source = local / "big.bin";
    return alternate(
        [&](int i) {
          const fs::path dir = remote_dir(fmt::format("{}-up-{}", tag, i));
          return ours("sftp_upload_file",
                      Json{{"channelId", panels.at(session)}, {"dir", dir.string()}, {"localFilePath", source.string()}},
                      [&] { return same_file(dir / "big.bin"); });
        },
        [&](int i) {
          const fs::path dir = remote_dir(fmt::format("{}-ref-{}", tag, i));
          return reference(sftp_batch(port, fmt::format("put '{}' '{}/big.bin'", source.string(), dir.string())),
                           [&] { return same_file(dir / "big.bin"); });
        });
  }
  Figure folder_upload() {
    const fs::path source = local / "tree";
    return alternate(
        [&](int i) {
          const fs::path dir = remote_dir(fmt::format("fu-{}", i));
          return ours("sftp_upload_file",
                      Json{{"channelId", panels.at("one")}, {"dir", dir.string()}, {"localFilePath", source.string()}},
                      [&] { return same_tree(dir / "tree"); });
        },
        [&](int i) {
          const fs::path dir = remote_dir(fmt::format("fu-ref-{}", i));
          return reference(fmt::format("scp -q -r {} -P {} '{}' 'nvtest@127.0.0.1:{}/'", ssh_options(), port1,
                                       source.string(), dir.string()),
                           [&] { return same_tree(dir / "tree"); });
        });
  }
  Figure folder_download() {
    const fs::path source = remote / "tree";
    return alternate(
        [&](int i) {
          const fs::path save = local / fmt::format("fd-{}", i);
          return ours("sftp_download_file",
                      Json{{"channelId", panels.at("one")}, {"path", source.string()},
                           {"localSaveDir", save.string()}, {"isDir", true}},
                      [&] { return same_tree(save / "tree"); });
        },
        [&](int i) {
          const fs::path save = local / fmt::format("fd-ref-{}", i);
          fs::create_directories(save);
          return reference(fmt::format("scp -q -r {} -P {} 'nvtest@127.0.0.1:{}' '{}/'", ssh_options(), port1,
                                       source.string(), save.string()),
                           [&] { return same_tree(save / "tree"); });
        });
  }
  Figure paste() {
    const fs::path source = remote / "big.bin";
    return alternate(
        [&](int i) {
          const fs::path dir = remote_dir(fmt::format("paste-{}", i));
          return ours("sftp_receive_file",
                      Json{{"channelId", panels.at("two")}, {"receiveDir", dir.string()},
                           {"files", Json::array({Json{{"path", source.string()}, {"type", "file"}}})},
                           {"senderChannelId", panels.at("one")}},
                      [&] { return same_file(dir / "big.bin"); });
        },
        [&](int i) {
          const fs::path dir = remote_dir(fmt::format("paste-ref-{}", i));
          return reference(fmt::format("scp -q -3 {} 'scp://nvtest@127.0.0.1:{}/{}' 'scp://nvtest@127.0.0.2:{}/{}/'",
                                       ssh_options(), port1, source.string(), port2, dir.string()),
                           [&] { return same_file(dir / "big.bin"); });
        });
  }
};

// 10,000 files of 1–8 KiB in 100 folders, the same bytes every run.
void make_tree(const fs::path& root) {
  std::mt19937 gen(42);
  std::uniform_int_distribution<int> size(1024, 8192);
  std::string bytes(8192, '\0');
  for (int d = 0; d < 100; ++d) {
    const fs::path dir = root / fmt::format("d{:03}", d);
    fs::create_directories(dir);
    for (int f = 0; f < 100; ++f) {
      for (auto& c : bytes) c = static_cast<char>(gen());
      std::ofstream(dir / fmt::format("f{:03}.bin", f), std::ios::binary).write(bytes.data(), size(gen));
    }
  }
}

}  // namespace

int main() {
  utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());
  const long mib = std::getenv("NORVIK_BENCH_MB") ? std::atol(std::getenv("NORVIK_BENCH_MB")) : 1024;
  const auto made = bench::temp_dir("norvik-bench-transfer-");
  if (!made) return 2;
  Bench b;
  b.work = *made;
  const std::string peer1 = (b.work / "sshd1").string(), peer2 = (b.work / "sshd2").string();
  const std::string relay = (b.work / "relay").string();
  struct Cleanup {
    std::string peer1, peer2, relay;
    fs::path work;
    const Bench* bench;
    ~Cleanup() {
      bench->close_masters();
      std::error_code gone;
      if (!bench->masters.empty()) fs::remove_all(bench->masters, gone);
      run("tests/peers/delay_relay.sh stop '" + relay + "' 2>/dev/null");
      bench::stop_sshd(peer1);
      bench::stop_sshd(peer2);
      std::error_code ec;
      fs::remove_all(work, ec);
    }
  } cleanup{peer1, peer2, relay, b.work, &b};
  try {
    bench::use_home(b.work / "home");
    const auto user = bench::make_test_user();
    b.key = user.key();
    b.port1 = bench::start_sshd(peer1);
    b.port2 = bench::start_sshd(peer2, "--listen 127.0.0.2");
    auto pr = run(fmt::format("tests/peers/delay_relay.sh start '{}' {} --delay-ms 10", relay, b.port1));
    if (!pr) throw Failure("the delaying relay did not start");
    b.relay_port = static_cast<std::uint16_t>(std::stoi(*pr));
    bench::let_test_user_through(b.work);
    std::string masters = "/tmp/nvcm-XXXXXX";
    if (!::mkdtemp(masters.data())) throw Failure("no folder for OpenSSH's control sockets");
    b.masters = masters;

    b.remote = b.work / "remote";
    b.local = b.work / "local";
    fs::create_directories(b.remote);
    fs::create_directories(b.local);
    must(fmt::format("head -c {} /dev/urandom > '{}'", mib * 1048576, (b.local / "big.bin").string()));
    fs::copy_file(b.local / "big.bin", b.remote / "big.bin");
    b.big_sha = sha256_of(b.local / "big.bin");
    make_tree(b.local / "tree");
    fs::copy(b.local / "tree", b.remote / "tree", fs::copy_options::recursive);
    b.tree = tree_of(b.local / "tree");
    must(fmt::format("chown -R nvtest '{}'", b.remote.string()));

    bench::publish_database(b.work / "local.db");

    auto sessions = std::make_shared<bench::PasswordSessions>(user.password());
    sessions->add("one", "127.0.0.1", b.port1);
    sessions->add("two", "127.0.0.2", b.port2);
    sessions->add("slow", "127.0.0.1", b.relay_port);
    auto manager = std::make_shared<tty::sftp_manager::SftpManager>();
    plugin::sftp_plugin::register_commands(
        b.dispatcher,
        std::make_shared<service::SftpService>(service::db::Handle::published(), manager, sessions,
                                               plugin::event_emitter(b.sink)),
        std::make_shared<service::SftpTransferService>(manager));
    int n = 0;
    for (const std::string session : {"one", "two", "slow"}) {
      const std::string channel = fmt::format("0b0b0b0b-0000-4000-8000-00000000000{}", ++n);
      call(b.dispatcher, "sftp_open_sftp",
           Json{{"initDto", {{"channelId", channel}, {"ttySize", {{"cols", 80}, {"rows", 24}, {"width", 0}, {"height", 0}}},
                             {"sessionId", session}, {"proxyType", {{"type", "direct"}}}}},
                {"channelId", channel}});
      b.panels[session] = channel;
    }

    b.open_masters();
    // The set-up above leaves gigabytes of new files to be written back; written back now, so the
    // first rounds do not share the disk with them.
    ::sync();

    const double megabytes = static_cast<double>(mib) * 1048576.0 / 1e6;
    const std::string only = std::getenv("NORVIK_BENCH_ONLY") ? std::getenv("NORVIK_BENCH_ONLY") : "";
    auto wanted = [&](std::string_view name) {
      if (only.empty()) return true;
      for (std::size_t pos = 0; pos <= only.size();) {
        const std::size_t comma = std::min(only.find(',', pos), only.size());
        if (std::string_view(only).substr(pos, comma - pos) == name) return true;
        pos = comma + 1;
      }
      return false;
    };
    bool ok = true;
    if (wanted("transfer_download_loopback"))
      ok &= print_rate("transfer_download_loopback", b.download("one", b.port1, "lo"), megabytes);
    if (wanted("transfer_upload_loopback"))
      ok &= print_rate("transfer_upload_loopback", b.upload("one", b.port1, "lo"), megabytes);
    if (wanted("transfer_download_20ms"))
      ok &= print_rate("transfer_download_20ms", b.download("slow", b.relay_port, "slow"), megabytes);
    if (wanted("transfer_upload_20ms"))
      ok &= print_rate("transfer_upload_20ms", b.upload("slow", b.relay_port, "slow"), megabytes);
    if (wanted("transfer_folder_upload_10k")) ok &= print_time("transfer_folder_upload_10k", b.folder_upload());
    if (wanted("transfer_folder_download_10k")) ok &= print_time("transfer_folder_download_10k", b.folder_download());
    if (wanted("transfer_paste_two_servers")) ok &= print_rate("transfer_paste_two_servers", b.paste(), megabytes);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transfer: %s\n", e.what());
    return 1;
  }
}
