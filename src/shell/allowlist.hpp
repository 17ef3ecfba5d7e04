#pragma once
// Which of the shell's built-in operations a window may call. A built-in is named by its key,
// "plugin:<plugin>|<command>", and granted to window-label patterns; a key that is not in the table
// is refused everywhere. The application's own commands are never checked here: every window may
// call every one of them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Glob over the label's bytes: "*" matches any run of bytes, everything else itself,
// case-sensitively.
bool label_matches(std::string_view pattern, std::string_view label);

class Allowlist {
 public:
  struct Entry {
    std::string key;
    std::vector<std::string> windows;  // label patterns
  };

  explicit Allowlist(std::vector<Entry> entries);

  // The application's effective grants.
  static const Allowlist& application();

  bool allows(std::string_view key, std::string_view label) const;

  // Empty when allowed, else the text the page receives.
  std::optional<std::string> check(std::string_view key, std::string_view label) const;

  static std::string refused_text(std::string_view key, std::string_view label);

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;  // sorted by key
};

}  // namespace shell
