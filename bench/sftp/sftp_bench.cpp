// Norvik's SSH and SFTP clients against OpenSSH's `ssh` and `sftp`, through one real sshd on
// loopback, doing the same work on both sides: every timed span opens a fresh connection and logs
// in with the same key, so start-up, key exchange and authentication are paid by both.
//
//   sftp_get_loopback / sftp_put_loopback   one file each way; the sides alternate over pairs and
//                                           the median of the pairs' ratios is printed
//   sftp_get_20ms / sftp_put_20ms           the same through tests/peers/delay_relay.sh holding
//                                           each direction 10 ms (a 20 ms round trip), both sides
//   sftp_peak_rss                           peak resident memory of one put, summed over the
//                                           process tree (sftp and its ssh)
//   ssh_connect_exec                        connect, authenticate and run `true`, median of 20
//
// Every copy is checked for its size and SHA-256; any failure ends the run with a non-zero status
// and no figure. Run from the repository root (bench/run sftp).
//
//   NORVIK_BENCH_MB      size of the random file (default 1024)
//   NORVIK_BENCH_PAIRS   pairs of transfers each way, on loopback and through the relay (at least 3;
//                        by default 7 on loopback, where a pair takes seconds and the ratio of 3
//                        pairs swung by a tenth from run to run, and 3 through the relay)
//   NORVIK_BENCH_ONLY    sftp_get_loopback: that figure alone, so more pairs of it stay cheap
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/sftp/open.hpp"
#include "core/ssh/sftp/transfer.hpp"
#include "utils/random.hpp"
#include "utils/app_handle.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using bench::Failure;

using bench::run;
using bench::seconds_of;

struct Setup {
  fs::path work;
  fs::path key_file;
  std::uint16_t port = 0;
  fs::path remote_dir;  // on the same machine, so the copies can be checked where they landed
};

module::SshParam param(const Setup& s) {
  return bench::key_login("nvtest", bench::read_value(s.key_file) + "\n", s.port);
}

// OpenSSH's options for the same login: the same key, no host-key prompt, no agent or password.
std::vector<std::string> openssh_options(const Setup& s, const char* port_flag) {
  return {"-i", s.key_file.string(), port_flag, std::to_string(s.port), "-o", "StrictHostKeyChecking=no",
          "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR"};
}

std::vector<std::string> reference_sftp(const Setup& s, const std::string& batch_line, const std::string& name) {
  const fs::path batch = s.work / (name + ".batch");
  std::ofstream(batch) << batch_line << "\n";
  std::vector<std::string> argv = {"sftp", "-q", "-b", batch.string()};
  for (auto& o : openssh_options(s, "-P")) argv.push_back(std::move(o));
  argv.push_back("nvtest@127.0.0.1");
  return argv;
}

// Runs argv as a child with its output discarded.
pid_t spawn(const std::vector<std::string>& argv) { return bench::spawn(argv, bench::Stdio::no_stdout); }

// Fails unless the child exits with 0.
void wait_ok(pid_t pid, const std::string& what) {
  if (!bench::exited_ok(pid)) throw Failure(what + " failed");
}

struct Digest {
  std::uintmax_t size = 0;
  std::string sha256;
  bool operator==(const Digest&) const = default;
};

Digest digest_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure("cannot read " + file.string());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  Digest d;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    d.size += n;
    EVP_DigestUpdate(ctx, buffer.data(), n);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, md, &length);
  EVP_MD_CTX_free(ctx);
  for (unsigned int i = 0; i < length; ++i) d.sha256 += fmt::format("{:02x}", md[i]);
  return d;
}

void check_copy(const fs::path& copy, const Digest& source, const std::string& side) {
  const Digest got = digest_of(copy);
  if (!(got == source))
    throw Failure(fmt::format("{}: the copy {} has {} bytes, SHA-256 {}; the source {} bytes, {}", side, copy.string(),
                              got.size, got.sha256, source.size, source.sha256));
  fs::remove(copy);
}

// ---- norvik: a fresh connection inside each timed span ----

