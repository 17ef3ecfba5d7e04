#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cloud_env.hpp"
#include "integration/ssh/peers.hpp"

namespace {

using namespace std::chrono_literals;
using cloud_fixture::Cloud;
using cloud_fixture::Reply;
using core::http::HttpDriver;
using core::http::HttpError;
using core::http::HttpRequest;
using core::http::is_valid_header_value;
using cloud_test::fetch;
using cloud_test::pki;

HttpRequest get(const Cloud& cloud, const std::string& path) {
  HttpRequest r;
  r.url = cloud.base_url() + path;
  r.ca_file = pki().ca_pem;
  r.total_timeout_ms = 20000;
  return r;
}

TEST(HeaderValue, RefusesControlCharactersButTab) {
  EXPECT_TRUE(is_valid_header_value(""));
  EXPECT_TRUE(is_valid_header_value("a\tb"));
  EXPECT_TRUE(is_valid_header_value("令牌 token"));
  for (const std::string& bad : std::vector<std::string>{"a\rb", "a\nb", std::string("a\0b", 3), "a\x7f", "\x01", "x\r\n"})
    EXPECT_FALSE(is_valid_header_value(bad)) << static_cast<int>(bad[1]);
}

TEST(HttpDriver, SendsTheRequestAsDescribed) {
  Cloud cloud(pki());
  HttpDriver driver(cloud_test::inline_post());
  cloud.script("/x", Reply{201, {{"Content-Type", "text/plain; charset=gbk"}, {"X-Extra", "1"}}, "\xD6\xD0"});

  HttpRequest r = get(cloud, "/x?a=1&b=%2B");
  r.method = "POST";
  r.headers = {{"Authentication", ""}, {"X-Two", "v"}};
  auto reply = fetch(driver, r);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->content_type, "text/plain; charset=gbk");
  EXPECT_EQ(reply->body, "\xD6\xD0");

  const auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/x?a=1&b=%2B");
  // An empty value still sends the header; a bodiless POST gets no form type and no Expect.
  ASSERT_TRUE(seen[0].header("Authentication"));
  EXPECT_EQ(*seen[0].header("Authentication"), "");
  EXPECT_EQ(seen[0].header("X-Two").value_or(""), "v");
  EXPECT_FALSE(seen[0].header("Content-Type"));
  EXPECT_FALSE(seen[0].header("Expect"));
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_FALSE(seen[0].header("User-Agent"));
  EXPECT_EQ(seen[0].body, "");
}

TEST(HttpDriver, AnyMethodWithABody) {
  Cloud cloud(pki());
  HttpDriver driver(cloud_test::inline_post());
  // One body within a single upload buffer and one of many buffers whose last is a short one.
  for (const std::size_t length : {std::size_t{200000}, (std::size_t{3} << 20) + 7}) {
    std::string body(length, 'x');
    for (std::size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>('a' + i % 26);
    for (const std::string method : {"POST", "PUT", "PROPFIND", "DELETE"}) {
      HttpRequest r = get(cloud, "/m");
      r.method = method;
      r.body = body + "{\"a\":1}";
      r.content_type = "application/json";
      ASSERT_TRUE(fetch(driver, r)) << method << " " << length;
      const auto seen = cloud.requests().back();
      EXPECT_EQ(seen.method, method);
      EXPECT_TRUE(seen.body == *r.body) << method << " " << length << ": " << seen.body.size() << " bytes arrived";
      EXPECT_EQ(seen.content_type(), "application/json") << method;
      EXPECT_FALSE(seen.header("Expect")) << method;
    }
  }
  HttpRequest head = get(cloud, "/m");
  head.method = "HEAD";
  auto reply = fetch(driver, head);
  ASSERT_TRUE(reply);
  EXPECT_EQ(cloud.requests().back().method, "HEAD");
}

// A body past the request's bound ends the transfer with a clear text; one at the bound passes.
TEST(HttpDriver, ABodyPastItsBoundIsRefused) {
  Cloud cloud(pki());
  HttpDriver driver(cloud_test::inline_post());
  EXPECT_EQ(core::http::kMaxBodyBytes, std::size_t{256} << 20);
  cloud.script("/big", Reply{200, {}, std::string(100000, 'x')});
  HttpRequest r = get(cloud, "/big");
  r.max_body_bytes = 100000;
  auto whole = fetch(driver, r);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->body.size(), 100000u);
  cloud.script("/big", Reply{200, {}, std::string(100000, 'x')});
  r.max_body_bytes = 99999;
  auto refused = fetch(driver, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::transport);
  EXPECT_EQ(refused.error().text, core::http::kBodyTooLargeText);
}

