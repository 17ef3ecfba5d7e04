// bench_docker: Norvik's Docker commands and container shell against the podman command line a
// user would otherwise run, on the same podman service (bench/docker/run starts it).
//
//   container_list_200: `docker_list_containers` {all: true} through the dispatcher on an open
//     direct connection, against `podman --remote ps -a --format json`; 30 alternating rounds.
//   container_echo_latency_p50/p99: one printable key at a time (a CR every 50) to `cat > /dev/null`
//     in the container, each after the echo of the one before; Norvik from `terminal_write` to the
//     echoed byte at the shell's sink, the reference `podman exec -it CTR bash` on a local pty.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../rounds.hpp"
#include "plugin/dispatcher.hpp"
#include "plugin/docker/docker_plugin.hpp"
#include "plugin/terminal/terminal_plugin.hpp"
#include "service/docker/docker_service.hpp"
#include "service/terminal/terminal_service.hpp"
#include "shell/event_queue.hpp"
#include "utils/app_handle.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Options {
  std::uint16_t port = 0;
  std::string podman_cli;  // bench's wrapper: podman on the peer's private store
  std::string container;
  std::size_t expected_containers = 0;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

using bench::percentile;

// Serialises every event as the desktop shell does and counts each tab's fd 0 output.
class Sink {
 public:
  std::shared_ptr<const tty::EventEmitter> emitter() {
    return std::make_shared<const tty::EventEmitter>(
        [this](const std::string& name, nlohmann::ordered_json payload, const tty::EventConsumed& consumed) {
          std::string serialised = shell::event_text(name, payload);
          if (consumed) consumed();
          if (name != "shell-rx") return;
          std::lock_guard lock(mutex_);
          auto& tab = tabs_[payload["token"].get<std::string>()];
          const auto& data = payload["data"].get_ref<const std::string&>();
          if (payload["fd"] != 0) {
            tab.failure = data;
          } else {
            tab.bytes += data.size();
            tab.tail += data;
            if (tab.tail.size() > 4096) tab.tail.erase(0, tab.tail.size() - 4096);
          }
          changed_.notify_all();
        });
  }
  std::size_t bytes(const tty::ChannelToken& token) {
    std::lock_guard lock(mutex_);
    return tabs_[token.to_string()].bytes;
  }
  bool wait_bytes(const tty::ChannelToken& token, std::size_t at_least, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return tabs_[token.to_string()].bytes >= at_least; });
  }
  // Waits until the output holds `needle` (the tail is cleared then); a failure notice ends the wait.
  bool wait_text(const tty::ChannelToken& token, const std::string& needle, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    auto& tab = tabs_[token.to_string()];
    const bool found = changed_.wait_for(lock, limit, [&] { return tab.tail.find(needle) != std::string::npos || !tab.failure.empty(); });
    if (!tab.failure.empty()) throw std::runtime_error("the container shell failed: " + tab.failure);
    if (found) tab.tail.clear();
    return found;
  }

 private:
  struct Tab {
    std::size_t bytes = 0;
    std::string tail, failure;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Tab> tabs_;
};

// The direct route needs no stored session.
class NoRecords final : public service::ssh::SshRecordSource {
 public:
  utils::Result<std::optional<service::ssh::StoredSshConnectParams>> get_ssh_connect_params(const std::string&) override {
    return std::optional<service::ssh::StoredSshConnectParams>();
  }
  utils::Result<std::optional<service::ssh::StoredLoginCredential>> find_login_credential(const std::string&) override {
    return std::optional<service::ssh::StoredLoginCredential>();
  }
};

class Norvik {
 public:
  Norvik() {
    plugin::docker_plugin::register_commands(dispatcher_, std::make_shared<service::DockerService>(connections_, std::make_shared<NoRecords>()));
    terminal_ = std::make_shared<service::TerminalService>(shells_, connections_, service::TerminalLookups{}, sink_.emitter());
    plugin::terminal_plugin::register_commands(dispatcher_, terminal_);
  }

  Sink& sink() { return sink_; }

