#include "shell/updater/updater.hpp"

#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>

#include "shell/updater/minisign.hpp"

namespace shell::updater {
namespace {

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

CurlHandle new_request(const std::string& url, const Updater::Settings& settings) {
  init_curl();
  CurlHandle curl(curl_easy_init());
  if (!curl) return curl;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, ("Norvik/" + settings.current_version).c_str());
  return curl;
}

std::string curl_failure(const char* what, CURLcode code, const char* detail) {
  return fmt::format("{}: {}", what, detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code));
}

struct Version {
  std::vector<unsigned long> core;
  std::vector<std::string> pre;
};

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    while (true) {
      auto dot = pre.find('.');
      auto part = pre.substr(0, dot);
      if (part.empty()) return std::nullopt;
      v.pre.emplace_back(part);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  while (true) {
    auto dot = core.find('.');
    auto part = core.substr(0, dot);
    unsigned long number = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    v.core.push_back(number);
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  if (v.core.size() != 3) return std::nullopt;
  return v;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> optional_string(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Removes a private download directory and everything in it.
struct TempDir {
  std::filesystem::path path;
  bool keep = false;
  ~TempDir() {
    if (keep || path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string package_name(const std::string& url) {
  std::string_view path = url;
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // Only a plain file name of safe characters; anything else gets a fixed name.
  bool safe = !name.empty() && name != "." && name != ".." && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
  return safe ? name : "update.pkg";
}

size_t collect_offer(char* data, size_t, size_t n, void* out) {
  auto* text = static_cast<std::string*>(out);
  if (text->size() + n > (1u << 20)) return 0;  // an offer is small; more is not an offer
  text->append(data, n);
  return n;
}

struct DownloadSink {
  std::FILE* out;
  const std::function<void(Json)>* progress;
  CURL* curl;
  bool started = false;

  static size_t write(char* data, size_t, size_t n, void* user) {
    auto* s = static_cast<DownloadSink*>(user);
    if (!s->started) {
      s->started = true;
      curl_off_t length = -1;
      curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      Json started = {{"event", "Started"}, {"data", {{"contentLength", length >= 0 ? Json(length) : Json()}}}};
      if (*s->progress) (*s->progress)(std::move(started));
    }
    if (std::fwrite(data, 1, n, s->out) != n) return 0;
    if (*s->progress) (*s->progress)(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    return n;
  }
};

}  // namespace

Json Offer::to_page() const {
  Json out = Json::object();
  out["version"] = version;
  out["date"] = date ? Json(*date) : Json();
  out["body"] = body ? Json(*body) : Json();
  return out;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
  // A pre-release sorts before its release.
  if (va->pre.empty() || vb->pre.empty()) {
    if (va->pre.empty() == vb->pre.empty()) return 0;
    return va->pre.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    const auto &x = va->pre[i], &y = vb->pre[i];
    if (x == y) continue;
    const bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    if (nx != ny) return nx ? -1 : 1;
    return x < y ? -1 : 1;
  }
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

utils::Result<Offer> parse_offer(std::string_view body) {
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return utils::fail("the update offer is not a JSON object");
  auto version = optional_string(parsed, "version");
  if (!version) return utils::fail("the update offer has no version");
  if (!parse_version(*version)) return utils::fail(fmt::format("the update offer's version `{}` is not a version", *version));
  Offer offer;
  offer.version = *version;
  offer.date = optional_string(parsed, "date");
  offer.body = optional_string(parsed, "body");
  offer.url = optional_string(parsed, "url");
  offer.signature = optional_string(parsed, "signature");
  return offer;
}

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

utils::Result<std::optional<Offer>> Updater::check() {
  if (settings_.endpoints.empty()) return utils::fail("no update endpoint is configured");
  utils::Error last("no update endpoint answered");
  for (const auto& endpoint : settings_.endpoints) {
    auto curl = new_request(endpoint, settings_);
    if (!curl) return utils::fail("cannot start an HTTP request");
    std::string body;
    char detail[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, settings_.check_timeout_s);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect_offer);
    CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) {
      last = utils::Error(curl_failure("the update service cannot be reached", code, detail));
      continue;
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 204) {
      std::lock_guard lock(mutex_);
      last_offer_.reset();
      return std::optional<Offer>();
    }
    if (status < 200 || status > 299) {
      last = utils::Error(fmt::format("the update service answered HTTP {}", status));
      continue;
    }
    auto offer = parse_offer(body);
    if (!offer) return std::unexpected(offer.error());
    auto newer = compare_versions(offer->version, settings_.current_version);
    if (newer && *newer > 0) {
      if (auto vouched = check_signed_version(*offer); !vouched) return std::unexpected(vouched.error());
    }
    std::lock_guard lock(mutex_);
    if (!newer || *newer <= 0) {
      last_offer_.reset();
      return std::optional<Offer>();
    }
    last_offer_ = *offer;
    return std::optional<Offer>(std::move(*offer));
  }
  return std::unexpected(last);
}

utils::Result<void> Updater::check_signed_version(const Offer& offer) const {
  // The JSON beside the signature is not signed: a validly signed older package under a newer
  // number would be offered, and installed, as new. Only the signed comment says which it is.
  if (!offer.signature) return utils::fail("the update offer carries no signature");
  auto key = parse_public_key(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature(*offer.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto verified = verify_trusted_comment(*key, *signature); !verified) return verified;
  auto version = signed_version(*signature);
  if (!version) return std::unexpected(version.error());
  if (*version != offer.version) {
    return utils::fail(fmt::format("the update offer's version `{}` is not the signed version `{}`", offer.version, *version));
  }
  return {};
}

utils::Result<std::filesystem::path> Updater::download_verified(const Offer& offer,
                                                               const std::function<void(Json)>& progress) {
  if (!offer.url || offer.url->empty()) return utils::fail("the update offer names no package");
  if (!offer.signature) return utils::fail("the update offer carries no signature");
  auto key = parse_public_key(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature(*offer.signature);
  if (!signature) return std::unexpected(signature.error());

  std::string pattern = (settings_.temp_dir / "norvik-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return utils::fail("cannot create a directory for the download");
  TempDir dir{pattern};
  const auto file = dir.path / package_name(*offer.url);
  std::FILE* out = std::fopen(file.c_str(), "wbx");
  if (out == nullptr) return utils::fail("cannot create the download file");

  DownloadSink sink{out, &progress, nullptr};

  auto curl = new_request(*offer.url, settings_);
  if (!curl) {
    std::fclose(out);
    return utils::fail("cannot start an HTTP request");
  }
  sink.curl = curl.get();
  char detail[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, settings_.stall_timeout_s);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &DownloadSink::write);
  CURLcode code = curl_easy_perform(curl.get());
  const bool closed = std::fclose(out) == 0;
  if (code != CURLE_OK) return utils::fail(curl_failure("the update download failed", code, detail));
  if (!closed) return utils::fail("cannot write the downloaded update");
  if (!sink.started && progress) {
    progress(Json{{"event", "Started"}, {"data", {{"contentLength", 0}}}});
  }
  if (progress) progress(Json{{"event", "Finished"}});

  if (auto verified = verify_file(*key, *signature, file); !verified) return std::unexpected(verified.error());
  dir.keep = true;
  return file;
}

utils::Result<void> Updater::download_and_install(const std::function<void(Json)>& progress) {
  std::optional<Offer> offer;
  {
    std::lock_guard lock(mutex_);
    offer = last_offer_;
  }
  if (!offer) {
    auto checked = check();
    if (!checked) return std::unexpected(checked.error());
    if (!*checked) return utils::fail("there is no update to install");
    offer = std::move(*checked);
  }
  auto file = download_verified(*offer, progress);
  if (!file) return std::unexpected(file.error());
  // A verified package, but this platform has no installer for it: leave nothing behind.
  std::error_code ec;
  std::filesystem::remove_all(file->parent_path(), ec);
  return utils::fail(std::string(kNotSupportedText));
}

}  // namespace shell::updater