std::shared_ptr<core::ssh::SshConnection> connect(const Setup& s, bool tune_for_sftp) {
  auto c = core::ssh::connect_ssh(param(s), tune_for_sftp);
  if (!c) throw Failure("norvik connect: " + c.error().message);
  return *c;
}

void norvik_put(const Setup& s, const std::string& local, const fs::path& remote_dir) {
  auto conn = connect(s, true);
  auto session = core::ssh::sftp::open_sftp_session(*conn);
  if (!session) throw Failure("norvik sftp session: " + session.error().message);
  if (auto done = core::ssh::sftp::transfer_file(**session, remote_dir.string(), local); !done)
    throw Failure("norvik put: " + done.error().message);
  session->reset();
  conn->disconnect();
}

// The download the file manager runs: its size from FSTAT, the local file opened without
// following a link, each reply written on as it comes.
void norvik_get(const Setup& s, const std::string& remote, const std::string& local) {
  auto conn = connect(s, true);
  auto session = core::ssh::sftp::open_sftp_session(*conn);
  if (!session) throw Failure("norvik sftp session: " + session.error().message);
  if (auto done = core::ssh::sftp::download_transfer_file(**session, remote, local); !done)
    throw Failure("norvik get: " + done.error().message);
  session->reset();
  conn->disconnect();
}

void norvik_connect_exec(const Setup& s) {
  auto conn = connect(s, false);
  auto out = core::ssh::exec_on(*conn, "true", Clock::now() + 30s);
  if (!out) throw Failure("norvik exec: " + out.error().message);
  conn->disconnect();
}

// ---- peak memory of a process tree ----

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid …; comm may hold blanks and parentheses, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
      parent_of[std::stoi(name)] = ppid;
  }
  return parent_of;
}

long rss_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Runs argv and samples the resident memory of it and all its descendants every 5 ms; gives the
// largest sum seen, in MiB.
double tree_peak_mib(const std::vector<std::string>& argv, const std::string& what) {
  const pid_t root = spawn(argv);
  long peak = 0;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(root, &status, WNOHANG);
    if (done == root) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Failure(what + " failed");
      break;
    }
    const auto parent_of = parents();
    std::vector<pid_t> tree = {root};
    for (std::size_t i = 0; i < tree.size(); ++i)
      for (const auto& [pid, ppid] : parent_of)
        if (ppid == tree[i]) tree.push_back(pid);
    long sum = 0;
    for (pid_t pid : tree) sum += rss_kib(pid);
    peak = std::max(peak, sum);
    std::this_thread::sleep_for(5ms);
  }
  if (peak == 0) throw Failure(what + ": no memory sample");
  return static_cast<double>(peak) / 1024.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Times both sides `pairs` times, in alternating order so neither always runs on a warmer machine.
struct Pairs {
  std::vector<double> ours, reference, ratios;  // ratio: reference time / our time
};
Pairs alternate(int pairs, const std::function<double()>& ours, const std::function<double()>& reference) {
  Pairs p;
  for (int i = 0; i < pairs; ++i) {
    double o = 0, r = 0;
    if (i % 2 == 0) {
      o = ours();
      r = reference();
    } else {
      r = reference();
      o = ours();
    }
    p.ours.push_back(o);
    p.reference.push_back(r);
    p.ratios.push_back(r / o);
  }
  return p;
}

