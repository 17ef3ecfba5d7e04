// The proxy negotiators as byte tables: what they send, what they take, how they end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proxy/http_connect.hpp"
#include "core/proxy/socks5.hpp"

namespace {

using core::proxy::HttpConnectNegotiator;
using core::proxy::ProxyCredentials;
using core::proxy::Socks5Negotiator;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Plays a SOCKS5 exchange: each step feeds `reply` after checking that the negotiator sent `sent`.
struct Step {
  std::string sent;
  std::string reply;
};

struct Socks5Case {
  const char* name;
  std::string host;
  std::uint16_t port;
  std::optional<ProxyCredentials> credentials;
  std::vector<Step> steps;
  Socks5Negotiator::State end;
  std::string error;
};

TEST(Socks5Negotiator, Exchanges) {
  const std::string ok_v4_reply = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});
  const std::vector<Socks5Case> cases = {
      {"no auth, IPv4 target", "10.0.0.5", 22, std::nullopt,
       {{bytes({5, 1, 0}), bytes({5, 0})},
        {bytes({5, 1, 0, 1, 10, 0, 0, 5, 0, 22}), ok_v4_reply}},
       Socks5Negotiator::State::Done, ""},
      {"IPv6 target", "::1", 2222, std::nullopt,
       {{bytes({5, 1, 0}), bytes({5, 0})},
        {bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x08, 0xAE}),
         bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1})}},
       Socks5Negotiator::State::Done, ""},
      {"name target goes to the proxy unresolved", "example.org", 80, std::nullopt,
       {{bytes({5, 1, 0}), bytes({5, 0})},
        {bytes({5, 1, 0, 3, 11}) + "example.org" + bytes({0, 80}), bytes({5, 0, 0, 3, 4}) + "host" + bytes({0, 1})}},
       Socks5Negotiator::State::Done, ""},
      {"user name with empty password", "10.0.0.5", 22, ProxyCredentials{"u", ""},
       {{bytes({5, 2, 0, 2}), bytes({5, 2})},
        {bytes({1, 1, 'u', 0}), bytes({1, 0})},
        {bytes({5, 1, 0, 1, 10, 0, 0, 5, 0, 22}), ok_v4_reply}},
       Socks5Negotiator::State::Done, ""},
      {"credentials offered, proxy picks none", "10.0.0.5", 22, ProxyCredentials{"u", "p"},
       {{bytes({5, 2, 0, 2}), bytes({5, 0})}, {bytes({5, 1, 0, 1, 10, 0, 0, 5, 0, 22}), ok_v4_reply}},
       Socks5Negotiator::State::Done, ""},
      {"bad credentials", "h", 1, ProxyCredentials{"u", "p"},
       {{bytes({5, 2, 0, 2}), bytes({5, 2})}, {bytes({1, 1, 'u', 1, 'p'}), bytes({1, 1})}},
       Socks5Negotiator::State::Failed, "SOCKS5 authentication failed"},
      {"no acceptable method", "h", 1, std::nullopt, {{bytes({5, 1, 0}), bytes({5, 0xFF})}},
       Socks5Negotiator::State::Failed, "no acceptable SOCKS5 authentication method"},
      {"method not offered", "h", 1, std::nullopt, {{bytes({5, 1, 0}), bytes({5, 2})}},
       Socks5Negotiator::State::Failed, "SOCKS5 proxy chose an authentication method that was not offered (2)"},
      {"bad version", "h", 1, std::nullopt, {{bytes({5, 1, 0}), bytes({4, 0})}},
       Socks5Negotiator::State::Failed, "invalid SOCKS version 4 in the proxy's reply"},
      {"bad address type in the reply", "h", 1, std::nullopt,
       {{bytes({5, 1, 0}), bytes({5, 0})}, {bytes({5, 1, 0, 3, 1, 'h', 0, 1}), bytes({5, 0, 0, 9, 0})}},
       Socks5Negotiator::State::Failed, "invalid address type 9 in the proxy's reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = Socks5Negotiator::start(c.host, c.port, c.credentials);
    ASSERT_TRUE(n);
    for (const auto& step : c.steps) {
      EXPECT_EQ(n->take_output(), step.sent);
      EXPECT_EQ(n->feed(step.reply), step.reply.size());
    }
    EXPECT_EQ(n->state(), c.end);
    EXPECT_EQ(n->error(), c.error);
    EXPECT_EQ(n->take_output(), "");
  }
}