  // Runs one command and answers its value; a rejection ends the benchmark.
  nlohmann::ordered_json invoke(const std::string& name, const nlohmann::ordered_json& args) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool rejected = false;
    nlohmann::ordered_json answer;
    plugin::Invocation call{name, plugin::JsonText{args.dump()},
                            plugin::Responder(name, [&](plugin::Responder::Outcome outcome, plugin::Json value) {
                              std::lock_guard lock(m);
                              rejected = outcome == plugin::Responder::Outcome::rejected;
                              answer = std::move(value);
                              done = true;
                              cv.notify_all();
                            })};
    if (!dispatcher_.invoke(call)) throw std::runtime_error("no command " + name);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (rejected) throw std::runtime_error(name + ": " + answer.dump());
    return answer;
  }

  tty::ChannelToken next_token() {
    tty::ChannelToken::Bytes bytes{};
    bytes[0] = 0xdc;
    bytes[15] = static_cast<std::uint8_t>(++count_);
    return tty::ChannelToken(bytes);
  }

 private:
  std::shared_ptr<tty::ShellManager> shells_ = std::make_shared<tty::ShellManager>();
  std::shared_ptr<tty::ConnectionManager> connections_ = std::make_shared<tty::ConnectionManager>();
  Sink sink_;
  std::shared_ptr<service::TerminalService> terminal_;
  plugin::Dispatcher dispatcher_;
  int count_ = 0;
};

// ---- the reference: the podman command line ----

pid_t spawn(const std::vector<std::string>& argv, int* master) {
  struct winsize size {};
  size.ws_row = 50;
  size.ws_col = 200;
  const pid_t pid = master ? ::forkpty(master, nullptr, nullptr, &size) : ::fork();
  if (pid == 0) {
    if (!master) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// The wall time of one run; a run that fails ends the benchmark.
double run_ms(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const pid_t pid = spawn(argv, nullptr);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the reference command failed: " + argv[0]);
  return ms_since(start);
}

// Reads the pty until `needle` shows up in what was read.
bool pty_wait(int master, const std::string& needle, std::chrono::milliseconds limit) {
  std::string seen;
  const auto until = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < until) {
    struct pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(needle) != std::string::npos) return true;
    if (seen.size() > 8192) seen.erase(0, seen.size() - 8192);
  }
  return false;
}

// ---- the figures ----

void container_list(Norvik& norvik, const std::string& key, const Options& o) {
  const nlohmann::ordered_json args{{"connectionKey", key}, {"all", true}};
  const auto first = norvik.invoke("docker_list_containers", args);
  if (first.size() < o.expected_containers)
    throw std::runtime_error(fmt::format("listed {} containers, expected at least {}", first.size(), o.expected_containers));
  const std::vector<std::string> reference_argv = {"podman", "--remote", "--url", fmt::format("tcp://127.0.0.1:{}", o.port),
                                                   "ps", "-a", "--format", "json"};
  run_ms(reference_argv);
  const auto samples = bench::alternate(
      bench::rounds(30),
      [&] {
        const auto start = Clock::now();
        const auto listed = norvik.invoke("docker_list_containers", args);
        const double ms = ms_since(start);
        if (listed.size() != first.size()) throw std::runtime_error("the list changed during the run");
        return ms;
      },
      [&] { return run_ms(reference_argv); });
  bench::print("container_list_200", "ms", samples, bench::Better::lower);
}

// One key at a time, each after the echo of the one before; a CR every 50 keys.
std::vector<double> echo_run(const std::function<void(char)>& send, const std::function<bool(std::size_t)>& echoed,
                             int keys) {
  std::vector<double> latencies;
  std::size_t expected = 0;
  for (int i = 1; i <= keys; ++i) {
    const char key = i % 50 == 0 ? '\r' : static_cast<char>('a' + i % 26);
    expected += key == '\r' ? 2 : 1;  // a CR echoes as CR LF
    const auto start = Clock::now();
    send(key);
    if (!echoed(expected)) throw std::runtime_error("an echo never came");
    latencies.push_back(ms_since(start));
  }
  return latencies;
}

