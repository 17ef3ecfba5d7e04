// Server monitor benchmarks, printing one line per figure. Started by bench/monitor/run, which
// makes the test user, installs the shipped script set in its home and starts the sshd peer.
//
//   bench_monitor --port P --key FILE --user NAME --home DIR --awk-script FILE
//
// monitor_sample_cpu: the server's CPU (user + sys) for one sample. Norvik's sampler command line
//   over its own exec channel against `top -b -n 1` through OpenSSH, the same `time` harness
//   around both, 20 alternating rounds (NORVIK_BENCH_ROUNDS), the medians compared.
// traffic_parse_10k: the traffic analysis of a generated capture of 10,000 connections (two
//   snapshots and the socket table with 50 listeners) in process against the same join in awk,
//   20 alternating rounds each, once both gave the same group totals.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "tty/monitor/sampler.hpp"
#include "tty/monitor/system_info.hpp"
#include "tty/monitor/traffic.hpp"
#include "utils/app_handle.hpp"
#include "utils/shell_quote.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::Failure;

struct Options {
  std::uint16_t port = 0;
  std::string key_file, user, home, awk_script;
};

using bench::output_of;

// ---- monitor_sample_cpu ----

// The remote line that runs `work` under bash's `time`, printing "user sys" in seconds.
std::string timed(const std::string& work) {
  return "bash -c " + utils::shell_quote("TIMEFORMAT=\"%3U %3S\"; time { " + work + " > /dev/null 2>&1; }");
}

// user + sys of one timed run, in milliseconds.
double cpu_ms(const std::optional<std::string>& output, const char* who) {
  double user = 0;
  double sys = 0;
  if (!output || std::sscanf(output->c_str(), "%lf %lf", &user, &sys) != 2)
    throw Failure(fmt::format("{}: no timing in {}", who, output.value_or("(nothing)")));
  return (user + sys) * 1000;
}

void monitor_sample_cpu(const Options& o) {
  auto connection = core::ssh::connect_ssh(bench::key_login(o.user, bench::read_file(o.key_file), o.port), false);
  if (!connection) throw Failure("connect: " + connection.error().message);

  const std::string sampler = tty::monitor::sampler_command_line(o.home);
  // The work must be real: one sample read back and parsed before anything is timed.
  auto sample = core::ssh::exec_on(**connection, sampler);
  if (!sample || !*sample) throw Failure("the sampler gave no sample: " + (sample ? std::string() : sample.error().message));
  if (auto parsed = tty::monitor::parse_system_info(**sample); !parsed)
    throw Failure("the sample does not parse: " + parsed.error().message);

  const std::string ssh = fmt::format(
      "ssh -i '{}' -p {} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes "
      "-o LogLevel=ERROR {}@127.0.0.1 ",
      o.key_file, o.port, o.user);
  const std::string ours_line = timed(sampler);
  const std::string reference_line = ssh + utils::shell_quote(timed("top -b -n 1")) + " 2>&1";
  const auto samples = bench::alternate(
      bench::rounds(20),
      [&] {
        auto got = core::ssh::exec_on(**connection, ours_line);
        if (!got) throw Failure("norvik: " + got.error().message);
        return cpu_ms(*got, "norvik");
      },
      [&] { return cpu_ms(output_of(reference_line), "reference"); });
  bench::print("monitor_sample_cpu", "ms", samples, bench::Better::lower);
}

// ---- traffic_parse_10k ----

struct Capture {
  std::string snapshots;
  std::string table;
};