TEST(HttpDriver, ARefusedStatusStopsAtTheHeaders) {
  Cloud cloud(pki());
  HttpDriver driver(cloud_test::inline_post());
  // The body never comes; the refusal must not wait for the time limit.
  cloud.script("/s", Reply{.status = 500, .body = "{}", .stall_after_headers = true});
  HttpRequest r = get(cloud, "/s");
  r.total_timeout_ms = 20000;
  r.fail_at_headers = [](long status) { return status < 200 || status > 299; };
  const auto start = std::chrono::steady_clock::now();
  auto reply = fetch(driver, r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpError::Kind::status);
  EXPECT_EQ(reply.error().status, 500);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // Without the predicate a 500 is a reply like any other.
  cloud.script("/s", Reply{.status = 500, .body = "{}"});
  r.fail_at_headers = nullptr;
  reply = fetch(driver, r);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, "{}");
}

TEST(HttpDriver, TransportFailuresGiveLibcurlsText) {
  Cloud cloud(pki());
  HttpDriver driver(cloud_test::inline_post());

  cloud.script("/slow", Reply{.stall_before_headers = true});
  HttpRequest r = get(cloud, "/slow");
  r.total_timeout_ms = 300;
  auto reply = fetch(driver, r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpError::Kind::transport);
  EXPECT_EQ(reply.error().text.rfind("Operation timed out after ", 0), 0u) << reply.error().text;

  // A stall after the headers runs into the same limit while the body is read.
  cloud.script("/slow", Reply{.body = "{}", .stall_after_headers = true});
  reply = fetch(driver, r);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("timed out"), std::string::npos) << reply.error().text;

  // The system's trust store does not know the fixture's CA: nothing reaches the route.
  cloud.server().clear_record();
  HttpRequest untrusted = get(cloud, "/x");
  untrusted.ca_file.clear();
  reply = fetch(driver, untrusted);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("certificate"), std::string::npos) << reply.error().text;
  EXPECT_TRUE(cloud.requests().empty());

  // http is not allowed where only https is.
  HttpRequest plain = get(cloud, "/x");
  plain.url = "http://127.0.0.1:" + std::to_string(cloud.port()) + "/x";
  reply = fetch(driver, plain);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("http"), std::string::npos) << reply.error().text;
  EXPECT_TRUE(cloud.requests().empty());
}

TEST(HttpDriver, ACertificateForAnotherHostIsRefused) {
  Cloud cloud(cloud_test::other_host_pki());
  HttpDriver driver(cloud_test::inline_post());
  HttpRequest r;
  r.url = cloud.base_url() + "/x";
  r.ca_file = cloud_test::other_host_pki().ca_pem;
  auto reply = fetch(driver, r);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("127.0.0.1"), std::string::npos) << reply.error().text;
  EXPECT_TRUE(cloud.requests().empty());
}

TEST(HttpDriver, AClosedPortFailsAtOnce) {
  HttpDriver driver(cloud_test::inline_post());
  std::uint16_t port = 0;
  {
    Cloud gone(pki());
    port = gone.port();
  }
  HttpRequest r;
  r.url = "https://127.0.0.1:" + std::to_string(port) + "/x";
  auto reply = fetch(driver, r);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("onnect"), std::string::npos) << reply.error().text;
}

