#pragma once
// A stand-in for the maker's cloud service: an HTTPS server on loopback that answers the account,
// AI, release and catalogue routes with small stateful defaults, records every request as it came,
// and takes scripted replies per route (status, headers, raw bytes, delays and stalls) so a test can
// show what the client does with a reply the real service would rarely send.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace cloud_fixture {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One scripted reply. `delay_ms` waits before answering; a stall before the headers never answers,
// a stall after the headers sends status and headers and then nothing (until the server stops).
struct Reply {
  int status = 200;
  Headers headers = {};  // Content-Type defaults to application/json when not named here
  std::string body = {};
  int delay_ms = 0;
  bool stall_before_headers = false;
  bool stall_after_headers = false;
};

struct Recorded {
  std::string method;
  std::string target;  // path and raw query, as sent
  Headers headers;
  std::string body;
  int connection = 0;  // the number of the connection it came on, counted from 1

  std::string path() const;
  std::string query() const;
  // The first header of that name (case-insensitive), none when absent.
  std::optional<std::string> header(std::string_view name) const;
  std::string content_type() const { return header("Content-Type").value_or(""); }
};

// A throwaway CA and a leaf certificate signed by it, made with the openssl command line.
struct Pki {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};
// `san` is the leaf's subjectAltName, e.g. "IP:127.0.0.1,DNS:localhost".
Pki make_pki(const std::string& dir, const std::string& san = "IP:127.0.0.1,DNS:localhost");

class Server {
 public:
  struct Options {
    std::string cert_pem;  // empty: plain HTTP (the control listener)
    std::string key_pem;
  };
  // Listens on 127.0.0.1 at a free port. `handler` answers what no script covers.
  using Handler = std::function<Reply(const Recorded&)>;
  Server(Options options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // The next replies of a path (no query), used once each in order before the handler answers.
  void script(const std::string& path, Reply reply);
  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests(std::string_view path) const;
  void clear_record();
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The cloud's default behaviour (tickets, users, codes, AI answers, releases, the catalogue).
class CloudState {
 public:
  Reply answer(const Recorded& request);
  void reset();
  // The version list the next requests get (a JSON array text; "[]" by default).
  void set_versions(std::string json_array);
  // Whether scenes get "scanned" (at their third poll); off, every poll answers null, as when
  // nobody scans the code.
  void set_scanning(bool on);

 private:
  struct User {
    std::string nickname;
    std::optional<std::string> email;
  };
  std::mutex mutex_;
  int tickets_ = 0;
  bool scanning_ = true;
  std::map<std::string, int> polls_;
  std::map<std::string, User> users_;
  int ai_count_ = 0;
  std::string versions_ = "[]";
  std::map<std::string, std::string> pushes_;  // the last snapshot pushed, per token
};

// The cloud on TLS with the default state behind it.
class Cloud {
 public:
  explicit Cloud(const Pki& pki);
  std::uint16_t port() const { return server_.port(); }
  std::string base_url() const;
  Server& server() { return server_; }
  CloudState& state() { return *state_; }
  void script(const std::string& path, Reply reply) { server_.script(path, std::move(reply)); }
  std::vector<Recorded> requests() const { return server_.requests(); }
  std::vector<Recorded> requests(std::string_view path) const { return server_.requests(path); }

 private:
  std::shared_ptr<CloudState> state_;
  Server server_;
};

// Form-URL decoding of one query value ("+" is a space).
std::string form_decode(std::string_view text);
// The value of `name` in a raw query, decoded; none when absent.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace cloud_fixture