// Both sides copy the local file up into the remote folder and the remote copy back down, through
// `s.port` (sshd itself, or the relay in front of it).
struct GetPut {
  Pairs get, put;
};
GetPut get_and_put(const Setup& s, const std::string& local, const Digest& source, int pairs, bool get_only = false) {
  GetPut out;
  // put: both copy the local file into the remote folder under a name of their own
  if (!get_only) out.put = alternate(
      pairs,
      [&] {
        const double t = seconds_of([&] { norvik_put(s, local, s.remote_dir); });
        check_copy(s.remote_dir / "data.bin", source, "norvik put");
        return t;
      },
      [&] {
        const auto argv = reference_sftp(s, fmt::format("put '{}' '{}/ref.bin'", local, s.remote_dir.string()), "put");
        const double t = seconds_of([&] { wait_ok(spawn(argv), "sftp put"); });
        check_copy(s.remote_dir / "ref.bin", source, "sftp put");
        return t;
      });

  // get: both read one remote copy into a local file
  const fs::path remote = s.remote_dir / "source.bin";
  if (!fs::exists(remote)) fs::copy_file(local, remote);
  run(fmt::format("chown nvtest '{}'", remote.string()));
  out.get = alternate(
      pairs,
      [&] {
        const fs::path back = s.work / "back.bin";
        const double t = seconds_of([&] { norvik_get(s, remote.string(), back.string()); });
        check_copy(back, source, "norvik get");
        return t;
      },
      [&] {
        const fs::path back = s.work / "ref-back.bin";
        const auto argv = reference_sftp(s, fmt::format("get '{}' '{}'", remote.string(), back.string()), "get");
        const double t = seconds_of([&] { wait_ok(spawn(argv), "sftp get"); });
        check_copy(back, source, "sftp get");
        return t;
      });

  return out;
}

