// Norvik's SFTP client against OpenSSH's `sftp`, through one real sshd on loopback, in one run:
// a streamed get, a `transfer_file` put, and the peak memory of a put. Speed never fails anything;
// the figures are for reading. Run from the repository root (bench/run sftp).
//
//   NORVIK_BENCH_MB   size of the random file (default 1024)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/ssh/connect.hpp"
#include "core/ssh/sftp/open.hpp"
#include "core/ssh/sftp/transfer.hpp"
#include "utils/random.hpp"
#include "utils/app_handle.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

struct Setup {
  fs::path work;
  fs::path user_dir;
  std::string password;
  std::uint16_t port = 0;
  std::string remote_dir;
};

module::SshParam param(const Setup& s) {
  module::SshParam p;
  p.username = "nvtest";
  p.pwd = s.password;
  p.auth_type = module::AuthType::Pwd;
  p.ip = "127.0.0.1";
  p.port = s.port;
  return p;
}

std::string reference_sftp(const Setup& s, const std::string& batch_line) {
  const fs::path batch = s.work / "batch";
  std::ofstream(batch) << batch_line << "\n";
  return fmt::format(
      "sftp -q -b '{}' -i '{}' -P {} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR "
      "nvtest@127.0.0.1 >/dev/null",
      batch.string(), (s.user_dir / "id_ed25519").string(), s.port);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

utils::Result<void> norvik_put(core::ssh::SshConnection& conn, const std::string& remote_dir, const std::string& local) {
  auto session = core::ssh::sftp::open_sftp_session(conn);
  if (!session) return std::unexpected(session.error());
  return core::ssh::sftp::transfer_file(**session, remote_dir, local);
}

utils::Result<void> norvik_get(core::ssh::SshConnection& conn, const std::string& remote, const std::string& local) {
  using namespace core::ssh::sftp;
  auto session = open_sftp_session(conn);
  if (!session) return std::unexpected(session.error());
  auto file = (*session)->open(remote, open_flag::kRead);
  if (!file) return std::unexpected(file.error());
  const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return utils::fail("cannot create " + local);
  SftpFileReader reader(*file);
  std::vector<std::uint8_t> buffer(1 << 20);
  utils::Result<void> result;
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) {
      result = std::unexpected(n.error());
      break;
    }
    if (*n == 0) break;
    if (::write(fd, buffer.data(), *n) != static_cast<ssize_t>(*n)) {
      result = utils::fail("local write failed");
      break;
    }
  }
  ::close(fd);
  return result;
}

