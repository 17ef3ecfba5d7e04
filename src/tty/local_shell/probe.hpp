#pragma once
// Everything the shell providers learn about the machine goes through this one interface, so the
// detection rules (including those written for another platform's registry and search path) run
// and are tested against a fake on any machine.
#include <optional>
#include <string>
#include <string_view>

namespace tty {

// The two registry trees the providers read.
enum class RegistryRoot { local_machine, current_user };

class ShellProbe {
 public:
  virtual ~ShellProbe() = default;

  // An environment variable; none when it is missing or not valid Unicode.
  virtual std::optional<std::string> env(std::string_view name) const = 0;
  // A string value under a registry key (the empty value name is the key's default value); none for
  // a missing key or value, or a value that is not a string. A machine without a registry has none.
  virtual std::optional<std::string> registry(RegistryRoot root, std::string_view key,
                                              std::string_view value) const = 0;
  // The path's metadata can be read: it exists, as a file or a directory.
  virtual bool exists(std::string_view path) const = 0;
  virtual bool is_dir(std::string_view path) const = 0;
  // The platform's executable lookup along the search path; a full path or none.
  virtual std::optional<std::string> which(std::string_view name) const = 0;
  // A whole (small) text file, or none when it cannot be read.
  virtual std::optional<std::string> read_file(std::string_view path) const = 0;
  // A regular file (after following links) that the current user may execute.
  virtual bool is_executable_regular_file(std::string_view path) const = 0;
};

// The probe of the machine we run on: the process environment, `PATH`, the file system; no
// registry.
class SystemShellProbe final : public ShellProbe {
 public:
  std::optional<std::string> env(std::string_view name) const override;
  std::optional<std::string> registry(RegistryRoot root, std::string_view key, std::string_view value) const override;
  bool exists(std::string_view path) const override;
  bool is_dir(std::string_view path) const override;
  std::optional<std::string> which(std::string_view name) const override;
  std::optional<std::string> read_file(std::string_view path) const override;
  bool is_executable_regular_file(std::string_view path) const override;
};

const ShellProbe& system_shell_probe();

}  // namespace tty
