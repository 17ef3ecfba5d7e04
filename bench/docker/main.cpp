// bench_docker: Norvik's Docker commands and container shell against the podman command line a
// user would otherwise run, on the same podman service (bench/docker/run starts it).
//
//   container_list_200: `docker_list_containers` {all: true} through the dispatcher on an open
//     direct connection, against `podman --remote ps -a --format json`; 30 alternating rounds.
//   container_echo_latency_p50/p99: one printable key at a time (a CR every 50) to `cat > /dev/null`
//     in the container, each after the echo of the one before; Norvik from `terminal_write` to the
//     echoed byte at the shell's sink, the reference `podman --remote exec -it CTR bash` on a local pty.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../support.hpp"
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

struct Options {
  std::uint16_t port = 0;
  std::string container;
  std::size_t expected_containers = 0;
};

using bench::ms_since;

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

  bench::TabOutput& sink() { return sink_; }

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
  bench::TabOutput sink_{{.failure_prefix = "the container shell failed: "}};
  std::shared_ptr<service::TerminalService> terminal_;
  plugin::Dispatcher dispatcher_;
  int count_ = 0;
};

// ---- the reference: the podman command line ----

// The wall time of one run; a run that fails ends the benchmark.
double run_ms(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const pid_t pid = bench::spawn(argv, bench::Stdio::discarded);
  if (!bench::exited_ok(pid)) throw std::runtime_error("the reference command failed: " + argv[0]);
  return ms_since(start);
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

  // Through the same service, as the listing's reference and Norvik go: podman's local exec
  // would skip the service's relay that every client of a Docker host passes through.
  auto podman = bench::Pty::spawn(
      {"podman", "--remote", "--url", fmt::format("tcp://127.0.0.1:{}", o.port), "exec", "-it", o.container, "bash"});
  if (!podman.wait_for("# ", 30s)) throw std::runtime_error("no prompt from podman exec");
  [[maybe_unused]] auto w = ::write(podman.master, "cat > /dev/null\r", 16);
  if (!podman.wait_for("cat > /dev/null\r\n", 10s)) throw std::runtime_error("cat did not start under podman exec");
  std::this_thread::sleep_for(300ms);

  // The tab and the podman client take turns, 500 keys a round; each round's percentiles are one
  // sample. A round's p99 is its fifth-slowest echo, so it swings by half from round to round on
  // either side: 15 rounds, so one slow moment of the machine does not make the median.
  constexpr int kKeys = 500;
  const auto [p50, p99] = bench::echo_rounds(
      bench::rounds(15),
      [&] {
        const std::size_t base = norvik.sink().bytes(tab);
        return bench::echo_run([&](char c) { type(std::string(1, c)); },
                               [&](std::size_t n) { return norvik.sink().wait_bytes(tab, base + n, 10s); }, kKeys);
      },
      [&] { return bench::pty_echo(podman, kKeys); });
  norvik.invoke("terminal_close", {{"channelId", tab.to_string()}});
  podman.end();
  bench::print("container_echo_latency_p50", "ms", p50, bench::Better::lower, 3);
  bench::print("container_echo_latency_p99", "ms", p99, bench::Better::lower, 3);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port") o.port = static_cast<std::uint16_t>(std::stoi(value));
    if (flag == "--container") o.container = value;
    if (flag == "--containers") o.expected_containers = static_cast<std::size_t>(std::stoul(value));
  }
  if (!o.port || o.container.empty()) {
    std::fprintf(stderr, "usage: bench_docker --port P --container NAME [--containers N]\n");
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
