#pragma once
// "Open with the system" for the page: http, https and mailto addresses, absolute local paths and
// file: URIs go to the desktop's default handler; every other kind is refused, so a page can
// never start a program or reach another scheme's handler through us. A path is opened, never
// run: the handler is chosen by its type.
#include <functional>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace shell {

// The URI handed to the desktop for `target`, or the refusal text:
//   "refused to open `<scheme>:` addresses" for another scheme,
//   "refused to open `<target>`: not an absolute path" for a relative path.
utils::Result<std::string> openable_uri(std::string_view target);

class Opener {
 public:
  using Launch = std::function<utils::Result<void>(const std::string& uri)>;

  // Launches through GIO's default handler for the URI's scheme or type.
  Opener();
  explicit Opener(Launch launch);

  utils::Result<void> open(std::string_view target) const;

 private:
  Launch launch_;
};

// GIO's launch of the default handler.
utils::Result<void> launch_default_handler(const std::string& uri);

}  // namespace shell
