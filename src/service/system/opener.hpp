#pragma once
// "Open with the system": hands a local path to the desktop's default handler, as a double click in
// the file manager does.
#include "utils/error.hpp"

#include <chrono>
#include <string>

namespace service::system {

class Opener {
 public:
  virtual ~Opener() = default;
  // Returns once the launcher has handed the path over; fails with the launcher's text.
  virtual utils::Result<void> open(const std::string& path) = 0;
};

// Runs `xdg-open ABSOLUTE_PATH` without a shell and waits for it to exit. The path is made absolute
// first, so a name starting with "-" can never be read as an option, and the launcher only ever sees
// a path (never a URL a page slipped in). Our own descriptors are not inherited by the launcher or
// the program it starts.
class XdgOpener final : public Opener {
 public:
  // `program` is looked up on PATH. A launcher still running after `wait_limit` has started the
  // handler (some run it in the foreground): the call succeeds and the launcher is reaped later.
  explicit XdgOpener(std::string program = "xdg-open",
                     std::chrono::milliseconds wait_limit = std::chrono::seconds(10));
  utils::Result<void> open(const std::string& path) override;

 private:
  std::string program_;
  std::chrono::milliseconds wait_limit_;
};

}  // namespace service::system
