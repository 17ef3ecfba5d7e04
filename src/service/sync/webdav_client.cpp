#include "service/sync/webdav_client.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "utils/base64.hpp"
#include "utils/http_text.hpp"

namespace service::sync {

const std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "            <D:propfind xmlns:D=\"DAV:\">\n"
    "                <D:allprop/>\n"
    "            </D:propfind>\n"
    "        ";

namespace {

// Connecting may take this long; a reply slower than 1 byte/s for kStallSeconds is given up.
constexpr long kConnectMs = 15'000;
constexpr long kStallSeconds = 30;

WebDavError transport(std::string text) { return WebDavError{WebDavError::Kind::transport, std::move(text)}; }
WebDavError format(std::string text) { return WebDavError{WebDavError::Kind::format, std::move(text)}; }

// ---- the address ----

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  c = to_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends `text`, percent-encoding C0 controls, DEL, every non-ASCII byte and the bytes of `extra`.
void encode_into(std::string& out, std::string_view text, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || extra.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
}

constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kQuerySet = " \"#<>'";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string lower;
  for (char c : s) lower += to_lower(c);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The host of an http(s) URL: percent-decoded, ASCII lower-cased, refused when empty or holding
// a character no domain may hold. Non-ASCII names go to libcurl as UTF-8, which converts them.
std::optional<std::string> parse_host(std::string_view raw) {
  if (raw.starts_with('[')) {
    if (!raw.ends_with(']') || raw.size() < 3) return std::nullopt;
    std::string out = "[";
    for (char c : raw.substr(1, raw.size() - 2)) {
      if (!(hex_value(c) >= 0 || c == ':' || c == '.')) return std::nullopt;
      out += to_lower(c);
    }
    return out + "]";
  }
  std::string host = percent_decode(raw);
  if (host.empty()) return std::nullopt;
  for (char& c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return std::nullopt;
    c = to_lower(c);
  }
  return host;
}

}  // namespace

WebDavResult<std::string> dav_url(std::string_view endpoint, std::string_view path) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string input;
  for (char c : std::string(endpoint) + "/" + std::string(path))
    if (c != '\t' && c != '\n' && c != '\r') input += c;  // never part of a URL
  std::string_view rest(input);
  while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= 0x20) rest.remove_prefix(1);
  while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= 0x20) rest.remove_suffix(1);
  const auto invalid = [] { return std::unexpected(transport("the WebDAV address is not an http or https URL")); };

  // scheme
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(rest[0])) return invalid();
  std::string scheme;
  for (char c : rest.substr(0, colon)) {
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) return invalid();
    scheme += to_lower(c);
  }
  if (scheme != "http" && scheme != "https") return invalid();
  rest.remove_prefix(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  // authority
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end == std::string_view::npos ? rest.size() : authority_end);
  std::string userinfo;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    const std::size_t split = credentials.find(':');
    encode_into(userinfo, credentials.substr(0, split), kUserinfoSet);
    if (split != std::string_view::npos) {
      userinfo += ':';
      encode_into(userinfo, credentials.substr(split + 1), kUserinfoSet);
    }
    userinfo += '@';
    authority.remove_prefix(at + 1);
  }
  std::string_view host_text = authority;
  std::string port;
  if (const std::size_t port_colon = authority.rfind(':');
      port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
    host_text = authority.substr(0, port_colon);
    const std::string_view digits = authority.substr(port_colon + 1);
    unsigned long value = 0;
    for (char c : digits) {
      if (!is_ascii_digit(c)) return invalid();
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) return invalid();
    }
    const bool is_default = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
    if (!digits.empty() && !is_default) port = ":" + std::to_string(value);
  }
  auto host = parse_host(host_text);
  if (!host) return invalid();

  // path: segments split at "/" or "\", dot segments resolved, each segment encoded
  const std::size_t path_end = rest.find_first_of("?#");
  std::string_view path_text = rest.substr(0, path_end);
  rest.remove_prefix(path_end == std::string_view::npos ? rest.size() : path_end);
  if (!path_text.empty()) path_text.remove_prefix(1);  // the "/" that starts it
  std::vector<std::string> segments;
  for (;;) {
    const std::size_t end = path_text.find_first_of("/\\");
    const std::string_view segment = path_text.substr(0, end);
    const bool last = end == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      encode_into(encoded, segment, kPathSet);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    path_text.remove_prefix(end + 1);
  }
  std::string url = scheme + "://" + userinfo + *host + port;
  for (const auto& segment : segments) url += "/" + segment;
  if (segments.empty()) url += "/";

  // query; the fragment is never sent
  if (rest.starts_with('?')) {
    const std::size_t hash = rest.find('#');
    url += '?';
    encode_into(url, rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1), kQuerySet);
  }
  return url;
}

// ---- the listing ----