void echo_latency(Norvik& norvik, const std::string& key, const Options& o) {
  const auto tab = norvik.next_token();
  norvik.invoke("docker_terminal_open", {{"initConnectDto", {{"connectionKey", key}, {"containerId", o.container}, {"command", "bash"}}},
                                         {"channelId", tab.to_string()}});
  auto type = [&](std::string_view text) {
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (unsigned char c : text) data.push_back(static_cast<int>(c));
    norvik.invoke("terminal_write", {{"channelId", tab.to_string()}, {"data", data}});
  };
  if (!norvik.sink().wait_text(tab, "# ", 30s)) throw std::runtime_error("no prompt in the container shell");
  type("cat > /dev/null\r");
  if (!norvik.sink().wait_text(tab, "cat > /dev/null\r\n", 10s)) throw std::runtime_error("cat did not start");
  std::this_thread::sleep_for(300ms);

  int master = -1;
  const pid_t pid = spawn({"bash", o.podman_cli, "exec", "-it", o.container, "bash"}, &master);
  if (!pty_wait(master, "# ", 30s)) throw std::runtime_error("no prompt from podman exec");
  [[maybe_unused]] auto w = ::write(master, "cat > /dev/null\r", 16);
  if (!pty_wait(master, "cat > /dev/null\r\n", 10s)) throw std::runtime_error("cat did not start under podman exec");
  std::this_thread::sleep_for(300ms);

  // The tab and the podman client take turns, 500 keys a round; each round's percentiles are one
  // sample.
  constexpr int kKeys = 500;
  bench::Samples p50, p99;
  for (int round = 0, rounds = bench::rounds(5); round < rounds; ++round) {
    const std::size_t base = norvik.sink().bytes(tab);
    auto ours = echo_run([&](char c) { type(std::string(1, c)); },
                         [&](std::size_t n) { return norvik.sink().wait_bytes(tab, base + n, 10s); }, kKeys);
    char drain[4096];
    for (;;) {
      struct pollfd fd{master, POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0 || ::read(master, drain, sizeof drain) <= 0) break;
    }
    std::size_t got = 0;
    auto reference = echo_run([&](char c) { [[maybe_unused]] auto n = ::write(master, &c, 1); },
                              [&](std::size_t n) {
                                char buffer[256];
                                const auto until = Clock::now() + 10s;
                                while (got < n && Clock::now() < until) {
                                  struct pollfd fd{master, POLLIN, 0};
                                  if (::poll(&fd, 1, 100) <= 0) continue;
                                  const ssize_t r = ::read(master, buffer, sizeof buffer);
                                  if (r <= 0) return false;
                                  got += static_cast<std::size_t>(r);
                                }
                                return got >= n;
                              },
                              kKeys);
    p50.norvik.push_back(percentile(ours, 0.5));
    p50.reference.push_back(percentile(reference, 0.5));
    p99.norvik.push_back(percentile(ours, 0.99));
    p99.reference.push_back(percentile(reference, 0.99));
  }
  norvik.invoke("terminal_close", {{"channelId", tab.to_string()}});
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  bench::print("container_echo_latency_p50", "ms", p50, bench::Better::lower, 3);
  bench::print("container_echo_latency_p99", "ms", p99, bench::Better::lower, 3);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port") o.port = static_cast<std::uint16_t>(std::stoi(value));
    if (flag == "--podman-cli") o.podman_cli = value;
    if (flag == "--container") o.container = value;
    if (flag == "--containers") o.expected_containers = static_cast<std::size_t>(std::stoul(value));
  }
  if (!o.port || o.podman_cli.empty() || o.container.empty()) {
    std::fprintf(stderr, "usage: bench_docker --port P --podman-cli SCRIPT --container NAME [--containers N]\n");
    return 2;
  }
  utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());
  try {
    Norvik norvik;
    const std::string key = norvik.invoke("docker_open", {{"initDockerConnectDto",
                                                           {{"ip", "127.0.0.1"}, {"port", o.port}, {"sessionId", "bench"}, {"proxyType", {{"type", "direct"}}}}}})
                                .get<std::string>();
    container_list(norvik, key, o);
    std::fflush(stdout);
    echo_latency(norvik, key, o);
    norvik.invoke("docker_close", {{"connectionKey", key}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_docker: %s\n", e.what());
    return 1;
  }
  return 0;
}