TEST(Socks5Negotiator, ReplyCodesHaveTexts) {
  const std::pair<int, const char*> cases[] = {
      {1, "general SOCKS server failure"}, {2, "connection not allowed by ruleset"}, {3, "network unreachable"},
      {4, "host unreachable"},             {5, "connection refused"},                {6, "TTL expired"},
      {7, "command not supported"},        {8, "address type not supported"},        {9, "unknown SOCKS5 reply code 9"},
  };
  for (auto [code, text] : cases) {
    auto n = Socks5Negotiator::start("h", 1, std::nullopt);
    n->take_output();
    n->feed(bytes({5, 0}));
    n->take_output();
    n->feed(bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(n->state(), Socks5Negotiator::State::Failed);
    EXPECT_EQ(n->error(), text);
  }
}

TEST(Socks5Negotiator, SplitReplyAndBytesPastTheReply) {
  auto n = Socks5Negotiator::start("example.org", 22, std::nullopt);
  n->take_output();
  EXPECT_EQ(n->feed(bytes({5})), 1u);
  EXPECT_EQ(n->feed(bytes({0})), 1u);
  n->take_output();
  // A domain-name bound address, one byte at a time, then the SSH banner in the same read.
  std::string reply = bytes({5, 0, 0, 3, 3}) + "abc" + bytes({0, 22});
  for (std::size_t i = 0; i + 1 < reply.size(); ++i) {
    EXPECT_EQ(n->feed(reply.substr(i, 1)), 1u);
    EXPECT_EQ(n->state(), Socks5Negotiator::State::Running);
  }
  std::string tail = reply.substr(reply.size() - 1) + "SSH-2.0-x\r\n";
  EXPECT_EQ(n->feed(tail), 1u);  // the banner is not taken
  EXPECT_EQ(n->state(), Socks5Negotiator::State::Done);
}

TEST(Socks5Negotiator, LongValuesFailBeforeAnythingIsSent) {
  EXPECT_TRUE(Socks5Negotiator::start(std::string(255, 'h'), 1, std::nullopt));
  EXPECT_EQ(Socks5Negotiator::start(std::string(256, 'h'), 1, std::nullopt).error().message,
            "SOCKS5 target host name is longer than 255 bytes");
  EXPECT_EQ(Socks5Negotiator::start("h", 1, ProxyCredentials{std::string(256, 'u'), ""}).error().message,
            "SOCKS5 user name is longer than 255 bytes");
  EXPECT_EQ(Socks5Negotiator::start("h", 1, ProxyCredentials{"u", std::string(256, 'p')}).error().message,
            "SOCKS5 password is longer than 255 bytes");
  auto n = Socks5Negotiator::start("h", 1, std::nullopt);
  n->take_output();
  n->end_of_input();
  EXPECT_EQ(n->error(), "the SOCKS5 proxy closed the connection");
}

TEST(HttpConnectNegotiator, RequestBytes) {
  HttpConnectNegotiator plain("10.0.0.5", 22, std::nullopt);
  EXPECT_EQ(plain.take_output(), "CONNECT 10.0.0.5:22 HTTP/1.1\r\nHost: 10.0.0.5:22\r\n\r\n");
  HttpConnectNegotiator with_auth("h", 2222, ProxyCredentials{"user", "pa:ss"});
  EXPECT_EQ(with_auth.take_output(),
            "CONNECT h:2222 HTTP/1.1\r\nHost: h:2222\r\nProxy-Authorization: Basic dXNlcjpwYTpzcw==\r\n\r\n");
  HttpConnectNegotiator empty_password("h", 1, ProxyCredentials{"u", ""});
  EXPECT_NE(empty_password.take_output().find("Basic dTo=\r\n"), std::string::npos);
}

TEST(HttpConnectNegotiator, Replies) {
  struct Case {
    std::string reply;
    bool ok;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 Connection established\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\n\r\n", true},
      {"HTTP/1.1 200 Connection Established\r\nProxy-agent: x\r\n\r\n", true},
      {"HTTP/1.1 200\r\n\r\n", true},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 6\r\n\r\n", false},
      {"HTTP/1.1 2000 OK\r\n\r\n", false},
      {"HTTP/2 200 OK\r\n\r\n", false},
      {"xHTTP/1.1 200 OK\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    HttpConnectNegotiator n("h", 22, std::nullopt);
    n.take_output();
    EXPECT_EQ(n.feed(c.reply), c.reply.size());
    EXPECT_EQ(n.state(), c.ok ? HttpConnectNegotiator::State::Done : HttpConnectNegotiator::State::Failed);
    if (!c.ok) {
      EXPECT_EQ(n.error(), "HTTP Proxy connection failed: " + c.reply);
    }
  }
}

TEST(HttpConnectNegotiator, A407WhoseBodySays200IsRefused) {
  // The body is never read: the status line decides.
  HttpConnectNegotiator n("h", 22, std::nullopt);
  n.take_output();
  std::string header = "HTTP/1.1 407 Denied\r\nX-Note: 200 OK\r\n\r\n";
  EXPECT_EQ(n.feed(header + "200 OK"), header.size());
  EXPECT_EQ(n.state(), HttpConnectNegotiator::State::Failed);
}

TEST(HttpConnectNegotiator, SplitReplyKeepsTheBannerAfterIt) {
  HttpConnectNegotiator n("h", 22, std::nullopt);
  n.take_output();
  std::string header = "HTTP/1.0 200 Connection established\r\n\r\n";
  for (std::size_t i = 0; i + 1 < header.size(); ++i) ASSERT_EQ(n.feed(header.substr(i, 1)), 1u);
  EXPECT_EQ(n.state(), HttpConnectNegotiator::State::Running);
  EXPECT_EQ(n.feed("\nSSH-2.0-OpenSSH_9.2\r\n"), 1u);
  EXPECT_EQ(n.state(), HttpConnectNegotiator::State::Done);
}

TEST(HttpConnectNegotiator, ClosedOrOversizedReplies) {
  HttpConnectNegotiator closed("h", 22, std::nullopt);
  closed.take_output();
  closed.end_of_input();
  EXPECT_EQ(closed.error(), "HTTP Proxy connection failed: ");

  HttpConnectNegotiator half("h", 22, std::nullopt);
  half.feed("HTTP/1.1 502 Bad\xff");
  half.end_of_input();
  EXPECT_EQ(half.error(), "HTTP Proxy connection failed: HTTP/1.1 502 Bad\xEF\xBF\xBD");

  HttpConnectNegotiator big("h", 22, std::nullopt);
  std::string flood = "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a');
  EXPECT_EQ(big.feed(flood), HttpConnectNegotiator::kMaxHeader);
  EXPECT_EQ(big.state(), HttpConnectNegotiator::State::Failed);
  EXPECT_EQ(big.error(), "HTTP Proxy connection failed: " + flood.substr(0, 1024));
}

}  // namespace