int run_all(Setup& s, long mib, int loopback_pairs, int delayed_pairs, const std::string& self, bool get_only) {
  const double megabytes = static_cast<double>(mib) * 1048576.0 / 1e6;
  const std::string local = (s.work / "data.bin").string();
  if (!run(fmt::format("head -c {} /dev/urandom > '{}'", mib * 1048576, local))) throw Failure("cannot make the data file");
  const Digest source = digest_of(local);
  // The new file is written back before the first round rather than during it.
  ::sync();

  const auto rates = [&](const std::vector<double>& seconds) {
    std::vector<double> out;
    for (double t : seconds) out.push_back(megabytes / t);
    return out;
  };
  const auto rate = [&](const Pairs& p, const char* name) {
    std::printf("%-18s norvik=%.1fMB/s reference=%.1fMB/s ratio=%.2f (median of %d pairs, spread norvik %s reference %s "
                "ratio %s, target ≥ 1.0)\n",
                (std::string(name) + ":").c_str(), megabytes / median(p.ours), megabytes / median(p.reference),
                median(p.ratios), static_cast<int>(p.ratios.size()), bench::spread(rates(p.ours), 1).c_str(),
                bench::spread(rates(p.reference), 1).c_str(), bench::spread(p.ratios, 2).c_str());
  };

  const GetPut loopback = get_and_put(s, local, source, loopback_pairs, get_only);

  if (get_only) {
    rate(loopback.get, "sftp_get_loopback");
    return 0;
  }

  // peak memory of one put each, in fresh processes
  const double ours_rss = tree_peak_mib({self, "--put-child", std::to_string(s.port), s.key_file.string(),
                                         s.remote_dir.string(), local},
                                        "norvik put child");
  check_copy(s.remote_dir / "data.bin", source, "norvik put child");
  const double ref_rss = tree_peak_mib(
      reference_sftp(s, fmt::format("put '{}' '{}/ref.bin'", local, s.remote_dir.string()), "rss"), "sftp put");
  check_copy(s.remote_dir / "ref.bin", source, "sftp put (memory)");

  // connect, authenticate and run `true`
  std::vector<std::string> ssh_true = {"ssh"};
  for (auto& o : openssh_options(s, "-p")) ssh_true.push_back(std::move(o));
  ssh_true.push_back("nvtest@127.0.0.1");
  ssh_true.push_back("true");
  const Pairs exec = alternate(
      20, [&] { return seconds_of([&] { norvik_connect_exec(s); }); },
      [&] { return seconds_of([&] { wait_ok(spawn(ssh_true), "ssh true"); }); });

  // The same copies over a 20 ms round trip: the relay in front of the same sshd, for both sides.
  const fs::path relay_dir = s.work / "relay";
  auto relay_port = run(fmt::format("tests/peers/delay_relay.sh start '{}' {} --delay-ms 10", relay_dir.string(), s.port));
  if (!relay_port) throw Failure("the delaying relay did not start");
  Setup slow = s;
  slow.port = static_cast<std::uint16_t>(std::stoi(*relay_port));
  GetPut delayed;
  try {
    delayed = get_and_put(slow, local, source, delayed_pairs);
  } catch (...) {
    run(fmt::format("tests/peers/delay_relay.sh stop '{}'", relay_dir.string()));
    throw;
  }
  run(fmt::format("tests/peers/delay_relay.sh stop '{}'", relay_dir.string()));

  // Every run succeeded: only now a figure is printed.
  rate(loopback.get, "sftp_get_loopback");
  rate(loopback.put, "sftp_put_loopback");
  rate(delayed.get, "sftp_get_20ms");
  rate(delayed.put, "sftp_put_20ms");
  std::printf("%-18s norvik=%.1fMiB reference=%.1fMiB ratio=%.2f (target ≥ 0.5)\n", "sftp_peak_rss:", ours_rss, ref_rss,
              ref_rss / ours_rss);
  const auto ms = [](std::vector<double> v) {
    for (double& t : v) t *= 1000;
    return v;
  };
  std::printf("ssh_connect_exec: norvik=%.1fms reference=%.1fms ratio=%.2f (median of 20, spread norvik %s reference %s, "
              "target ≥ 1.0)\n",
              median(exec.ours) * 1000, median(exec.reference) * 1000, median(exec.reference) / median(exec.ours),
              bench::spread(ms(exec.ours), 1).c_str(), bench::spread(ms(exec.reference), 1).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  // No desktop shell here: the application home comes from HOME like in a headless run.
  utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());
  // The peak-memory child: one connection and one put, nothing else in the process.
  if (argc == 6 && std::string(argv[1]) == "--put-child") {
    s.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    s.key_file = argv[3];
    try {
      norvik_put(s, argv[5], argv[4]);
    } catch (const Failure& e) {
      std::fprintf(stderr, "sftp: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  const long mib = std::getenv("NORVIK_BENCH_MB") ? std::atol(std::getenv("NORVIK_BENCH_MB")) : 1024;
  const char* pairs_text = std::getenv("NORVIK_BENCH_PAIRS");
  const int loopback_pairs = pairs_text ? std::max(3, std::atoi(pairs_text)) : 7;
  const int delayed_pairs = pairs_text ? std::max(3, std::atoi(pairs_text)) : 3;
  const char* only = std::getenv("NORVIK_BENCH_ONLY");
  const bool get_only = only && std::string(only) == "sftp_get_loopback";
  if (only && !get_only) {
    std::fprintf(stderr, "sftp: NORVIK_BENCH_ONLY knows only sftp_get_loopback\n");
    return 2;
  }

  // The scratch folder lies in TMPDIR, which bench/run points at a folder it removes whatever happens.
  const auto made = bench::temp_dir("norvik-bench-sftp-");
  if (!made) return 2;
  s.work = *made;
  const std::string peer = (s.work / "sshd").string();
  // Whatever happens below, the peer stops and the scratch files go.
  struct Cleanup {
    Setup& s;
    std::string peer;
    ~Cleanup() {
      bench::stop_sshd(peer);
      std::error_code ec;
      if (!s.remote_dir.empty()) fs::remove_all(s.remote_dir, ec);
      fs::remove_all(s.work, ec);
    }
  } cleanup{s, peer};
  try {
    bench::use_home(s.work / "home");

    s.key_file = bench::make_test_user().key();
    s.port = bench::start_sshd(peer);
    bench::let_test_user_through(s.work);
    s.remote_dir = s.work / ("remote-" + utils::random_hex_id().substr(0, 8));
    fs::create_directories(s.remote_dir);
    run("chown nvtest '" + s.remote_dir.string() + "'");
    return run_all(s, mib, loopback_pairs, delayed_pairs, fs::read_symlink("/proc/self/exe").string(), get_only);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sftp: %s\n", e.what());
    return 1;
  }
}
