#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one web context for every window, our norvik://
// scheme serving the embedded assets, one script-message handler per window carrying the pages'
// calls, and the event loop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/builder.hpp"

namespace shell::gtk {

struct PlatformOptions {
  std::vector<std::string> argv;  // for a restart in place
  bool automation = false;        // WebDriver may drive the views (only with --automation)
  bool dev_server = false;        // load the UI from the development server
  // True when a stop signal came before the event loop could take it.
  std::function<bool()> stopped_early;
};

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(PlatformOptions options);
  utils::Result<std::shared_ptr<Shell>> create(const Context& context) override;

 private:
  PlatformOptions options_;
};

}  // namespace shell::gtk
