#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "module/dto/proxy_type.hpp"
#include "module/enums.hpp"

namespace {

using namespace module;
using std::nullopt;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Names the variant and its fields, so a failing case shows what came back.
std::string describe(const StoredProxyType& p) {
  auto auth = [](const std::optional<ProxyAuth>& a) {
    return a ? "(" + a->username + ", " + a->password + ")" : std::string("no auth");
  };
  return std::visit(Overloaded{
                        [](const ProxyNone&) { return std::string("None"); },
                        [&](const ProxySocks5& s) { return "Socks5 " + s.host + ":" + std::to_string(s.port) + " " + auth(s.auth); },
                        [&](const ProxyHttp& h) { return "Http " + h.host + ":" + std::to_string(h.port) + " " + auth(h.auth); },
                        [](const ProxyJumpHost<JumpHostIdParam>& j) { return "JumpHost " + j.param.jump_host_id; },
                    },
                    p);
}

TEST(AuthType, CodesZeroToThreeOnly) {
  struct Case {
    std::int64_t code;
    std::optional<AuthType> expected;
  };
  const Case cases[] = {
      {0, AuthType::Pwd},
      {1, AuthType::PublicKey},
      {2, AuthType::KeyboardInteractive},
      {3, AuthType::LOGIN_CREDENTIALS},
      {4, nullopt},
      {-1, nullopt},
      {INT_MIN, nullopt},
      {INT_MAX, nullopt},
      {LLONG_MIN, nullopt},
      {std::int64_t{1} << 32, nullopt},  // not taken modulo 2^32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto type = auth_type_from_i32(c.code);
    if (c.expected) {
      ASSERT_TRUE(type.has_value());
      EXPECT_EQ(*type, *c.expected);
      EXPECT_EQ(auth_type_code(*type), c.code);
    } else {
      ASSERT_FALSE(type.has_value());
      EXPECT_EQ(type.error().message, "Invalid AuthType value");
    }
  }
}

TEST(ProxyType, FromStoredColumns) {
  using S = std::optional<std::string>;
  using P = std::optional<std::int64_t>;
  struct Case {
    const char* name;
    std::int64_t code;
    S http_host;
    P http_port;
    S socket_host;
    P socket_port;
    S jump_id;
    S user;
    S pwd;
    std::optional<StoredProxyType> expected;  // nullopt: "Invalid ProxyType value"
  };
  const Case cases[] = {
      {"http without user name: no auth", 1, "proxy.lan", 3128, nullopt, nullopt, nullopt, nullopt, "pw",
       ProxyHttp{"proxy.lan", 3128, nullopt}},
      {"socks5 with nothing stored", 2, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt,
       ProxySocks5{"", 0, nullopt}},
      {"jump host without id is direct", 3, nullopt, nullopt, nullopt, nullopt, nullopt, "u", "p", ProxyNone{}},
      {"code 4", 4, "h", 1, "h", 1, "j", "u", "p", nullopt},
      {"code -1", -1, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
      {"code 2^32+1 is not 1", (std::int64_t{1} << 32) + 1, "h", 1, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
      {"port keeps its low 16 bits", 1, "h", 70000, nullopt, nullopt, nullopt, nullopt, nullopt, ProxyHttp{"h", 4464, nullopt}},
      {"negative port", 2, nullopt, nullopt, "h", -1, nullopt, nullopt, nullopt, ProxySocks5{"h", 65535, nullopt}},
      {"empty texts count as credentials", 2, nullopt, nullopt, "s", 1080, nullopt, "", "",
       ProxySocks5{"s", 1080, ProxyAuth{"", ""}}},
      {"password without user name", 2, nullopt, nullopt, "s", 1080, nullopt, "u", nullopt, ProxySocks5{"s", 1080, nullopt}},
      {"both credentials", 1, "h", 8080, nullopt, nullopt, nullopt, "alice", "secret",
       ProxyHttp{"h", 8080, ProxyAuth{"alice", "secret"}}},
      // Code 1 is HTTP and 2 is SOCKS5: each reads its own columns only.
      {"http ignores socks columns", 1, nullopt, nullopt, "s", 1080, nullopt, nullopt, nullopt, ProxyHttp{"", 0, nullopt}},
      {"socks ignores http columns", 2, "h", 3128, nullopt, nullopt, nullopt, nullopt, nullopt, ProxySocks5{"", 0, nullopt}},
      {"direct ignores everything", 0, "h", 3128, "s", 1080, "j", "u", "p", ProxyNone{}},
      {"jump host", 3, "h", 3128, nullopt, nullopt, "session-1", "u", "p",
       ProxyJumpHost<JumpHostIdParam>{JumpHostIdParam{"session-1"}}},
      {"jump host with empty id", 3, nullopt, nullopt, nullopt, nullopt, "", nullopt, nullopt,
       ProxyJumpHost<JumpHostIdParam>{JumpHostIdParam{""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = proxy_type_from_i32(c.code, c.http_host, c.http_port, c.socket_host, c.socket_port, c.jump_id, c.user, c.pwd);
    if (c.expected) {
      ASSERT_TRUE(proxy.has_value()) << proxy.error().message;
      EXPECT_EQ(*proxy, *c.expected) << describe(*proxy);
    } else {
      ASSERT_FALSE(proxy.has_value()) << describe(*proxy);
      EXPECT_EQ(proxy.error().message, "Invalid ProxyType value");
    }
  }
}

TEST(ProxyType, ToColumnsAndBack) {
  struct Case {
    StoredProxyType proxy;
    ProxyColumns columns;
  };
  const Case cases[] = {
      {ProxyNone{}, ProxyColumns{.proxy_type = 0}},
      {ProxyHttp{"h", 3128, nullopt}, ProxyColumns{.proxy_type = 1, .http_proxy_host = "h", .http_proxy_port = 3128}},
      {ProxyHttp{"h", 3128, ProxyAuth{"u", "p"}}, ProxyColumns{.proxy_type = 1, .http_proxy_host = "h", .http_proxy_port = 3128, .proxy_username = "u", .proxy_pwd = "p"}},
      {ProxySocks5{"s", 1080, nullopt}, ProxyColumns{.proxy_type = 2, .socket_proxy_host = "s", .socket_proxy_port = 1080}},
      {ProxySocks5{"", 0, ProxyAuth{"", ""}}, ProxyColumns{.proxy_type = 2, .socket_proxy_host = "", .socket_proxy_port = 0, .proxy_username = "", .proxy_pwd = ""}},
      {ProxyJumpHost<JumpHostIdParam>{JumpHostIdParam{"id-1"}},
       ProxyColumns{.proxy_type = 3, .jump_host_id = "id-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.proxy));
    const ProxyColumns columns = proxy_type_to_columns(c.proxy);
    EXPECT_EQ(columns, c.columns);
    auto back = proxy_type_from_i32(columns.proxy_type, columns.http_proxy_host, columns.http_proxy_port,
                                    columns.socket_proxy_host, columns.socket_proxy_port, columns.jump_host_id,
                                    columns.proxy_username, columns.proxy_pwd);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.proxy) << describe(*back);
  }
}

TEST(ProxyType, DockerRowsCarryNoCredentials) {
  const StoredProxyType proxy = ProxySocks5{"s", 1080, ProxyAuth{"u", "p"}};
  const ProxyColumns docker = proxy_type_to_columns(proxy).without_credentials();
  EXPECT_EQ(docker, (ProxyColumns{.proxy_type = 2, .socket_proxy_host = "s", .socket_proxy_port = 1080}));
  auto back = proxy_type_from_i32(docker.proxy_type, docker.http_proxy_host, docker.http_proxy_port,
                                  docker.socket_proxy_host, docker.socket_proxy_port, docker.jump_host_id, nullopt, nullopt);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (StoredProxyType{ProxySocks5{"s", 1080, nullopt}}));
}

}  // namespace
