/*
 * Sorts addresses by comparing text, without parsing them as URLs. `is_under` does the origin
 * comparison, `is_app_page` applies it to the origins in force, and both the blob test and
 * `judge_navigation` build on that. `app_url` goes the other way and makes an address under the
 * application's origin from a route.
 */
#include "shell/origin.hpp"

#include <algorithm>
#include <cctype>

#include "shell/app_config.hpp"

namespace shell {
namespace {

bool is_under(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  // "norvik://localhost.evil/" and "norvik://localhost@evil/" are other places.
  return next == '/' || next == '?' || next == '#';
}

std::string lower_scheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

}  // namespace

bool is_app_page(std::string_view uri, bool dev_server) {
  if (is_under(uri, kAppOrigin)) return true;
  return dev_server && is_under(uri, "http://localhost:3201");
}

bool is_app_blob(std::string_view uri, bool dev_server) {
  constexpr std::string_view kBlob = "blob:";
  return uri.starts_with(kBlob) && is_app_page(uri.substr(kBlob.size()), dev_server);
}

Navigation judge_navigation(std::string_view uri, bool user_gesture, bool dev_server) {
  if (is_app_page(uri, dev_server)) return Navigation::allow;
  if (uri == "about:blank" || uri == "about:srcdoc") return Navigation::allow;
  const auto scheme = lower_scheme(uri);
  // Without a user gesture a web or mail address falls through to refuse, so a script cannot open
  // the system's handler by itself.
  if (user_gesture && (scheme == "http" || scheme == "https" || scheme == "mailto")) return Navigation::open_externally;
  return Navigation::refuse;
}

std::string app_url(std::string_view route) {
  std::string url(kAppOrigin);
  // The entry page is loaded at "/", the route the page's router starts from; the asset lookup
  // serves "index.html" there.
  if (route.empty() || route == "index.html") return url + "/";
  if (route.front() != '/') url += '/';
  url += route;
  return url;
}

}  // namespace shell
