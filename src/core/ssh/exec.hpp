#pragma once
// Single remote commands on exec channels, and the command lines built here.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/connection.hpp"
#include "core/ssh/shared_client.hpp"
#include "utils/error.hpp"

namespace core::ssh {

// A remote command started by a periodic UI poll gets this long.
inline constexpr std::chrono::seconds kPollCommandLimit{30};

// Every remote command the system runs by itself ends: one whose caller gave no deadline gets
// this long, so a server that never closes the channel cannot hold a tab or a panel for good.
inline constexpr std::chrono::minutes kExecDefaultLimit{5};
// kExecDefaultLimit, unless a test shortened it (the application never does).
std::chrono::milliseconds exec_default_limit();
void set_exec_default_limit_for_tests(std::chrono::milliseconds limit);
// The deadline of a run with no wall-clock limit: a step of the user's own transfer (a pack or an
// unpack, which shows progress and can be cancelled) takes as long as its tree needs. Only its
// open and the server's answer to the command keep their limits.
inline constexpr Deadline kNoDeadline = Deadline::max();
// Extracting an uploaded archive takes time in proportion to its size, so it gets longer.
inline constexpr std::chrono::minutes kExtractDefaultLimit{60};
// So does any command whose work grows with the tree it copies, packs or changes (cp -r, tar czf,
// chmod -R).
inline constexpr std::chrono::minutes kBulkCommandLimit{60};
inline Deadline bulk_deadline() { return Clock::now() + kBulkCommandLimit; }
// The most output one command may return (standard output and error together): 64 MiB, far more
// than any listing, script or status the application reads. Past it the command is ended and fails
// with "command output exceeds the limit of N bytes".
inline constexpr std::size_t kExecOutputLimit = std::size_t{64} << 20;

// Ends a run from another thread (a user's cancel). Closing the channel alone would leave a
// command that writes nothing to it (tar packing into a file) running on the server, so the
// command is first sent SIGTERM, then its channel is closed; the run fails with "command
// stopped". A run that starts after the stop ends at once.
class RunStop {
 public:
  void stop();
  bool stopped() const;

  // The run's side: true when the run may go on with `channel`, false when it was already
  // stopped. Once detach() returns, stop() no longer touches the channel.
  bool attach(SshChannel& channel);
  void detach();

 private:
  mutable std::mutex mutex_;  // held while a stop signals and closes the attached channel
  SshChannel* channel_ = nullptr;
  bool stopped_ = false;
};
inline constexpr std::string_view kStoppedText = "command stopped";

// Runs `command` on `channel` (a session channel that carried no request yet), collects standard
// output and standard error as bytes in arrival order and decodes them once, lossily. Exit status
// 0 gives the output (absent when nothing was printed); anything else fails with
// "Command exited with status: {status} errMsg: {output}" in optional form (None / Some(2) /
// Some("text")). The channel is closed at the end.
// Without a deadline the command gets exec_default_limit(); past it, or past `output_limit` bytes
// of output, the channel is closed and the run fails ("command timed out", or the limit's text).
// With kNoDeadline only the server's answer to the command has that limit, the run none.
// Closing the channel from another thread ends the run at once (a failure); so does `stop`.
utils::Result<std::optional<std::string>> exec_remote_command(SshChannel& channel, std::string_view command,
                                                              std::optional<Deadline> deadline = std::nullopt,
                                                              std::size_t output_limit = kExecOutputLimit,
                                                              RunStop* stop = nullptr);

// The same run, but the output comes back as the bytes the server sent, for callers that must use
// what is not UTF-8 (a file name). The failure texts are the decoded ones above.
utils::Result<std::optional<std::string>> exec_remote_command_bytes(SshChannel& channel, std::string_view command,
                                                                    std::optional<Deadline> deadline = std::nullopt,
                                                                    std::size_t output_limit = kExecOutputLimit,
                                                                    RunStop* stop = nullptr);

// Opens a fresh session channel on `connection` and runs `command` on it; the one deadline (or
// exec_default_limit()) covers the open and the run.
utils::Result<std::optional<std::string>> exec_on(SshConnection& connection, std::string_view command,
                                                  std::optional<Deadline> deadline = std::nullopt,
                                                  std::size_t output_limit = kExecOutputLimit,
                                                  RunStop* stop = nullptr);

// "test -f   '<path>' && echo exists || echo not exists" (-d for a directory).
utils::Result<bool> remote_path_exists(SshChannel& channel, std::string_view path, bool is_dir,
                                       std::optional<Deadline> deadline = std::nullopt);

// tar xzf '<archive>' -C '<dir>' [--transform='<expr>'] [-- '<member>' …] on a channel of its own,
// opened on `connection` (which the caller holds). With members, only those are extracted.
// Without a deadline the open and the run get kExtractDefaultLimit; kNoDeadline and `stop` are as
// for exec_remote_command.
utils::Result<void> remote_extract_tar_gz(SshConnection& connection, std::string_view archive,
                                          std::string_view target_dir, std::optional<std::string> transform,
                                          const std::vector<std::string>& members = {},
                                          std::optional<Deadline> deadline = std::nullopt, RunStop* stop = nullptr);

// chmod [-R ]<mode> '<path>', the mode from the permission words ("read", "write", "exec") of the
// three classes.
std::string build_chmod_command(const std::vector<std::string>& owner, const std::vector<std::string>& group,
                                const std::vector<std::string>& other, bool recursive, std::string_view path);

// The optional-value form of a text in error messages: Some("…") with \" \\ \n \r \t \0 escaped
// and other invisible characters as \u{hex}; None when absent.
std::string optional_text_form(const std::optional<std::string>& text);
void append_escaped(std::string& out, std::string_view text);
// The same escapes without the quotes: text from a server or a user kept on one log line, so it
// can neither forge a line nor carry terminal controls into a viewer.
std::string escaped_line(std::string_view text);

}  // namespace core::ssh
