#include "cloud_fixture.hpp"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "utils/http_text.hpp"
#include "utils/shell_quote.hpp"

namespace cloud_fixture {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return form_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string Recorded::path() const { return target.substr(0, target.find('?')); }

std::string Recorded::query() const {
  const std::size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

Pki make_pki(const std::string& dir, const std::string& san) {
  using utils::shell_quote;
  run("mkdir -p " + shell_quote(dir));
  const std::string ca_key = dir + "/ca.key", ca = dir + "/ca.pem", key = dir + "/leaf.key", csr = dir + "/leaf.csr",
                    cert = dir + "/leaf.pem", ext = dir + "/leaf.ext";
  {
    std::ofstream out(ext);
    out << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
        << "extendedKeyUsage=serverAuth\n";
  }
  const std::string quiet = " >/dev/null 2>&1";
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=cloud fixture CA' -keyout " + shell_quote(ca_key) +
      " -out " + shell_quote(ca) + quiet);
  run("openssl req -newkey rsa:2048 -nodes -subj '/CN=cloud fixture' -keyout " + shell_quote(key) + " -out " +
      shell_quote(csr) + quiet);
  run("openssl x509 -req -days 2 -in " + shell_quote(csr) + " -CA " + shell_quote(ca) + " -CAkey " + shell_quote(ca_key) +
      " -CAcreateserial -extfile " + shell_quote(ext) + " -out " + shell_quote(cert) + quiet);
  return Pki{ca, cert, key};
}

// ---------------------------------------------------------------------------------------------

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::thread accept_thread;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, std::deque<Reply>> scripts;
  std::vector<Recorded> record;
  std::vector<int> open_fds;
  std::vector<std::thread> connections;

  // Waits `ms` (forever when negative) or until the server stops; false when it stopped.
  bool pause(int ms) {
    std::unique_lock lock(mutex);
    if (ms < 0) {
      wake.wait(lock, [this] { return stopping; });
      return false;
    }
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  Reply reply_for(const Recorded& request) {
    {
      std::lock_guard lock(mutex);
      record.push_back(request);
      auto it = scripts.find(request.path());
      if (it != scripts.end() && !it->second.empty()) {
        Reply r = std::move(it->second.front());
        it->second.pop_front();
        return r;
      }
    }
    return handler(request);
  }

  static std::string head_of(const Reply& r) {
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                       std::string(utils::http::reason_phrase(r.status, "Unknown")) + "\r\n";
    bool has_type = false;
    for (const auto& [k, v] : r.headers) {
      if (iequals(k, "Content-Type")) has_type = true;
      head += k + ": " + v + "\r\n";
    }
    if (!has_type) head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
    return head;
  }

  int connections_seen = 0;  // guarded by mutex

  template <class Stream>
  void serve(Stream& stream, int connection) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      const auto& req = parser.get();
      Recorded rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& field : req) rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      rec.body = req.body();
      rec.connection = connection;
      const bool keep_alive = req.keep_alive();
      Reply reply = reply_for(rec);
      if (reply.delay_ms > 0 && !pause(reply.delay_ms)) return;
      if (reply.stall_before_headers) {
        pause(-1);
        return;
      }
      const std::string head = head_of(reply);
      asio::write(stream, asio::buffer(head), ec);
      if (ec) return;
      if (reply.stall_after_headers) {
        pause(-1);
        return;
      }
      asio::write(stream, asio::buffer(reply.body), ec);
      if (ec || !keep_alive) return;
    }
  }

  void handle(tcp::socket socket, int connection) {
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;
      serve(stream, connection);
      stream.shutdown(ec);
    } else {
      serve(socket, connection);
    }
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) continue;
      open_fds.push_back(socket.native_handle());
      const int number = ++connections_seen;
      connections.emplace_back([self = shared_from_this(), s = std::move(socket), number]() mutable {
        const int fd = s.native_handle();
        self->handle(std::move(s), number);
        std::lock_guard lock(self->mutex);
        std::erase(self->open_fds, fd);
      });
    }
  }
};

Server::Server(Options options, Handler handler) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  if (!options.cert_pem.empty()) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(options.cert_pem);
    impl_->tls->use_private_key_file(options.key_pem, asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->accept_thread = std::thread([impl = impl_] { impl->accept_loop(); });
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::script(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[path].push_back(std::move(reply));
}

std::vector<Recorded> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record;
}

std::vector<Recorded> Server::requests(std::string_view path) const {
  std::vector<Recorded> out;
  for (auto& r : requests())
    if (r.path() == path) out.push_back(std::move(r));
  return out;
}

void Server::clear_record() {
  std::lock_guard lock(impl_->mutex);
  impl_->record.clear();
  impl_->scripts.clear();
}

void Server::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    // Unblocks the reads of every live connection; their threads then end.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->wake.notify_all();
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // A connect wakes an accept that shutdown() did not.
  {
    boost::system::error_code ec;
    asio::io_context io;
    tcp::socket poke(io);
    poke.connect(impl_->acceptor.local_endpoint(), ec);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  {
    std::lock_guard lock(impl_->mutex);
    threads.swap(impl_->connections);
  }
  for (auto& t : threads) t.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

// ---------------------------------------------------------------------------------------------

namespace {

Reply envelope(int code, std::string message, const json& data = nullptr) {
  json body = {{"code", code}, {"message", std::move(message)}, {"devMessage", nullptr}, {"data", data}};
  return Reply{200, {{"Content-Type", "application/json;charset=UTF-8"}}, body.dump()};
}

Reply ok(const json& data = nullptr) { return envelope(200, "success", data); }

const json& catalogue() {
  static const json value = json::parse(R"({
    "version": "V1",
    "data": [{
      "desc": "分布式版本控制",
      "cmd": "git",
      "sub_cmd": [{
        "desc": "管理远程仓库",
        "cmd": "remote",
        "sub_cmd": [{
          "desc": "添加远程仓库",
          "cmd": "add",
          "sub_cmd": [],
          "options": [{"names": ["-f", "--fetch"], "desc": "添加后立即获取", "defaultValue": null}]
        }],
        "options": [{"names": ["-v", "--verbose"], "desc": "显示地址"}]
      }],
      "options": [{"names": ["--version"], "desc": "显示版本", "defaultValue": ""}]
    }]
  })");
  return value;
}

}  // namespace

