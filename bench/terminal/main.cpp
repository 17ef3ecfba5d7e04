// Terminal benchmarks: the same work through Norvik's terminals and through OpenSSH / script(1),
// in one run, printing one line per figure. Started by bench/terminal/run, which provides the
// sshd peer, the test user and the data file.
//
//   bench_terminal --port P --key FILE --user NAME --file PATH --big-file PATH [--only FIGURE]
//
// `--only FIGURE` runs one figure alone: terminal_throughput, echo_latency (its p50 and p99),
// echo_under_transfer or local_shell_throughput; the last needs neither the sshd peer nor the big
// file (--file is enough).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support.hpp"
#include "build_settings.hpp"
#include "core/ssh/sftp/open.hpp"
#include "core/ssh/sftp/session.hpp"
#include "plugin/dispatcher.hpp"
#include "plugin/terminal/terminal_plugin.hpp"
#include "service/terminal/terminal_service.hpp"
#include "shell/event_queue.hpp"
#include "tty/terminal/ssh_shell.hpp"
#include "utils/aes_utils.hpp"
#include "utils/app_handle.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Options {
  std::uint16_t port = 0;
  std::string key_file, user, file, big_file, only;
};

using bench::percentile;
using bench::seconds_since;

// Proportional set size: shared pages count once over all the processes that map them, so a
// process tree's figures add up and one process's library pages are not counted per terminal.
long pss_kib(pid_t pid) {
  std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string line;
  while (std::getline(rollup, line))
    if (line.starts_with("Pss:")) return std::stol(line.substr(4));
  throw std::runtime_error(fmt::format("no Pss for process {}", pid));
}

class StoredSessions final : public service::ssh::SshRecordSource {
 public:
  std::map<std::string, service::ssh::StoredSshConnectParams> sessions;
  utils::Result<std::optional<service::ssh::StoredSshConnectParams>> get_ssh_connect_params(const std::string& id) override {
    auto it = sessions.find(id);
    if (it == sessions.end()) return std::optional<service::ssh::StoredSshConnectParams>();
    return std::optional<service::ssh::StoredSshConnectParams>(it->second);
  }
  utils::Result<std::optional<service::ssh::StoredLoginCredential>> find_login_credential(const std::string&) override {
    return std::optional<service::ssh::StoredLoginCredential>();
  }
};

// ---- Norvik ----

class Norvik {
 public:
  explicit Norvik(const Options& options) : options_(options) {
    nlohmann::ordered_json key{{"context", bench::read_file(options.key_file)}, {"passphrase", nullptr}};
    encrypted_key_ = utils::aes_encrypt(build_settings::kSessionSecretKey, key.dump());
    for (bool reuse : {false, true}) {
      service::ssh::StoredSshConnectParams s;
      s.ip = "127.0.0.1";
      s.port = options.port;
      s.username = options.user;
      s.auth_type = 1;
      s.private_key = encrypted_key_;
      s.reuse_session = reuse;
      records_->sessions[reuse ? "pooled" : "private"] = s;
    }
    service::TerminalLookups lookups;
    lookups.ssh_records = records_;
    lookups.ssh_script_switches = [](const std::string&) -> utils::Result<std::optional<service::SshScriptSwitches>> {
      return service::SshScriptSwitches{};
    };
    lookups.local_shell_session = [this](const std::string&)
        -> utils::Result<std::optional<service::LocalShellRecord>> { return local_; };
    service_ = std::make_shared<service::TerminalService>(shells_, connections_, std::move(lookups), sink_.emitter());
    plugin::terminal_plugin::register_commands(dispatcher_, service_);
  }

  bench::TabOutput& sink() { return sink_; }
  tty::ShellManager& shells() { return *shells_; }

