#pragma once
// The WebDAV side of synchronisation: a small client on the one HttpDriver (PUT a file, list a
// folder, GET a file), the address join every request uses, and the reading of a multi-status
// listing.
//
// Every request carries the Basic credentials itself (no anonymous first try, so an empty user or
// password still goes), uses a fresh connection, may speak http and https only, never follows a
// redirect and keeps TLS verification on: the credentials reach the configured endpoint and
// nothing else, and a stored endpoint can never read a local file. A server that stops sending is
// given up on, since the settings page and the close dialog wait on these calls. No error text
// holds the address: it can carry a user name or a path the user keeps private.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_driver.hpp"
#include "utils/error.hpp"

namespace service::sync {

struct WebDavError {
  // `status`: the server answered outside 200–299. `transport`: no usable reply (connection, TLS,
  // time-out, an address that does not parse). `format`: a reply that is not what was asked for.
  enum class Kind { status, transport, format };
  Kind kind = Kind::transport;
  std::string text;
};

template <class T>
using WebDavResult = std::expected<T, WebDavError>;

// The request address of `path` below `endpoint`: the endpoint without its trailing "/", one "/",
// the path without its leading "/", then read as an absolute http(s) URL the way browsers read
// one (scheme and host lower-cased, "\" as "/", dot segments resolved, unsafe bytes
// percent-encoded, the fragment dropped). No scheme, another scheme or no host is an error.
WebDavResult<std::string> dav_url(std::string_view endpoint, std::string_view path);

// One entry of a multi-status listing.
struct DavEntry {
  std::string href;  // trimmed, as listed
  bool collection = false;
};

// The entries of a multi-status document, in document order. Elements count by the "DAV:"
// namespace, whatever their prefix. Parsed without network, DTD loading or entity substitution.
WebDavResult<std::vector<DavEntry>> parse_multistatus(std::string_view xml);

// The file name an href names: its last "/" segment (an absolute href loses its query and
// fragment first), percent-decoded once.
std::string listed_file_name(std::string_view href);

// The body of every folder listing (PROPFIND, depth 1).
extern const std::string_view kPropfindBody;

class WebDavClient {
 public:
  template <class T>
  using Done = std::function<void(WebDavResult<T>)>;

  WebDavClient(core::http::HttpDriver& driver, std::string endpoint, std::string user, std::string password);

  // PUT `body` as `path`; success on 200–299, the reply's body unread.
  void put(std::string_view path, std::string body, std::string content_type, Done<void> done) const;
  // PROPFIND `path` with depth 1; the entries of a 2xx multi-status reply.
  void list(std::string_view path, Done<std::vector<DavEntry>> done) const;
  // GET `path`; the body as UTF-8 text, decoded by the reply's charset.
  void get(std::string_view path, Done<std::string> done) const;

 private:
  WebDavResult<core::http::HttpRequest> request(std::string method, std::string_view path) const;

  core::http::HttpDriver& driver_;
  std::string endpoint_;
  std::string authorization_;  // "Basic …"; never logged
};

}  // namespace service::sync
