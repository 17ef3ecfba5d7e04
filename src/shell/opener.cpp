/*
 * Checks a target, turns it into a URI and hands that to a launcher. `Opener::open` sends the text
 * through `openable_uri` first, and a refusal there returns before the launcher is called. The
 * launcher is fixed when the `Opener` is built, so the checks stay the same whichever one runs.
 */
#include "shell/opener.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace shell {
namespace {

// The scheme of an absolute URI (lower-cased), or "" when the text has none.
std::string scheme_of(std::string_view text) {
  // A colon alone does not make a scheme: "a/b:c" fails on the slash and "1x:y" on its leading
  // digit, so both count as having none.
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

}  // namespace

utils::Result<std::string> openable_uri(std::string_view target) {
  // The GLib calls below take C strings, which end at the first NUL; without this check they would
  // act on a shorter text than the one judged.
  if (target.find('\0') != std::string_view::npos) return utils::fail("refused to open a text holding NUL");
  if (!target.empty() && target.front() == '/') {
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(std::string(target).c_str(), nullptr, nullptr), g_free);
    if (!uri) return utils::fail(fmt::format("refused to open `{}`: not a local path", target));
    return std::string(uri.get());
  }
  const std::string scheme = scheme_of(target);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return std::string(target);
  if (scheme == "file") {
    // Only a local file: the host must be empty or localhost.
    char* host = nullptr;
    std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(std::string(target).c_str(), &host, nullptr), g_free);
    std::unique_ptr<char, decltype(&g_free)> host_name(host, g_free);
    if (host_name && std::string_view(host_name.get()) != "localhost") path.reset();
    if (!path) return utils::fail(fmt::format("refused to open `{}`: not a local path", target));
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.get(), nullptr, nullptr), g_free);
    if (!uri) return utils::fail(fmt::format("refused to open `{}`: not a local path", target));
    return std::string(uri.get());
  }
  if (scheme.empty()) return utils::fail(fmt::format("refused to open `{}`: not an absolute path", target));
  return utils::fail(fmt::format("refused to open `{}:` addresses", scheme));
}

utils::Result<void> launch_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // The message belongs to `error`, so it is copied before the error is freed.
    std::string text = error != nullptr ? error->message : "no handler";
    if (error != nullptr) g_error_free(error);
    return utils::fail(fmt::format("cannot open {}: {}", uri, text));
  }
  return {};
}

Opener::Opener() : launch_(launch_default_handler) {}
Opener::Opener(Launch launch) : launch_(std::move(launch)) {}

utils::Result<void> Opener::open(std::string_view target) const {
  auto uri = openable_uri(target);
  if (!uri) return std::unexpected(uri.error());
  return launch_(*uri);
}

}  // namespace shell
