// The application context: the configuration, the asset table and icon compiled into this
// executable, and the window grants.
#include "main/context.hpp"

#include "shell/allowlist.hpp"
#include "shell/app_config.hpp"
#include "shell/assets/asset_table.hpp"

namespace entry {

utils::Result<shell::Context> produce_application_context() {
  const auto& table = shell::assets::embedded_table();
  if (table.find("/index.html") == nullptr) return utils::fail("the embedded assets hold no /index.html");
  shell::Context context;
  context.config = &shell::app_config();
  context.assets = &table;
  context.icon_png = shell::assets::window_icon_png();
  context.allowlist = &shell::Allowlist::application();
  return context;
}

}  // namespace entry
