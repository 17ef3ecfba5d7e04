#pragma once
// A shell provider knows one family of shells and where it gets installed.
#include <string_view>
#include <vector>

#include "tty/local_shell/probe.hpp"
#include "tty/local_shell/shell_config.hpp"
#include "utils/error.hpp"

namespace tty {

class ShellProvider {
 public:
  virtual ~ShellProvider() = default;

  // The shells of this family found through `probe`, possibly none. Providers hold no state, so a
  // detection starts from scratch every time and sees shells installed a moment ago.
  virtual utils::Result<std::vector<ShellConfig>> detect(const ShellProbe& probe) const = 0;
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
  virtual bool is_supported() const { return true; }
};

}  // namespace tty
