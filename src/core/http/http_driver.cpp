#include "core/http/http_driver.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "utils/runtime.hpp"

namespace core::http {

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

namespace {

constexpr std::string_view kCancelled = "cancelled";
constexpr std::size_t kDefaultUploadBuffer = 64 * 1024;
constexpr std::size_t kLargeUploadBuffer = 256 * 1024;

// One transfer: the easy handle and everything libcurl writes into while it runs.
struct Transfer {
  HttpRequest request;
  HttpCompletion done;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  std::vector<std::pair<std::string, std::string>> block;  // the header block being read
  bool refused_at_headers = false;
  bool body_too_large = false;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->block.clear();  // a new block: an interim 1xx reply or the final one
    return n;
  }
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      t->response.status = status;
      t->response.headers = t->block;
      if (t->request.fail_at_headers && t->request.fail_at_headers(status)) {
        t->refused_at_headers = true;
        return 0;  // stops the transfer before any body byte is read
      }
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    t->block.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->response.body.size() + size * count > t->request.max_body_bytes) {
    t->body_too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->response.body.append(data, size * count);
  return size * count;
}

// Sets up the easy handle. Peer and host verification, redirects (not followed), the proxy from
// the environment and the User-Agent (none) stay at libcurl's defaults on purpose.
bool configure(Transfer& t) {
  t.easy = curl_easy_init();
  if (!t.easy) return false;
  CURL* e = t.easy;
  const HttpRequest& r = t.request;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, r.protocols.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // A proxy's CONNECT reply is not the server's header block.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!r.reuse_connection) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  if (r.connect_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, r.connect_timeout_ms);
  if (r.total_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, r.total_timeout_ms);
  if (r.low_speed_seconds > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, r.low_speed_bytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, r.low_speed_seconds);
  }
  if (!r.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, r.ca_file.c_str());

  if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (r.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.body || r.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body ? r.body->data() : "");
    // libcurl hands a body to the socket through its upload buffer, 64 KiB by default: a snapshot of
    // several MiB costs hundreds of send and poll rounds with it. A large body gets a larger
    // buffer (256 KiB did best against a loopback WebDAV server; larger gave no more).
    if (r.body && r.body->size() > kDefaultUploadBuffer)
      curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(std::min(r.body->size(), kLargeUploadBuffer)));
  }

  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& [name, value] : r.headers) {
    // "Name:" alone tells libcurl to drop the header; "Name;" sends it with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  add("Expect:");
  add(r.body && !r.content_type.empty() ? "Content-Type: " + r.content_type : std::string("Content-Type:"));
  t.header_list = list;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  return true;
}

HttpResult finish(Transfer& t, CURLcode code) {
  if (t.refused_at_headers) return std::unexpected(HttpError{HttpError::Kind::status, {}, t.response.status});
  if (t.body_too_large) return std::unexpected(HttpError{HttpError::Kind::transport, std::string(kBodyTooLargeText), 0});
  if (code != CURLE_OK) {
    std::string text = t.error[0] != '\0' ? std::string(t.error) : std::string(curl_easy_strerror(code));
    return std::unexpected(HttpError{HttpError::Kind::transport, std::move(text), 0});
  }
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;
  char* content_type = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type) t.response.content_type = content_type;
  return std::move(t.response);
}

}  // namespace

struct HttpDriver::State {
  std::function<void(std::function<void()>)> post;
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> queued;  // guarded by mutex
  bool stopping = false;                         // guarded by mutex
  std::thread thread;
  std::once_flag stopped;

  // The completion goes out before the transfer is freed: a large request body is unmapped after
  // its caller already has the reply, not before.
  void deliver(std::unique_ptr<Transfer> t, HttpResult result) {
    auto done = std::move(t->done);
    post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    t.reset();
  }

  void run() {
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> incoming;
      bool stop_now = false;
      {
        std::lock_guard lock(mutex);
        incoming.swap(queued);
        stop_now = stopping;
      }
      for (auto& t : incoming) {
        if (stop_now) {
          deliver(std::move(t), std::unexpected(HttpError{HttpError::Kind::transport, std::string(kCancelled), 0}));
        } else if (!configure(*t) || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
          deliver(std::move(t), std::unexpected(HttpError{HttpError::Kind::transport, "failed to create the HTTP client", 0}));
        } else {
          CURL* key = t->easy;
          running.emplace(key, std::move(t));
        }
      }
      if (stop_now) {
        for (auto& [easy, t] : running) {
          curl_multi_remove_handle(multi, easy);
          deliver(std::move(t), std::unexpected(HttpError{HttpError::Kind::transport, std::string(kCancelled), 0}));
        }
        return;
      }
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode code = msg->data.result;
        auto it = running.find(easy);
        if (it == running.end()) continue;
        auto t = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi, easy);
        HttpResult result = finish(*t, code);
        deliver(std::move(t), std::move(result));
      }
      // With nothing running this waits until submit() or stop() wakes it.
      long timeout = -1;
      curl_multi_timeout(multi, &timeout);
      const int wait_ms = running.empty() || timeout < 0 ? INT_MAX : static_cast<int>(std::min<long>(timeout, INT_MAX));
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
};

HttpDriver::HttpDriver(std::function<void(std::function<void()>)> post) : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->multi = curl_multi_init();
  state_->thread = std::thread([s = state_] { s->run(); });
}

HttpDriver::~HttpDriver() {
  stop();
  curl_multi_cleanup(state_->multi);
}

void HttpDriver::submit(HttpRequest request, HttpCompletion done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping) {
      state_->queued.push_back(std::move(t));
      t = nullptr;
    }
  }
  if (t) {
    state_->deliver(std::move(t), std::unexpected(HttpError{HttpError::Kind::transport, std::string(kCancelled), 0}));
    return;
  }
  curl_multi_wakeup(state_->multi);
}

void HttpDriver::stop() {
  std::call_once(state_->stopped, [this] {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    curl_multi_wakeup(state_->multi);
    if (state_->thread.joinable()) state_->thread.join();
  });
}

namespace {
std::mutex shared_mutex;
std::unique_ptr<HttpDriver> shared;
}  // namespace

HttpDriver& shared_driver() {
  std::lock_guard lock(shared_mutex);
  if (!shared) shared = std::make_unique<HttpDriver>([](std::function<void()> task) { utils::runtime::post(std::move(task)); });
  return *shared;
}

void stop_shared_driver() {
  std::lock_guard lock(shared_mutex);
  if (shared) shared->stop();
}

}  // namespace core::http
