#include "shell/allowlist.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

namespace shell {
namespace {

// Main window only, and "main", a label no window of ours carries.
const std::vector<std::string> kSetA = {"Norvik", "main"};
// Also every editor window.
const std::vector<std::string> kSetB = {"Norvik", "main", "编辑器*"};

struct Group {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

const std::initializer_list<Group> kSetBGroups = {
    {"app",
     {"app_hide", "app_show", "bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
      "shell_version"}},
    {"clipboard-manager", {"read_text", "write_text"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"copy_file", "exists", "fstat", "lstat", "mkdir", "open", "read", "read_dir", "read_file", "read_text_file",
      "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "seek", "stat", "unwatch", "watch",
      "write", "write_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    // "execute" is granted by the configuration but never built nor allowed: a page must not be
    // able to start programs.
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "print", "set_webview_focus",
      "webview_position", "webview_size"}},
    {"window",
     {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "get_all_windows",
      "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
      "set_always_on_top", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
      "set_cursor_position", "set_cursor_visible", "set_decorations", "set_focus", "set_fullscreen", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
      "set_position", "set_resizable", "set_size", "set_skip_taskbar", "set_title", "show", "start_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"}},
};

const std::initializer_list<Group> kSetAGroups = {
    {"updater", {"check", "download", "download_and_install", "install"}},
};

std::vector<Allowlist::Entry> application_entries() {
  std::vector<Allowlist::Entry> entries;
  auto add = [&](const std::initializer_list<Group>& groups, const std::vector<std::string>& windows) {
    for (const auto& group : groups) {
      for (auto command : group.commands) {
        entries.push_back({fmt::format("plugin:{}|{}", group.plugin, command), windows});
      }
    }
  };
  add(kSetBGroups, kSetB);
  add(kSetAGroups, kSetA);
  return entries;
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point: linear enough for labels, no recursion.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Allowlist::Allowlist(std::vector<Entry> entries) : entries_(std::move(entries)) {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

const Allowlist& Allowlist::application() {
  static const Allowlist list(application_entries());
  return list;
}

bool Allowlist::allows(std::string_view key, std::string_view label) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& entry, std::string_view k) { return entry.key < k; });
  for (; at != entries_.end() && at->key == key; ++at) {
    for (const auto& pattern : at->windows) {
      if (label_matches(pattern, label)) return true;
    }
  }
  return false;
}

std::optional<std::string> Allowlist::check(std::string_view key, std::string_view label) const {
  if (allows(key, label)) return std::nullopt;
  return refused_text(key, label);
}

std::string Allowlist::refused_text(std::string_view key, std::string_view label) {
  return fmt::format("`{}` is not allowed in window `{}`", key, label);
}

}  // namespace shell
