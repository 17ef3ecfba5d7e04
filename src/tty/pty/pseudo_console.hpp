#pragma once
// A local program in a pseudo terminal: openpty, then fork and execve with the program as session
// and process-group leader on the terminal's slave side. The local terminal's only way to the
// operating system.
//
//   auto launch = tty::prepare_launch({"bash", {"-l"}, {{"A", "1"}}, std::nullopt});
//   auto console = tty::PseudoConsole::open(rows, cols);
//   console->start(*launch);        // a program that cannot start fails here, with errno's text
//   write(console->master(), ...);  // the terminal's input and output
//   console->kill_group();          // SIGKILL to the whole process group
//   console->reap();
//
// Everything the child needs (program path, argv, envp, directory) is built before fork; the child
// allocates nothing. Its signal dispositions are reset and its signal mask emptied (what this
// process ignores or blocks must not leak into the program), and every descriptor above 2 is closed
// on exec. The child is not reaped before kill_group, so its pid cannot be reused under the kill.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy/unique_fd.hpp"
#include "utils/error.hpp"

namespace tty {

struct ProcessLaunch {
  // A path, or a bare name looked up in the PATH of the program's final environment.
  std::string command;
  std::vector<std::string> args;
  // Added to (and overriding) the application's environment and the terminal's three variables.
  std::map<std::string, std::string> env;
  std::optional<std::string> cwd;
};

struct PreparedLaunch {
  std::string path;               // absolute program path
  std::vector<std::string> argv;  // argv[0] is the command as given
  std::vector<std::string> envp;  // NAME=value
  std::string cwd;                // absolute working directory
};

// The environment the program gets before its own pairs: the application's, then these.
inline constexpr std::string_view kTermVariables[][2] = {
    {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "Norvik"}};

// Resolves `launch` against this process's environment and current directory. Fails, naming the
// problem, for an empty command, a NUL inside the command, an argument or an env entry, an env name
// that is empty or holds "=", and a program that cannot be found or is not executable.
utils::Result<PreparedLaunch> prepare_launch(const ProcessLaunch& launch);
// The same against a given base environment and current directory (tests).
utils::Result<PreparedLaunch> prepare_launch(const ProcessLaunch& launch, const std::vector<std::string>& base_env,
                                             const std::string& current_dir);

class PseudoConsole {
 public:
  // A pseudo terminal of rows x cols (pixels 0); both ends close-on-exec.
  static utils::Result<PseudoConsole> open(std::uint16_t rows, std::uint16_t cols);

  PseudoConsole(PseudoConsole&&) noexcept;
  PseudoConsole& operator=(PseudoConsole&&) noexcept;
  PseudoConsole(const PseudoConsole&) = delete;
  PseudoConsole& operator=(const PseudoConsole&) = delete;
  // Kills and reaps a child still running, then closes the terminal.
  ~PseudoConsole();

  // Starts the program on the slave side and releases our copy of it. A failure of execve in the
  // child comes back as "cannot start <path>: <reason>".
  utils::Result<void> start(const PreparedLaunch& launch);

  // The master side: the program's output is read from it and its input written to it.
  int master() const { return master_.get(); }
  pid_t pid() const { return pid_; }

  // Writes every byte, waiting while the terminal's input buffer is full, and gives the number
  // written. When `interrupt_fd` (if given) becomes readable during such a wait, it stops early so
  // the caller can look at what arrived (a Close must not wait behind a program that never reads).
  utils::Result<std::size_t> write_all(std::string_view bytes, int interrupt_fd = -1) const;
  utils::Result<void> resize(std::uint16_t rows, std::uint16_t cols) const;

  // SIGKILL to the program's process group. A program that already exited but is not yet reaped
  // still counts as killed.
  utils::Result<void> kill_group() const;
  // Waits for the child to end (after kill_group this is immediate).
  void reap();

 private:
  PseudoConsole(core::proxy::UniqueFd master, core::proxy::UniqueFd slave);
  void shut_down();

  core::proxy::UniqueFd master_;
  core::proxy::UniqueFd slave_;
  pid_t pid_ = -1;
  bool reaped_ = true;
};

}  // namespace tty
