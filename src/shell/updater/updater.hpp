#pragma once
// The updater behind "plugin:updater|check" and "plugin:updater|download_and_install".
//
// The update service answers a GET of its endpoint with one JSON object (or 204 when it has
// nothing to offer):
//   {
//     "version":   "2.1.0",                         semantic version of the offer (required)
//     "date":      "2025-06-01T10:00:00Z",          release date (optional)
//     "body":      "release notes",                 (optional)
//     "url":       "https://…/norvik-2.1.0.pkg",    the package (needed to download)
//     "signature": "untrusted comment: …\n…"        the package's minisign signature file (needed)
//   }
// An offer counts when its version is above ours and its signature's trusted comment, verified
// against the configured public key, names that same version ("norvik 2.1.0"). A downloaded package is used only after its
// signature verified against the configured public key; otherwise it is deleted and the call
// fails. Nothing on this platform installs a package: after a good signature the download is
// deleted and the call says so.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace shell::updater {

using Json = nlohmann::ordered_json;

struct Offer {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::optional<std::string> url;
  std::optional<std::string> signature;

  // What the page receives: {version, date, body}.
  Json to_page() const;
};

// Semantic versions: -1, 0, 1; nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Reads the service's answer body.
utils::Result<Offer> parse_offer(std::string_view body);

inline constexpr std::string_view kNotSupportedText = "installing updates is not supported on this platform";

class Updater {
 public:
  struct Settings {
    std::vector<std::string> endpoints;
    std::string public_key;       // the build setting
    std::string current_version;  // "2.0.2"
    std::filesystem::path temp_dir;
    long connect_timeout_s = 15;
    long check_timeout_s = 30;
    long stall_timeout_s = 30;  // a download that moves no byte this long fails
  };

  explicit Updater(Settings settings);

  // Blocking (run it on the runtime). The offer when it is above our version, else nothing.
  utils::Result<std::optional<Offer>> check();

  // Blocking. `progress` receives {event: "Started", data: {contentLength}}, {event: "Progress",
  // data: {chunkLength}} and {event: "Finished"}. Uses the offer of the last check, checking again
  // when there was none.
  utils::Result<void> download_and_install(const std::function<void(Json)>& progress);

  // Blocking: download into a private temporary directory and verify. The verified file's path;
  // on failure nothing is left behind.
  utils::Result<std::filesystem::path> download_verified(const Offer& offer, const std::function<void(Json)>& progress);

 private:
  // The offer's version is the one its signature vouches for.
  utils::Result<void> check_signed_version(const Offer& offer) const;

  Settings settings_;
  std::mutex mutex_;
  std::optional<Offer> last_offer_;
};

}  // namespace shell::updater
