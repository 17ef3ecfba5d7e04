#pragma once
// One running instance per user. The first launch holds an exclusive lock on `instance.lock` and
// listens on `instance.sock`, both in a private (0700) directory of the user; a later launch finds
// the lock taken, knocks on the socket and ends. The knock carries nothing: the first instance
// checks that the knocking process belongs to the same user, reads nothing and only focuses its
// main window.
//
// The lock, not the socket, decides who is first, so two launches at the same moment cannot both
// bind; a socket left behind by a crashed instance is removed by the next first instance. The
// socket is a path in our own directory because the abstract namespace is open to every user.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "utils/error.hpp"

namespace shell {

class SingleInstance {
 public:
  enum class Role {
    first,      // we hold the lock and listen
    second,     // another instance runs; we knocked (or tried to)
    unguarded,  // no safe place for the lock: run without the guard
  };

  // The directory for the lock and socket: `$XDG_RUNTIME_DIR/<identifier>` when XDG_RUNTIME_DIR is
  // a usable directory of ours, else `<temp>/norvik-<uid>`. Nothing when neither can be made ours.
  static std::optional<std::filesystem::path> choose_dir(const std::string& identifier);

  // Creates `dir` (0700) when missing and accepts it only when lstat shows a real directory owned
  // by us with mode 0700.
  static bool make_private_dir(const std::filesystem::path& dir);

  // Takes the lock in `dir`; on success listens, else knocks (retrying while the first instance is
  // still binding, up to `knock_limit`).
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& dir,
                                                 std::chrono::milliseconds knock_limit = std::chrono::seconds(2));

  // The guard for this user; `unguarded` (with a warning) when no private directory can be had.
  static std::unique_ptr<SingleInstance> acquire_for(const std::string& identifier);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  // The listening socket (first instance only, else -1): readable when a launch knocked.
  int listen_fd() const { return listen_fd_; }

  // Accepts every pending knock; returns how many came from our own user. Knocks of other users
  // are closed and logged.
  int accept_knocks();

  // Closes the socket and the lock and removes the socket file (before the process starts again).
  void release();

  // True when the peer on a connected unix socket runs as `uid`.
  static bool peer_is(int fd, uid_t uid);

 private:
  SingleInstance(Role role, std::filesystem::path dir);

  Role role_;
  std::filesystem::path dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace shell
