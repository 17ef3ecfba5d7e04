#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "shell/builder.hpp"

namespace shell {
namespace {

std::string no_window_text(std::string_view label) { return fmt::format("there is no window labelled `{}`", label); }

// Runs `use` on the window the call is about, or rejects.
template <class F>
void with_window(App& app, BuiltinCall& call, F&& use) {
  const auto label = call.target_label();
  auto window = app.window(label);
  if (!window) return call.responder.reject(no_window_text(label));
  use(*window);
}

void add_window_builtins(Builtins& builtins, App& app) {
  builtins.add("plugin:window|minimize", [&app](BuiltinCall& call) {
    with_window(app, call, [&](Window& w) {
      w.minimize();
      call.responder.resolve(nullptr);
    });
  });
  builtins.add("plugin:window|show", [&app](BuiltinCall& call) {
    with_window(app, call, [&](Window& w) {
      w.show();
      call.responder.resolve(nullptr);
    });
  });
  builtins.add("plugin:window|set_focus", [&app](BuiltinCall& call) {
    with_window(app, call, [&](Window& w) {
      if (!w.set_focus()) return call.responder.reject(fmt::format("window `{}` cannot take the focus", w.label()));
      call.responder.resolve(nullptr);
    });
  });
  builtins.add("plugin:window|close", [&app](BuiltinCall& call) {
    with_window(app, call, [&](Window& w) {
      w.request_close();
      call.responder.resolve(nullptr);
    });
  });
  builtins.add("plugin:window|toggle_maximize", [&app](BuiltinCall& call) {
    with_window(app, call, [&](Window& w) {
      auto responder = std::make_shared<plugin::Responder>(std::move(call.responder));
      w.toggle_maximize([responder] { responder->resolve(nullptr); });
    });
  });
  builtins.add("plugin:window|is_maximized", [&app](BuiltinCall& call) {
    with_window(app, call, [&](Window& w) { call.responder.resolve(w.is_maximized()); });
  });
  builtins.add("plugin:window|is_minimized", [&app](BuiltinCall& call) {
    with_window(app, call, [&](Window& w) { call.responder.resolve(w.is_minimized()); });
  });
  builtins.add("plugin:window|start_dragging", [&app](BuiltinCall& call) {
    // Always the caller: only a press in its own page can start a move.
    auto window = app.window(call.caller);
    if (!window) return call.responder.reject(no_window_text(call.caller));
    window->start_dragging();
    call.responder.resolve(nullptr);
  });
  builtins.add("plugin:window|get_all_windows", [&app](BuiltinCall& call) {
    Json labels = Json::array();
    for (const auto& w : app.windows()) labels.push_back(w->label());
    call.responder.resolve(std::move(labels));
  });
  builtins.add("plugin:window|create", [&app](BuiltinCall& call) {
    auto options = call.object("options");
    if (!options) return call.responder.reject(options.error().message);
    auto text = [&](const char* key) -> std::string {
      auto it = options->find(key);
      return it != options->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto flag = [&](const char* key, bool fallback) {
      auto it = options->find(key);
      return it != options->end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    auto number = [&](const char* key, int fallback) {
      auto it = options->find(key);
      if (it == options->end() || !it->is_number()) return fallback;
      const double value = it->get<double>();
      // Out-of-range sizes are faults the request check reports, not something to wrap around.
      if (!(value > -1e6 && value < 1e6)) return 0;
      return static_cast<int>(value);
    };
    WindowRequest request;
    request.label = text("label");
    request.url = text("url");
    request.title = text("title");
    request.width = number("width", 800);
    request.height = number("height", 600);
    request.transparent = flag("transparent", false);
    request.resizable = flag("resizable", true);
    request.decorations = flag("decorations", true);
    request.center = flag("center", false);
    request.focus = flag("focus", true);
    request.shadow = flag("shadow", true);
    if (auto theme = options->find("theme"); theme != options->end() && theme->is_string()) {
      request.theme = theme->get<std::string>();
    }
    if (auto fault = window_request_fault(request)) return call.responder.reject(*fault);
    if (auto made = app.create_window(request); !made) return call.responder.reject(made.error().message);
    call.responder.resolve(nullptr);
  });
}

}  // namespace

std::optional<std::string> window_request_fault(const WindowRequest& request) {
  if (request.label.empty()) return std::string("a window needs a label");
  // A window's grants follow its label: a page that could name its window "Norvik" or "main"
  // would take the updater's. The only windows pages open are editors.
  if (request.label == kMainWindowLabel || request.label == "main") {
    return fmt::format("the window label `{}` is kept for the application", request.label);
  }
  if (!request.label.starts_with(kEditorLabelPrefix)) {
    return fmt::format("a window label must begin with \"{}\": `{}` does not", kEditorLabelPrefix, request.label);
  }
  const auto& url = request.url;
  if (url.empty() || url.front() != '/' || url.starts_with("//") || url.find('\\') != std::string::npos ||
      std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return fmt::format("`{}` is not an application route", url);
  }
  if (request.width <= 0 || request.height <= 0) {
    return fmt::format("the window size {}x{} is not positive", request.width, request.height);
  }
  return std::nullopt;
}

std::string duplicate_label_text(std::string_view label) {
  return fmt::format("a window labelled `{}` already exists", label);
}

std::string os_platform() { return "linux"; }

std::string os_version() {
  utsname name{};
  if (::uname(&name) != 0) return {};
  return name.release;
}

// Whether the web view's GL can only be Mesa's software rasteriser: asked to (LIBGL_ALWAYS_SOFTWARE),
// or no GPU render node this user may open (a virtual display, a container, a VM without one). The
// page cannot tell, since WebKit names every WebGL renderer alike, and its terminal then draws on a
// 2D canvas: WebGL frames rasterised on the CPU hold the page's main thread and starve the
// emulator's parser under a flood of output.
bool software_gl() {
  static const bool software = [] {
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced != nullptr && *forced != '\0' && std::string_view(forced) != "0") return true;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
      const auto& node = it->path();
      if (node.filename().native().starts_with("renderD") && ::access(node.c_str(), R_OK | W_OK) == 0) return false;
    }
    return true;
  }();
  return software;
}

void add_core_builtins(Builtins& builtins, App& app, const AppConfig& config) {
  builtins.add(std::string(Router::kInitKey), [version = config.version, qr_host = config.qr_host](BuiltinCall& call) {
    call.responder.resolve(Json{{"label", call.caller},
                                {"platform", os_platform()},
                                {"osVersion", os_version()},
                                {"appVersion", version},
                                {"qrHost", qr_host},
                                {"softwareGl", software_gl()}});
  });
  builtins.add("plugin:event|emit", [&app](BuiltinCall& call) {
    auto name = call.text("event");
    if (!name) return call.responder.reject(name.error().message);
    auto payload = call.arguments.find("payload");
    app.events().emit(*name, payload == call.arguments.end() ? Json() : *payload);
    call.responder.resolve(nullptr);
  });
  add_window_builtins(builtins, app);
}

}  // namespace shell