// 50 listeners (one process each), 8,000 incoming connections spread over them and 2,000
// outgoing ones of 20 processes that listen on none of their ports; the counters grow between
// the two snapshots, a few connections appear only in the second.
Capture generate_capture() {
  constexpr int kListeners = 50;
  constexpr int kConnections = 10000;
  constexpr int kOutgoing = 2000;
  const auto local = [](int i) {
    return i < kConnections - kOutgoing ? fmt::format("10.0.0.1:{}", 8000 + i % kListeners)
                                        : fmt::format("10.0.0.1:{}", 40000 + i);
  };
  const auto peer = [](int i) {
    return i < kConnections - kOutgoing ? fmt::format("10.{}.{}.{}:{}", 1 + i / 65536, i / 256 % 256, i % 256, 50000 + i % 10000)
                                        : fmt::format("93.184.{}.{}:443", i / 256 % 256, i % 256);
  };
  const auto listing = [&](bool later) {
    std::string out = "     Recv-Q Send-Q Local Address:Port Peer Address:PortProcess\n";
    for (int i = 0; i < kConnections; ++i) {
      if (!later && i % 97 == 0) continue;  // opened within the second
      const std::uint64_t acked = 1000000ull * i + (later ? 5000ull + i : 0);
      const std::uint64_t received = 7000000ull * i + (later ? 300ull + i % 1000 : 0);
      out += fmt::format("tcp 0      0      {} {}\n", local(i), peer(i));
      out += fmt::format(
          "     \t cubic wscale:7,7 rto:204 rtt:0.05/0.025 ato:40 mss:1448 pmtu:1500 rcvmss:536 advmss:1448 "
          "cwnd:10 bytes_sent:{} bytes_acked:{} bytes_received:{} segs_out:{} segs_in:{} data_segs_out:50 "
          "send 2.3Gbps lastsnd:100 lastrcv:100 lastack:100 pacing_rate 4.6Gbps delivery_rate 1.2Gbps "
          "delivered:51 rcv_space:14480 rcv_ssthresh:64088 minrtt:0.02\n",
          acked + 10, acked, received, 100 + i, 90 + i);
    }
    return out;
  };
  Capture c;
  c.snapshots = listing(false) + "Qorel system\n" + listing(true);
  c.table = "State  Recv-Q Send-Q Local Address:Port Peer Address:PortProcess\n";
  for (int l = 0; l < kListeners; ++l)
    c.table += fmt::format("LISTEN 0      128          0.0.0.0:{}        0.0.0.0:*     users:((\"srv{}\",pid={},fd=3))\n",
                           8000 + l, l, 1000 + l);
  for (int i = 0; i < kConnections; ++i) {
    const int pid = i < kConnections - kOutgoing ? 1000 + i % kListeners : 5000 + i % 20;
    c.table += fmt::format("ESTAB  0      0           {}        {}  users:((\"p{}\",pid={},fd={}))\n", local(i), peer(i),
                           pid, pid, 10 + i % 1000);
  }
  return c;
}

// "key rx tx connections" per group, in the result's order: a listener as its address and port,
// a process's group as "_" and its pid.
std::string group_totals(const std::vector<tty::monitor::NetConnection>& groups) {
  std::string out;
  for (const auto& g : groups) {
    const std::string key = g.localPort == "_" ? "_" + g.pid.value_or("") : g.localIp + ":" + g.localPort;
    out += fmt::format("{} {} {} {}\n", key, g.rxBytes, g.txBytes, g.connectCount);
  }
  return out;
}

void traffic_parse_10k(const Options& o) {
  const Capture capture = generate_capture();
  const auto made = bench::temp_dir("norvik-bench-traffic-");
  if (!made) throw Failure("no scratch folder");
  const fs::path dir = *made;
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove{dir};
  const fs::path snaps = dir / "snapshots.txt";
  const fs::path table = dir / "sockets.txt";
  std::ofstream(snaps, std::ios::binary) << capture.snapshots;
  std::ofstream(table, std::ios::binary) << capture.table;

  const std::string awk = fmt::format("awk -f '{}' '{}' '{}'", o.awk_script, snaps.string(), table.string());
  const auto ours_groups = tty::monitor::analyse_traffic(capture.snapshots, capture.table, std::nullopt, std::nullopt);
  const std::string ours_totals = group_totals(ours_groups);
  const auto awk_totals = output_of(awk);
  if (!awk_totals) throw Failure("awk failed");
  if (ours_groups.size() != 70) throw Failure(fmt::format("{} groups, expected 70", ours_groups.size()));
  if (*awk_totals != ours_totals)
    throw Failure("the group totals differ:\n--- norvik\n" + ours_totals + "--- awk\n" + *awk_totals);

  const auto samples = bench::alternate(
      bench::rounds(20),
      [&] {
        const auto t0 = Clock::now();
        const auto groups = tty::monitor::analyse_traffic(capture.snapshots, capture.table, std::nullopt, std::nullopt);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (groups.size() != ours_groups.size()) throw Failure("a later analysis differs");
        return ms;
      },
      [&] {
        const auto t0 = Clock::now();
        if (!output_of(awk + " > /dev/null")) throw Failure("awk failed");
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      });
  bench::print("traffic_parse_10k", "ms", samples, bench::Better::lower);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port") o.port = static_cast<std::uint16_t>(std::stoi(value));
    if (flag == "--key") o.key_file = value;
    if (flag == "--user") o.user = value;
    if (flag == "--home") o.home = value;
    if (flag == "--awk-script") o.awk_script = value;
  }
  if (!o.port || o.key_file.empty() || o.user.empty() || o.home.empty() || o.awk_script.empty()) {
    std::fprintf(stderr, "usage: bench_monitor --port P --key FILE --user NAME --home DIR --awk-script FILE\n");
    return 2;
  }
  // A private application home: its own known_hosts.
  const auto home = bench::private_home("norvik-bench-monitor-");
  if (!home) return 1;
  utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());
  int status = 0;
  try {
    monitor_sample_cpu(o);
    traffic_parse_10k(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_monitor: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(*home, ec);
  std::fflush(stdout);
  ::_exit(status);
}