  void invoke(const std::string& name, std::string json) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string failure;
    plugin::Invocation call{name, plugin::JsonText{std::move(json)},
                            plugin::Responder(name, [&](plugin::Responder::Outcome outcome, plugin::Json value) {
                              std::lock_guard lock(m);
                              if (outcome == plugin::Responder::Outcome::rejected) failure = value.dump();
                              done = true;
                              cv.notify_all();
                            })};
    if (!dispatcher_.invoke(call)) throw std::runtime_error("no command " + name);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (!failure.empty()) throw std::runtime_error(name + ": " + failure);
  }

  tty::ChannelToken open_ssh(bool reuse) {
    auto token = next_token();
    invoke("terminal_open",
           fmt::format(R"({{"initDto":{{"channelId":"c","sessionId":"{}","ttySize":[200,50,0,0],"proxyType":{{"type":"direct"}},"privateKey":"{}"}},"channelId":"{}"}})",
                       reuse ? "pooled" : "private", encrypted_key_, token.to_string()));
    if (!sink_.wait_text(token, "$ ", 30s)) throw std::runtime_error("no prompt");
    return token;
  }
  tty::ChannelToken open_local(service::LocalShellRecord record) {
    local_ = std::move(record);
    auto token = next_token();
    invoke("local_terminal_open",
           fmt::format(R"({{"initConnectDto":{{"channelId":"c","sessionId":"l","ttySize":[200,50,0,0]}},"channelId":"{}"}})",
                       token.to_string()));
    return token;
  }
  void type(const tty::ChannelToken& token, std::string_view text) {
    std::string data = "[";
    for (unsigned char c : text) data += fmt::format("{}{}", data.size() > 1 ? "," : "", static_cast<int>(c));
    data += "]";
    invoke("terminal_write", fmt::format(R"({{"channelId":"{}","data":{}}})", token.to_string(), data));
  }
  void close(const tty::ChannelToken& token) {
    invoke("terminal_close", fmt::format(R"({{"channelId":"{}"}})", token.to_string()));
  }

 private:
  tty::ChannelToken next_token() {
    tty::ChannelToken::Bytes bytes{};
    bytes[0] = 0xbe;
    const auto n = ++count_;
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return tty::ChannelToken(bytes);
  }

  Options options_;
  std::string encrypted_key_;
  std::shared_ptr<StoredSessions> records_ = std::make_shared<StoredSessions>();
  std::shared_ptr<tty::ShellManager> shells_ = std::make_shared<tty::ShellManager>();
  std::shared_ptr<tty::ConnectionManager> connections_ = std::make_shared<tty::ConnectionManager>();
  bench::TabOutput sink_{{.failure_prefix = {}, .count_serialised = true}};
  std::shared_ptr<service::TerminalService> service_;
  plugin::Dispatcher dispatcher_;
  std::optional<service::LocalShellRecord> local_;
  std::uint32_t count_ = 0;
};

// ---- OpenSSH on a local pty ----

