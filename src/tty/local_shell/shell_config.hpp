#pragma once
// One shell found on this machine that can be started without any saved session: the session
// list offers it as a built-in local session and the local terminal starts it.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tty {

struct ShellConfig {
  // Unique across all providers; doubles as the built-in session's id.
  std::string id;
  std::string name;
  // A full path, or a bare file name the process start resolves through the search path.
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  // Added to (and overriding) the environment of the started program.
  std::map<std::string, std::string> env;

  bool operator==(const ShellConfig&) const = default;
};

}  // namespace tty