// Peak resident memory (MiB) of a program run as a child, its own children included.
double child_peak_mib(std::vector<std::string> argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void print_rate(const char* name, double megabytes, double ours, double reference) {
  const double n = megabytes / ours;
  const double r = megabytes / reference;
  std::printf("%-18s norvik=%.1fMB/s reference=%.1fMB/s ratio=%.2f (target ≥ 1.0)\n", (std::string(name) + ":").c_str(), n,
              r, n / r);
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  // No desktop shell here: the application home comes from HOME like in a headless run.
  utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());
  // The peak-memory child: one connection and one put, nothing else in the process.
  if (argc == 6 && std::string(argv[1]) == "--put-child") {
    s.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    s.password = read_text(argv[3]);
    auto c = core::ssh::connect_ssh(param(s), true);
    return c && norvik_put(**c, argv[4], argv[5]).has_value() ? 0 : 1;
  }
  const long mib = std::getenv("NORVIK_BENCH_MB") ? std::atol(std::getenv("NORVIK_BENCH_MB")) : 1024;
  const double megabytes = static_cast<double>(mib) * 1048576.0 / 1e6;

  char tmpl[] = "/tmp/norvik-bench-sftp-XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  s.work = tmpl;
  const std::string peer = (s.work / "sshd").string();
  // Whatever happens below, the peer stops and the scratch files go.
  struct Cleanup {
    Setup& s;
    std::string peer;
    ~Cleanup() {
      run("tests/peers/sshd.sh stop '" + peer + "' 2>/dev/null");
      std::error_code ec;
      if (!s.remote_dir.empty()) fs::remove_all(s.remote_dir, ec);
      fs::remove_all(s.work, ec);
    }
  } cleanup{s, peer};
  fs::create_directories(s.work / "home/.local/share");
  ::setenv("HOME", (s.work / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (s.work / "home/.local/share").c_str(), 1);

  auto user_dir = run("tests/peers/test_user.sh 2>/dev/null");
  if (!user_dir) {
    std::fprintf(stderr, "sftp: needs root and tests/peers (run from the repository root)\n");
    return 2;
  }
  s.user_dir = *user_dir;
  s.password = read_text(s.user_dir / "password");
  auto port = run("tests/peers/sshd.sh start '" + peer + "'");
  if (!port) {
    std::fprintf(stderr, "sftp: sshd did not start\n");
    return 2;
  }
  s.port = static_cast<std::uint16_t>(std::stoi(*port));
  s.remote_dir = "/tmp/norvik-bench-remote-" + utils::random_hex_id().substr(0, 8);
  fs::create_directories(s.remote_dir);
  run("chown nvtest '" + s.remote_dir + "'");

  const std::string local = (s.work / "data.bin").string();
  run(fmt::format("head -c {} /dev/urandom > '{}'", mib * 1048576, local));

  auto conn = core::ssh::connect_ssh(param(s), true);
  if (!conn) {
    std::fprintf(stderr, "sftp: %s\n", conn.error().message.c_str());
    return 2;
  }

  // Interleaved so that both tools see the same machine state.
  auto t0 = Clock::now();
  auto put = norvik_put(**conn, s.remote_dir, local);
  const double ours_put = seconds_since(t0);
  t0 = Clock::now();
  const int ref_put_rc = std::system(reference_sftp(s, fmt::format("put '{}' '{}/ref.bin'", local, s.remote_dir)).c_str());
  const double ref_put = seconds_since(t0);

  const std::string remote = s.remote_dir + "/data.bin";
  t0 = Clock::now();
  auto get = norvik_get(**conn, remote, (s.work / "back.bin").string());
  const double ours_get = seconds_since(t0);
  t0 = Clock::now();
  const int ref_get_rc = std::system(reference_sftp(s, fmt::format("get '{}' '{}'", remote, (s.work / "ref-back.bin").string())).c_str());
  const double ref_get = seconds_since(t0);

  if (!put || !get || ref_put_rc != 0 || ref_get_rc != 0) {
    std::fprintf(stderr, "sftp: a transfer failed (%s / %s)\n", put ? "ok" : put.error().message.c_str(),
                 get ? "ok" : get.error().message.c_str());
  }
  print_rate("sftp_get_loopback", megabytes, ours_get, ref_get);
  print_rate("sftp_put_loopback", megabytes, ours_put, ref_put);

  // Peak memory of one put each, in fresh processes.
  const double ours_rss = child_peak_mib({"/proc/self/exe", "--put-child", std::to_string(s.port),
                                          (s.user_dir / "password").string(), s.remote_dir, local});
  const fs::path batch = s.work / "rss-batch";
  std::ofstream(batch) << fmt::format("put '{}' '{}/ref.bin'\n", local, s.remote_dir);
  const double ref_rss = child_peak_mib({"sftp", "-q", "-b", batch.string(), "-i", (s.user_dir / "id_ed25519").string(),
                                         "-P", std::to_string(s.port), "-o", "StrictHostKeyChecking=no", "-o",
                                         "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "nvtest@127.0.0.1"});
  std::printf("%-18s norvik=%.1fMiB reference=%.1fMiB ratio=%.2f (target ≥ 0.5)\n", "sftp_peak_rss:", ours_rss, ref_rss,
              ours_rss > 0 ? ref_rss / ours_rss : 0.0);

  conn->reset();
  return 0;
}