std::vector<std::string> ssh_command(const Options& o, std::vector<std::string> remote) {
  std::vector<std::string> argv = {"ssh", "-tt", "-q", "-i", o.key_file, "-p", std::to_string(o.port),
                                   "-c", "chacha20-poly1305@openssh.com", "-o", "StrictHostKeyChecking=no",
                                   "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                                   o.user + "@127.0.0.1"};
  for (auto& r : remote) argv.push_back(std::move(r));
  return argv;
}

using bench::Pty;

double run_seconds(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  ::waitpid(bench::spawn(argv, bench::Stdio::discarded), nullptr, 0);
  return seconds_since(start);
}

// ---- the figures ----

// Each round: the file through a fresh Norvik tab (opened before the clock starts), then through
// `ssh -tt cat` less the median of a bare `ssh true`, so neither side pays for its login.
void terminal_throughput(Norvik& norvik, const Options& o, double mb) {
  std::vector<double> setup;
  for (int i = 0; i < 5; ++i) setup.push_back(run_seconds(ssh_command(o, {"true"})));
  const double login = bench::median(setup);
  const auto samples = bench::alternate(
      bench::rounds(5),
      [&] {
        auto tab = norvik.open_ssh(false);
        const auto start = Clock::now();
        norvik.type(tab, fmt::format("cat {}; printf '%s\\n' __D\"\"ONE__\r", o.file));
        if (!norvik.sink().wait_text(tab, "__DONE__", 600s)) throw std::runtime_error("no marker");
        const double rate = mb / seconds_since(start);
        norvik.close(tab);
        return rate;
      },
      [&] { return mb / std::max(run_seconds(ssh_command(o, {"cat", o.file})) - login, 1e-6); });
  bench::print("terminal_throughput", "MB/s", samples, bench::Better::higher, 1);
}

using bench::echo_run;

std::vector<double> norvik_echo(Norvik& norvik, const tty::ChannelToken& tab, int keys) {
  norvik.type(tab, "cat > /dev/null\r");
  std::this_thread::sleep_for(300ms);
  const std::size_t base = norvik.sink().bytes(tab);
  return echo_run([&](char c) { norvik.type(tab, std::string(1, c)); },
                  [&](std::size_t n) { return norvik.sink().wait_bytes(tab, base + n, 10s); }, keys);
}

// The same tab and the same OpenSSH client take turns, `keys` keystrokes a round; each round's
// percentiles are one sample. A round's p99 is its fifth-slowest echo, and on both sides the echo
// itself is made by the server's pty, whose work the kernel runs on whichever core is free: one
// busy moment elsewhere on the machine lifts a whole round. So 15 rounds (a few seconds in all),
// and one such round does not make the median.
void echo_latency(Norvik& norvik, const Options& o, int keys) {
  auto tab = norvik.open_ssh(false);
  norvik.type(tab, "cat > /dev/null\r");
  std::this_thread::sleep_for(300ms);
  auto ssh = Pty::spawn(ssh_command(o, {"cat > /dev/null"}));
  std::this_thread::sleep_for(1500ms);  // connected and running
  const auto [p50, p99] = bench::echo_rounds(
      bench::rounds(15),
      [&] {
        const std::size_t base = norvik.sink().bytes(tab);
        return echo_run([&](char c) { norvik.type(tab, std::string(1, c)); },
                        [&](std::size_t n) { return norvik.sink().wait_bytes(tab, base + n, 10s); }, keys);
      },
      [&] { return bench::pty_echo(ssh, keys); });
  ssh.end();
  norvik.close(tab);
  bench::print("echo_latency_p50", "ms", p50, bench::Better::lower, 3);
  bench::print("echo_latency_p99", "ms", p99, bench::Better::lower, 3);
}

// The echo of a terminal while an SFTP download of the big file runs over the same connection: in
// Norvik the pooled connection of the tab, in OpenSSH one master connection (ControlMaster) that
// carries both `ssh -tt` and `sftp`. A download that moved no bytes fails the run. One round of
// each side gives one 99th percentile each; the rounds alternate, so one unlucky moment of the
// machine shows in the spread instead of deciding the figure.
std::vector<double> norvik_echo_under_transfer(Norvik& norvik, const Options& o, int keys) {
  auto tab = norvik.open_ssh(true);
  auto connection = norvik.shells().ssh_connection(tab).value()->get();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> moved{0};
  std::thread download([&] {
    while (!stop) {
      auto session = core::ssh::sftp::open_sftp_session(*connection);
      if (!session) return;
      auto file = (*session)->open(o.big_file, core::ssh::sftp::open_flag::kRead);
      if (!file) return;
      core::ssh::sftp::SftpFileReader reader(*file);
      std::vector<std::uint8_t> buffer(256 * 1024);
      while (!stop) {
        auto n = reader.read(buffer);
        if (!n || *n == 0) break;
        moved += *n;
      }
    }
  });
  std::this_thread::sleep_for(500ms);
  auto ours = norvik_echo(norvik, tab, keys);
  stop = true;
  download.join();
  norvik.close(tab);
  if (moved == 0) throw std::runtime_error("echo_under_transfer: Norvik's download moved no bytes");
  std::fprintf(stderr, "(echo_under_transfer: %llu MiB through Norvik)\n", static_cast<unsigned long long>(moved.load() >> 20));
  return ours;
}

std::vector<double> openssh_echo_under_transfer(const Options& o, int keys) {
  // The master first, then the terminal and the download through its socket.
  const fs::path control = fs::path(o.big_file).parent_path() / "control.sock";
  std::vector<std::string> master = ssh_command(o, {});
  master.erase(std::find(master.begin(), master.end(), "-tt"));
  master.insert(master.begin() + 1, {"-M", "-N", "-o", "ControlPath=" + control.string()});
  const pid_t master_pid = bench::spawn(master);
  const auto stop_master = [&] {
    bench::stop(master_pid);
    std::error_code ec;
    fs::remove(control, ec);
  };
  for (int i = 0; i < 300 && !fs::exists(control); ++i) std::this_thread::sleep_for(50ms);
  if (!fs::exists(control)) {
    stop_master();
    throw std::runtime_error("echo_under_transfer: the OpenSSH master did not start");
  }
  std::vector<std::string> terminal = ssh_command(o, {"cat > /dev/null"});
  terminal.insert(terminal.begin() + 1, {"-o", "ControlPath=" + control.string(), "-o", "ControlMaster=no"});
  auto client = Pty::spawn(terminal);
  const fs::path copy = fs::path(o.big_file).parent_path() / "sftp-copy.bin";
  const pid_t sftp = bench::spawn({"sftp", "-q", "-o", "ControlPath=" + control.string(), "-o", "ControlMaster=no", "-P",
                                   std::to_string(o.port), o.user + "@127.0.0.1:" + o.big_file, copy.string()},
                                  bench::Stdio::discarded);
  std::this_thread::sleep_for(1500ms);  // connected, and the download under way
  std::vector<double> reference;
  std::string failure;
  try {
    reference = bench::pty_echo(client, keys);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  bench::stop(sftp);
  client.end();
  stop_master();
  std::error_code ec;
  const auto copied = fs::exists(copy, ec) ? fs::file_size(copy, ec) : 0;
  fs::remove(copy, ec);
  if (!failure.empty()) throw std::runtime_error("echo_under_transfer (OpenSSH): " + failure);
  if (copied == 0) throw std::runtime_error("echo_under_transfer: OpenSSH's download moved no bytes");
  std::fprintf(stderr, "(echo_under_transfer: %llu MiB through sftp)\n", static_cast<unsigned long long>(copied >> 20));
  return reference;
}

void echo_under_transfer(Norvik& norvik, const Options& o, int keys) {
  const auto samples = bench::alternate(
      bench::rounds(5), [&] { return percentile(norvik_echo_under_transfer(norvik, o, keys), 0.99); },
      [&] { return percentile(openssh_echo_under_transfer(o, keys), 0.99); });
  bench::print("echo_under_transfer_p99", "ms", samples, bench::Better::lower, 3);
}

// The proportional set size one more terminal costs: for OpenSSH a client process each (its whole
// PSS), for Norvik the growth of a fresh process that opens `count` tabs, private or pooled.
long norvik_memory_child(const Options& o, bool pooled, int count) {
  Norvik norvik(o);
  const long before = pss_kib(::getpid());
  std::vector<tty::ChannelToken> tabs;
  for (int i = 0; i < count; ++i) tabs.push_back(norvik.open_ssh(pooled));
  std::this_thread::sleep_for(500ms);
  const long grown = pss_kib(::getpid()) - before;
  for (const auto& t : tabs) norvik.close(t);
  return grown;
}

void terminal_memory(const Options& o, const std::vector<std::string>& child_argv, int count) {
  long reference_total = 0;
  {
    std::vector<Pty> clients;
    for (int i = 0; i < count; ++i) clients.push_back(Pty::spawn(ssh_command(o, {})));
    for (auto& c : clients)
      if (!c.wait_for("$ ", 30s)) throw std::runtime_error("terminal_memory: an OpenSSH client gave no prompt");
    for (auto& c : clients) reference_total += pss_kib(c.pid);
    for (auto& c : clients) c.end();
  }
  const double reference = static_cast<double>(reference_total) / count;
  for (bool pooled : {false, true}) {
    std::vector<std::string> argv = child_argv;
    argv.push_back(pooled ? "pooled" : "private");
    argv.push_back(std::to_string(count));
    std::string command;
    for (const auto& a : argv) command += "'" + a + "' ";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("terminal_memory: cannot start the measuring process");
    char line[4096] = {};
    long grown = -1;
    while (std::fgets(line, sizeof line, pipe) != nullptr)
      if (std::sscanf(line, "pss_growth_kib=%ld", &grown) == 1) break;
    const int status = ::pclose(pipe);
    if (status != 0 || grown < 0) throw std::runtime_error("terminal_memory: the measuring process failed");
    const double ours = static_cast<double>(grown) / count;
    fmt::print("{}: norvik={:.0f}KiB reference={:.0f}KiB ratio={:.2f}\n",
               pooled ? "terminal_memory_pooled" : "terminal_memory", ours, reference, reference / std::max(ours, 1.0));
  }
}

// The rate of a pty copy moves with where the scheduler puts the writer, the reader and the
// kernel's pty worker (which no CPU set given to the benchmark binds), far more than with either
// side's own work: so each side runs once first unmeasured (the file read into the page cache,
// the first fork's page faults paid), the rounds are more than the other figures', and each round
// changes which side goes first, so neither always starts on the machine the other just left.
void local_shell_throughput(Norvik& norvik, const Options& o, double mb) {
  const auto ours = [&] {
    const auto start = Clock::now();
    auto tab = norvik.open_local(
        {"/bin/sh", nlohmann::ordered_json::array({"-c", fmt::format("cat {}; printf '%s\\n' __D\"\"ONE__", o.file)}),
         std::nullopt, std::nullopt});
    if (!norvik.sink().wait_text(tab, "__DONE__", 600s)) throw std::runtime_error("no marker");
    const double rate = mb / seconds_since(start);
    norvik.close(tab);
    return rate;
  };
  const auto reference = [&] { return mb / run_seconds({"script", "-q", "-c", "cat " + o.file, "/dev/null"}); };
  ours();
  reference();
  bench::Samples samples;
  for (int round = 0, count = bench::rounds(9); round < count; ++round) {
    if (round % 2 == 0) samples.norvik.push_back(ours());
    samples.reference.push_back(reference());
    if (round % 2 == 1) samples.norvik.push_back(ours());
  }
  bench::print("local_shell_throughput", "MB/s", samples, bench::Better::higher, 1);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // `--memory-child pooled|private COUNT` after the options: one memory figure in a fresh process.
  std::string memory_child;
  int memory_count = 0;
  if (argc >= 4 && std::string(argv[argc - 3]) == "--memory-child") {
    memory_child = argv[argc - 2];
    memory_count = std::atoi(argv[argc - 1]);
    argc -= 3;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port") o.port = static_cast<std::uint16_t>(std::stoi(value));
    if (flag == "--key") o.key_file = value;
    if (flag == "--user") o.user = value;
    if (flag == "--file") o.file = value;
    if (flag == "--big-file") o.big_file = value;
    if (flag == "--only") o.only = value;
  }
  const bool local_only = o.only == "local_shell_throughput";
  const bool known = o.only.empty() || local_only || o.only == "terminal_throughput" || o.only == "echo_latency" ||
                     o.only == "echo_under_transfer";
  if (!known || o.file.empty() || (!local_only && (!o.port || o.key_file.empty() || o.big_file.empty()))) {
    std::fprintf(stderr,
                 "usage: bench_terminal --port P --key FILE --user NAME --file PATH --big-file PATH"
                 " [--only terminal_throughput|echo_latency|echo_under_transfer|local_shell_throughput]\n");
    return 2;
  }
  // A private application home: its own known_hosts.
  const auto made = bench::private_home("norvik-bench-");
  if (!made) return 1;
  const fs::path home = *made;
  utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());

  const double mb = static_cast<double>(fs::file_size(o.file)) / 1e6;
  try {
    if (!memory_child.empty()) {
      const long grown = norvik_memory_child(o, memory_child == "pooled", memory_count);
      std::printf("pss_growth_kib=%ld\n", grown);
      std::fflush(stdout);
      fs::remove_all(home);
      ::_exit(0);
    }
    if (local_only) {
      Norvik norvik(o);
      local_shell_throughput(norvik, o, mb);
      fs::remove_all(home);
      std::fflush(stdout);
      ::_exit(0);
    }
    std::vector<std::string> child_argv = {fs::read_symlink("/proc/self/exe").string()};
    for (int i = 1; i < argc; ++i) child_argv.push_back(argv[i]);
    child_argv.push_back("--memory-child");
    Norvik norvik(o);
    const auto wanted = [&](std::string_view figure) { return o.only.empty() || o.only == figure; };
    if (wanted("terminal_throughput")) terminal_throughput(norvik, o, mb);
    if (wanted("echo_latency")) echo_latency(norvik, o, 500);
    if (wanted("echo_under_transfer")) echo_under_transfer(norvik, o, 1000);
    if (o.only.empty()) terminal_memory(o, child_argv, 20);
    if (o.only.empty()) local_shell_throughput(norvik, o, mb);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_terminal: %s\n", e.what());
    fs::remove_all(home);
    return 1;
  }
  fs::remove_all(home);
  // Workers of closed terminals may still be finishing; nothing waits for them at exit.
  std::fflush(stdout);
  ::_exit(0);
}