TEST(HttpDriver, RedirectsAreNotFollowed) {
  Cloud first(pki());
  Cloud second(pki());
  HttpDriver driver(cloud_test::inline_post());
  first.script("/r", Reply{.status = 302, .headers = {{"Location", second.base_url() + "/stolen"}}});
  HttpRequest r = get(first, "/r");
  r.headers = {{"Authentication", "secret"}};
  auto reply = fetch(driver, r);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 302);
  EXPECT_TRUE(second.requests().empty());
}

TEST(HttpDriver, ConnectionsAreFreshUnlessReuseIsAsked) {
  Cloud cloud(pki());
  HttpDriver driver(cloud_test::inline_post());
  for (bool reuse : {false, true}) {
    HttpRequest r = get(cloud, "/x");
    r.reuse_connection = reuse;
    ASSERT_TRUE(fetch(driver, r));
    ASSERT_TRUE(fetch(driver, r));
  }
  const auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0].connection, seen[1].connection);
  EXPECT_NE(seen[1].connection, seen[2].connection);
  EXPECT_EQ(seen[2].connection, seen[3].connection);
}

TEST(HttpDriver, StopCancelsWhatIsInFlight) {
  Cloud cloud(pki());
  auto driver = std::make_unique<HttpDriver>(cloud_test::inline_post());
  cloud.script("/slow", Reply{.stall_before_headers = true});
  auto promise = std::make_shared<std::promise<core::http::HttpResult>>();
  auto future = promise->get_future();
  driver->submit(get(cloud, "/slow"), [promise](core::http::HttpResult r) { promise->set_value(std::move(r)); });
  // Let the request reach the server before stopping.
  for (int i = 0; i < 200 && cloud.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(cloud.requests().size(), 1u);
  driver->stop();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  auto reply = future.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "cancelled");
  // A submit after stop is answered at once, the same way.
  auto late = fetch(*driver, get(cloud, "/x"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "cancelled");
}

TEST(HttpDriver, ManyRequestsAtOnce) {
  Cloud cloud(pki());
  HttpDriver driver(cloud_test::inline_post());
  std::vector<std::future<core::http::HttpResult>> futures;
  for (int i = 0; i < 20; ++i) {
    auto promise = std::make_shared<std::promise<core::http::HttpResult>>();
    futures.push_back(promise->get_future());
    driver.submit(get(cloud, "/n/" + std::to_string(i)), [promise](core::http::HttpResult r) { promise->set_value(std::move(r)); });
  }
  for (auto& f : futures) {
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 404);
  }
  EXPECT_EQ(cloud.requests().size(), 20u);
}

// The system proxy is the environment's (https_proxy): a request reaches the cloud through it.
TEST(HttpDriver, GoesThroughTheEnvironmentsProxy) {
  Cloud cloud(pki());
  ssh_test::Peer proxy("tinyproxy.sh", "cloud-tinyproxy", {std::to_string(cloud.port())});
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  norvik_test::EnvGuard env;
  env.set("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  for (const char* other : {"HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) env.set(other, std::nullopt);
  HttpDriver driver(cloud_test::inline_post());
  cloud.script("/through", Reply{200, {{"Content-Type", "text/plain"}}, "ok"});
  auto reply = fetch(driver, get(cloud, "/through"));
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, "ok");
  ASSERT_EQ(cloud.requests("/through").size(), 1u);
  // with the proxy gone the same request fails, though the cloud is still there: it went through it
  proxy.stop();
  auto without = fetch(driver, get(cloud, "/through"));
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().kind, HttpError::Kind::transport);
  EXPECT_EQ(cloud.requests("/through").size(), 1u);
  std::error_code ec;
  std::filesystem::remove_all(ssh_test::scratch_root(), ec);
}

}  // namespace
