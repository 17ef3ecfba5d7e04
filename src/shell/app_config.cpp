#include "shell/app_config.hpp"

#include "build_settings.hpp"

#include <set>

namespace shell {
namespace {

AppConfig make_config() {
  AppConfig config;
  config.product_name = "Norvik";
  config.version = "2.0.2";
  config.identifier = build_settings::kAppIdentifier;
  config.package = {"Norvik", "2.0.2", "Vantor", "Norvik", "Norvik"};

  WindowConfig main;
  main.label = std::string(kMainWindowLabel);
  main.url = "index.html";
  main.title = "Norvik";
  main.width = 1200;
  main.height = 700;
  main.min_width = 1000;
  main.min_height = 700;
  main.center = true;
  main.decorations = false;
  main.transparent = true;
  main.shadow = false;
  main.drag_drop_enabled = false;
  main.zoom_hotkeys_enabled = false;
  config.windows.push_back(main);

  config.dev_url = "http://localhost:3201/";
  config.frontend_dist = "../dist";
  config.icons = {"icons/new/icon_32x32.png",      "icons/new/icon_128x128.png", "icons/new/icon_128x128@2x.png",
                  "icons/new/icon_256x256@2x.png", "icons/new/icon_256x256.png", "icons/icon.icns",
                  "icons/icon.ico"};
  config.updater.active = true;
  config.updater.dialog = false;
  config.updater.endpoints = {build_settings::kUpdateEndpoint};
  config.updater.pubkey = build_settings::kUpdatePublicKey;
  config.capabilities = {"desktop-capability", "migrated", "windows-desktop-capability"};
  config.plugins = {"updater", "clipboard-manager", "os", "process", "dialog", "fs", "shell", "store"};
  std::string_view qr = build_settings::kQrHost;
  while (qr.ends_with('/')) qr.remove_suffix(1);  // an origin, as the sign-in page takes it
  config.qr_host = qr;
  return config;
}

}  // namespace

const AppConfig& app_config() {
  static const AppConfig config = make_config();
  return config;
}

const WindowConfig& main_window_config() { return app_config().windows.front(); }

std::string content_security_policy(std::span<const std::string_view> script_hashes, std::string_view qr_host) {
  std::string scripts = "'self'";
  std::set<std::string_view> seen;
  for (auto hash : script_hashes) {
    if (hash.empty() || !seen.insert(hash).second) continue;
    scripts += ' ';
    scripts += hash;
  }
  std::string images = "'self' data: blob:";
  if (!qr_host.empty()) {
    images += ' ';
    images += qr_host;
  }
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src " + images +
         "; font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; "
         "form-action 'none'";
}

bool is_plain_origin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("https://")) rest = origin.substr(8);
  else if (origin.starts_with("http://")) rest = origin.substr(7);
  else return false;
  if (rest.empty()) return false;
  constexpr std::string_view kAllowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]";
  return rest.find_first_not_of(kAllowed) == std::string_view::npos;
}

}  // namespace shell
