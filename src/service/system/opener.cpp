#include "service/system/opener.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

extern char** environ;

namespace service::system {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Blocks until `pid` exits and gives its wait status (or -1 when it cannot be waited for).
int wait_for_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string describe_status(const std::string& program, int status) {
  if (status < 0) return fmt::format("{} could not be waited for", program);
  if (WIFSIGNALED(status)) return fmt::format("{} was stopped by signal {}", program, WTERMSIG(status));
  return fmt::format("{} exited with status {}", program, WEXITSTATUS(status));
}

}  // namespace

XdgOpener::XdgOpener(std::string program, std::chrono::milliseconds wait_limit)
    : program_(std::move(program)), wait_limit_(wait_limit) {}

utils::Result<void> XdgOpener::open(const std::string& path) {
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec) return utils::fail(fmt::format("failed to start {}: {}", program_, ec.message()));

  FileActions files;
  // Descriptors from 3 up (the database, sockets, pipes) stay ours.
  posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  char* argv[] = {program_.data(), absolute.data(), nullptr};
  pid_t pid = 0;
  if (int err = posix_spawnp(&pid, program_.c_str(), &files.actions, nullptr, argv, environ); err != 0) {
    return utils::fail(fmt::format("failed to start {}: {}", program_, std::system_category().message(err)));
  }

  // The waiter owns the child until it exits, so it is reaped even when we stop waiting early.
  auto exit_status = std::make_shared<std::promise<int>>();
  auto exited = exit_status->get_future();
  std::thread([pid, exit_status] { exit_status->set_value(wait_for_exit(pid)); }).detach();
  if (exited.wait_for(wait_limit_) != std::future_status::ready) return {};

  const int status = exited.get();
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return utils::fail(describe_status(program_, status));
}

}  // namespace service::system
