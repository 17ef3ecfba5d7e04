#pragma once
// The application's fixed configuration: who it is, the one window that exists from the start,
// where its pages come from, and the updater's settings. Built once per process and never changed.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A window as the shell creates it. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;  // an application route ("/", "/norvik/editor?…") or "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys_enabled = false;
  bool create = true;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct UpdaterConfig {
  bool active = true;
  bool dialog = false;
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;  // those created at start-up
  // The development server a dev build loads the UI from.
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  UpdaterConfig updater;
  std::vector<std::string> capabilities;
  std::vector<std::string> plugins;  // in the order the builder registers them
  // The origin of the sign-in page's QR image service (no trailing "/"): the page builds the
  // image address from it and the content policy lets images come from it.
  std::string qr_host;
};

inline constexpr std::string_view kMainWindowLabel = "Norvik";
// Every window a page opens is an editor, labelled with this prefix.
inline constexpr std::string_view kEditorLabelPrefix = "编辑器";
inline constexpr std::string_view kAppOrigin = "norvik://localhost";
inline constexpr std::string_view kAppScheme = "norvik";

// The record, with the identifier, updater endpoint and public key of the build settings.
const AppConfig& app_config();

// The main window's record (label `Norvik`).
const WindowConfig& main_window_config();

// The content-security policy every page and asset of ours is served with. One script injected
// into a page could call every command of the back end; under this policy it does not run (only
// our own files, or scripts whose hash the asset table records) and could not send anything
// out (the page talks to the back end only through the shell's messages). Images may also come
// from the sign-in page's QR image service, `qr_host`. The duplicates of `script_hashes` are dropped.
std::string content_security_policy(std::span<const std::string_view> script_hashes, std::string_view qr_host);

// Whether `origin` is a bare http(s) origin ("scheme://host[:port]", nothing after it): such a text
// is one source of the content policy, and no blank, ";" or "," in it can add another source or a
// directive of its own.
bool is_plain_origin(std::string_view origin);

}  // namespace shell