Reply CloudState::answer(const Recorded& r) {
  std::lock_guard lock(mutex_);
  const std::string path = r.path();
  const std::string query = r.query();
  const std::string token = r.header("Authentication").value_or("");
  auto user = [&]() -> User* {
    auto it = users_.find(token);
    return it == users_.end() ? nullptr : &it->second;
  };
  json body = json::object();
  if (r.content_type().rfind("application/json", 0) == 0) body = json::parse(r.body, nullptr, false);

  if (path == "/api/WeChat/ticket" && r.method == "GET") {
    const int n = ++tickets_;
    return ok({{"ticket", "gQH47joAAAAAAAAAASxodHRwOi8v-" + std::to_string(n)},
               {"url", "http://weixin.qq.com/q/fixture-" + std::to_string(n)},
               {"expire_seconds", 600},
               {"scene", "scene-" + std::to_string(n)}});
  }
  if (path == "/user/wechatLogin" && r.method == "POST") {
    const std::string scene = query_value(query, "scene").value_or("");
    // A scene is "scanned" at its third poll.
    if (++polls_[scene] < 3 || !scanning_) return ok();
    const std::string t = "wx-token-" + scene;
    users_.try_emplace(t, User{"微信用户", std::nullopt});
    return ok(t);
  }
  if (path == "/user/sendLoginCode" && r.method == "POST") return ok();
  // Synchronisation: the last snapshot pushed under a token is what a pull under it gets.
  if (path == "/user/push" && r.method == "POST") {
    if (!body.is_object()) return envelope(400, "数据格式错误");
    pushes_[token] = r.body;
    return ok();
  }
  if (path == "/user/update" && r.method == "POST") {
    auto pushed = pushes_.find(token);
    if (pushed == pushes_.end()) return ok();
    return ok(json::parse(pushed->second));
  }
  if (path == "/user/emailLogin" && r.method == "POST") {
    if (!body.is_object() || body.value("code", "") != "123456") return envelope(400, "验证码错误");
    const std::string email = body.value("email", "");
    const std::string t = "mail-token-" + email;
    users_.try_emplace(t, User{"邮箱用户", email});
    return ok(t);
  }
  if (path == "/user/info" && r.method == "GET") {
    User* u = user();
    if (!u) return envelope(401, "登录已过期");
    return ok({{"nickname", u->nickname},
               {"email", u->email ? json(*u->email) : json(nullptr)},
               {"avatar", nullptr},
               {"roles", json::array({"user"})}});
  }
  if (path == "/user/changeNickname" && r.method == "POST") {
    User* u = user();
    if (!u) return envelope(401, "登录已过期");
    u->nickname = query_value(query, "nickname").value_or("");
    return ok();
  }
  if ((path == "/user/bindEmail" || path == "/user/changeEmail") && r.method == "POST") {
    User* u = user();
    if (!u) return envelope(401, "登录已过期");
    if (!body.is_object() || body.value("code", "") != "123456") return envelope(400, "验证码错误");
    if (path == "/user/changeEmail" && body.value("curEmailCode", "") != "123456") return envelope(400, "验证码错误");
    u->email = body.value("email", "");
    return ok();
  }
  if (path == "/api/ai/cmd" && r.method == "GET") {
    ++ai_count_;
    const json answer = {{"cmd", "ls -la {{dir}}"},
                         {"desc", "列出 `{{dir}}` 目录中的文件"},
                         {"risk_warning", ""},
                         {"options", json::array({{{"name", "-la"}, {"desc", "显示全部文件的详细信息"}}})}};
    return ok({{"maxCount", 100}, {"curCount", ai_count_}, {"data", answer.dump()}});
  }
  if (path == "/api/ai/translation" && r.method == "GET") {
    ++ai_count_;
    return ok({{"maxCount", 100},
               {"curCount", ai_count_},
               {"data", "## 翻译\n\n详见 [文档](https://docs.example.com/guide) 与 <b>粗体</b>"}});
  }
  if (path == "/api/ai/quantityUsed" && r.method == "GET") return ok({{"maxCount", 100}, {"curCount", ai_count_}});
  if (path == "/api/app/versions" && r.method == "GET") return ok(json::parse(versions_));
  if (path == "/api/cmd" && r.method == "GET") return ok(catalogue());
  return Reply{404, {{"Content-Type", "text/plain"}}, "no such route"};
}

void CloudState::reset() {
  std::lock_guard lock(mutex_);
  tickets_ = 0;
  scanning_ = true;
  polls_.clear();
  users_.clear();
  ai_count_ = 0;
  versions_ = "[]";
  pushes_.clear();
}

void CloudState::set_scanning(bool on) {
  std::lock_guard lock(mutex_);
  scanning_ = on;
}

void CloudState::set_versions(std::string json_array) {
  std::lock_guard lock(mutex_);
  versions_ = std::move(json_array);
}

Cloud::Cloud(const Pki& pki)
    : state_(std::make_shared<CloudState>()),
      server_(Server::Options{pki.cert_pem, pki.key_pem}, [s = state_](const Recorded& r) { return s->answer(r); }) {}

std::string Cloud::base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }

}  // namespace cloud_fixture