namespace {

bool is_dav(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), "DAV:") == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The text directly inside an element. Entity references are not followed, so no declared
// entity can grow the text.
std::string direct_text(const xmlNode* node) {
  std::string text;
  for (const xmlNode* child = node->children; child; child = child->next)
    if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
      text += reinterpret_cast<const char*>(child->content);
  return text;
}

std::string trim(std::string text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && space(text[start])) ++start;
  return text.substr(start);
}

// Whether any DAV:resourcetype below `node` holds a DAV:collection.
bool holds_collection(const xmlNode* node) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (is_dav(child, "resourcetype")) {
      for (const xmlNode* kind = child->children; kind; kind = kind->next)
        if (is_dav(kind, "collection")) return true;
    }
    if (holds_collection(child)) return true;
  }
  return false;
}

// The response's own DAV:href.
const xmlNode* find_href(const xmlNode* node) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (is_dav(child, "href")) return child;
  }
  return nullptr;
}

}  // namespace

WebDavResult<std::vector<DavEntry>> parse_multistatus(std::string_view xml) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options), &xmlFreeDoc);
  if (!doc) return std::unexpected(format("the WebDAV reply is not XML"));
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !is_dav(root, "multistatus")) return std::unexpected(format("the WebDAV reply is not a multi-status document"));
  std::vector<DavEntry> entries;
  for (const xmlNode* response = root->children; response; response = response->next) {
    if (!is_dav(response, "response")) continue;
    DavEntry entry;
    if (const xmlNode* href = find_href(response)) entry.href = trim(direct_text(href));
    entry.collection = holds_collection(response);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string listed_file_name(std::string_view href) {
  if (href.find("://") != std::string_view::npos) href = href.substr(0, href.find_first_of("?#"));
  const std::size_t slash = href.rfind('/');
  return percent_decode(slash == std::string_view::npos ? href : href.substr(slash + 1));
}

// ---- the client ----

WebDavClient::WebDavClient(core::http::HttpDriver& driver, std::string endpoint, std::string user,
                           std::string password)
    : driver_(driver),
      endpoint_(std::move(endpoint)),
      authorization_("Basic " + utils::base64_encode(user + ":" + password)) {}

WebDavResult<core::http::HttpRequest> WebDavClient::request(std::string method, std::string_view path) const {
  auto url = dav_url(endpoint_, path);
  if (!url) return std::unexpected(std::move(url.error()));
  core::http::HttpRequest http;
  http.method = std::move(method);
  http.url = std::move(*url);
  http.headers.emplace_back("Authorization", authorization_);
  http.protocols = "http,https";
  http.reuse_connection = false;
  http.connect_timeout_ms = kConnectMs;
  http.low_speed_bytes = 1;
  http.low_speed_seconds = kStallSeconds;
  return http;
}

namespace {

// The failure of a reply outside 200–299, or of no reply at all.
std::optional<WebDavError> failure_of(const core::http::HttpResult& reply) {
  if (!reply) return transport(reply.error().text);
  if (reply->status >= 200 && reply->status <= 299) return std::nullopt;
  std::string text = "HTTP status " + std::to_string(reply->status);
  if (auto phrase = utils::http::reason_phrase(static_cast<int>(reply->status), ""); !phrase.empty())
    text += " " + std::string(phrase);
  return WebDavError{WebDavError::Kind::status, std::move(text)};
}

}  // namespace

void WebDavClient::put(std::string_view path, std::string body, std::string content_type, Done<void> done) const {
  auto http = request("PUT", path);
  if (!http) return done(std::unexpected(std::move(http.error())));
  http->body = std::move(body);
  http->content_type = std::move(content_type);
  driver_.submit(std::move(*http), [done = std::move(done)](core::http::HttpResult reply) {
    if (auto failed = failure_of(reply)) return done(std::unexpected(std::move(*failed)));
    done({});
  });
}

void WebDavClient::list(std::string_view path, Done<std::vector<DavEntry>> done) const {
  auto http = request("PROPFIND", path);
  if (!http) return done(std::unexpected(std::move(http.error())));
  http->headers.emplace_back("depth", "1");
  http->body = std::string(kPropfindBody);  // no Content-Type: none is asked for
  driver_.submit(std::move(*http), [done = std::move(done)](core::http::HttpResult reply) {
    if (auto failed = failure_of(reply)) return done(std::unexpected(std::move(*failed)));
    done(parse_multistatus(reply->body));
  });
}

void WebDavClient::get(std::string_view path, Done<std::string> done) const {
  auto http = request("GET", path);
  if (!http) return done(std::unexpected(std::move(http.error())));
  driver_.submit(std::move(*http), [done = std::move(done)](core::http::HttpResult reply) {
    if (auto failed = failure_of(reply)) return done(std::unexpected(std::move(*failed)));
    done(utils::http::decode_body_text(reply->body, reply->content_type));
  });
}

}  // namespace service::sync
