// JSON and debug forms of the connection records.
#include <gtest/gtest.h>

#include "module/dto/ssh_param_json.hpp"

namespace {

using nlohmann::ordered_json;
using utils::json::from_value;

ordered_json j(const char* text) { return ordered_json::parse(text); }

template <class T>
std::string error_of(const ordered_json& value) {
  auto r = from_value<T>(value);
  return r ? std::string("<read>") : r.error();
}

TEST(ProxyTypeJson, ReadsTheVariants) {
  auto socks = from_value<module::StoredProxyType>(j(R"({"type":"socket","host":"h","port":1080})"));
  ASSERT_TRUE(socks) << socks.error();
  EXPECT_EQ(*socks, module::StoredProxyType(module::ProxySocks5{"h", 1080, std::nullopt}));
  auto socks_null = from_value<module::StoredProxyType>(j(R"({"port":1080,"auth":null,"type":"socket","host":"h"})"));
  ASSERT_TRUE(socks_null) << socks_null.error();
  EXPECT_EQ(*socks_null, *socks);
  auto http = from_value<module::StoredProxyType>(
      j(R"({"type":"http","host":"p","port":3128,"auth":{"username":"u","password":"s"}})"));
  ASSERT_TRUE(http);
  EXPECT_EQ(*http, module::StoredProxyType(module::ProxyHttp{"p", 3128, module::ProxyAuth{"u", "s"}}));
  auto direct = from_value<module::StoredProxyType>(j(R"({"type":"direct","host":"ignored","port":"x"})"));
  ASSERT_TRUE(direct);
  EXPECT_TRUE(std::holds_alternative<module::ProxyNone>(*direct));
  auto stored_jump = from_value<module::StoredProxyType>(j(R"({"type":"jumpHost","jumpHostId":"s1"})"));
  ASSERT_TRUE(stored_jump);
  EXPECT_EQ(std::get<module::ProxyJumpHost<module::JumpHostIdParam>>(*stored_jump).param.jump_host_id, "s1");
  auto array = from_value<module::StoredProxyType>(j(R"(["socket","h",1080,null])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, *socks);
}

TEST(ProxyTypeJson, RepeatedKeysAreRefused) {
  // Only text keeps repeated keys (a parsed value has already merged them).
  using utils::json::from_text;
  auto twice_type = from_text<module::StoredProxyType>(R"({"type":"direct","type":"direct"})");
  ASSERT_FALSE(twice_type);
  EXPECT_EQ(twice_type.error().rfind("duplicate field `type`", 0), 0u) << twice_type.error();
  auto twice_host = from_text<module::StoredProxyType>(R"({"type":"socket","host":"h","port":1,"host":"g"})");
  ASSERT_FALSE(twice_host);
  EXPECT_EQ(twice_host.error().rfind("duplicate field `host`", 0), 0u) << twice_host.error();
}

TEST(ProxyTypeJson, Failures) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"type":"http","port":1})", "missing field `host`"},
      {R"({"type":"socks5"})", "unknown variant `socks5`, expected one of `direct`, `socket`, `http`, `jumpHost`"},
      {R"({"host":"h"})", "missing field `type`"},
      {R"({"type":"socket","host":"h","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"type":1,"host":"h","port":1})", "invalid type: integer `1`, expected variant identifier"},
      {"null", "invalid type: null, expected internally tagged enum ProxyType"},
      {R"("direct")", "invalid type: string \"direct\", expected internally tagged enum ProxyType"},
      {R"(["socket","h",1])", "invalid length 2, expected struct variant ProxyType::Socks5 with 3 elements"},
      {R"(["http","h",1,null,5])", "invalid length 4, expected struct variant ProxyType::Http with 3 elements"},
      {R"(["jumpHost"])", "invalid length 0, expected struct JumpHostIdParam with 1 element"},
      {R"({"type":"socket","host":"h","port":1,"auth":{"username":"u"}})", "missing field `password`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of<module::StoredProxyType>(j(c.json)), c.error);
  }
}

// A request-form jump host whose own route is `inner`.
std::string jump_json(const std::string& inner, const std::string& ip = "10.0.0.2") {
  return R"({"type":"jumpHost","jumpHostId":"ignored","channelId":"c","sessionId":"s","ip":")" + ip +
         R"(","port":22,"pwd":"secret","proxyType":)" + inner + "}";
}

TEST(ProxyTypeJson, RequestFormJumpHosts) {
  auto plain = from_value<module::RequestProxyType>(ordered_json::parse(jump_json(R"({"type":"direct"})")));
  ASSERT_TRUE(plain) << plain.error();
  const auto& jump = *std::get<module::ProxyJumpHost<module::Box<module::JumpHostParam>>>(*plain).param;
  EXPECT_EQ(jump.session_id, "s");
  EXPECT_EQ(jump.pwd, "secret");
  EXPECT_FALSE(jump.username);

  // Inside a JumpHostParam the tag may be the variant position (1 = SOCKS5), not the stored code.
  auto numeric = from_value<module::RequestProxyType>(
      ordered_json::parse(jump_json(R"({"type":1,"host":"p","port":1080})")));
  ASSERT_TRUE(numeric) << numeric.error();
  const auto& inner = std::get<module::ProxyJumpHost<module::Box<module::JumpHostParam>>>(*numeric).param->proxy_type;
  EXPECT_EQ(inner, module::RequestProxyType(module::ProxySocks5{"p", 1080, std::nullopt}));

  EXPECT_EQ(error_of<module::RequestProxyType>(ordered_json::parse(jump_json(R"({"type":7})"))),
            "invalid value: integer `7`, expected variant index 0 <= i < 4");
  EXPECT_EQ(error_of<module::RequestProxyType>(j(R"({"type":"jumpHost","sessionId":"s","ip":"i","port":1,"proxyType":{"type":"direct"}})")),
            "missing field `channelId`");
}

TEST(ProxyTypeJson, ChainsStopAtSixteenHops) {
  auto chain = [](int hops) {
    std::string text = R"({"type":"direct"})";
    for (int i = 0; i < hops; ++i) text = jump_json(text);
    return ordered_json::parse(text);
  };
  EXPECT_TRUE(from_value<module::RequestProxyType>(chain(16)));
  EXPECT_EQ(error_of<module::RequestProxyType>(chain(17)), "jump host chain is longer than 16 hops");
}

TEST(ProxyTypeJson, WritesTheStoredFormExactly) {
  using module::stored_proxy_type_to_json;
  EXPECT_EQ(stored_proxy_type_to_json(module::ProxyNone{}), R"({"type":"direct"})");
  EXPECT_EQ(stored_proxy_type_to_json(module::ProxySocks5{"h", 1080, std::nullopt}),
            R"({"type":"socket","host":"h","port":1080})");
  EXPECT_EQ(stored_proxy_type_to_json(module::ProxyHttp{"h", 8080, module::ProxyAuth{"u", "p"}}),
            R"({"type":"http","host":"h","port":8080,"auth":{"username":"u","password":"p"}})");
  EXPECT_EQ(stored_proxy_type_to_json(module::ProxyJumpHost<module::JumpHostIdParam>{{"id-1"}}),
            R"({"type":"jumpHost","jumpHostId":"id-1"})");
}

TEST(SshParamJson, TtySizeAndPrivateKey) {
  auto size = from_value<module::TtySize>(j("[80,24,0,0]"));
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (module::TtySize{80, 24, 0, 0}));
  EXPECT_EQ(error_of<module::TtySize>(j("[80,24]")), "invalid length 2, expected struct TtySize with 4 elements");
  EXPECT_EQ(error_of<module::TtySize>(j("[80,24,0,0,1]")), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(error_of<module::TtySize>(j(R"({"cols":80,"rows":24,"width":0,"height":2147483648})")),
            "invalid value: integer `2147483648`, expected i32");

  auto key = module::parse_private_key_json(R"( {"context":"KEY"} )");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->context, "KEY");
  EXPECT_FALSE(key->passphrase);
  auto trailing = module::parse_private_key_json(R"({"context":"KEY","passphrase":"p"} x)");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().find("trailing characters"), std::string::npos) << trailing.error();
}

TEST(SshParamJson, ConnectRequests) {
  auto open = from_value<module::InitSshConnectDto>(
      j(R"({"channelId":"c","sessionId":"s","ip":"x","port":1,"jump_host":{},"ttySize":{"cols":1,"rows":2,"width":0,"height":0},"pwd":null,"proxyType":{"type":"direct"}})"));
  ASSERT_TRUE(open) << open.error();
  EXPECT_FALSE(open->pwd);
  EXPECT_EQ(error_of<module::InitSshConnectDto>(j(R"({"channelId":"c","proxyType":{"type":"direct"}})")),
            "missing field `ttySize`");
  auto twice = utils::json::from_text<module::InitSshConnectDto>(R"({"channelId":"c","sessionId":"a","sessionId":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().rfind("duplicate field `sessionId`", 0), 0u) << twice.error();
  EXPECT_TRUE(from_value<module::InitSshConnectDto>(
      j(R"(["c",{"cols":1,"rows":2,"width":0,"height":0},"s",null,null,null,null,null,{"type":"direct"}])")));
  EXPECT_FALSE(from_value<module::InitSshConnectDto>(
      j(R"(["c",{"cols":1,"rows":2,"width":0,"height":0},"s",null,null,null,null,null,{"type":"direct"},1])")));

  auto test = from_value<module::InitTestConnectSshConnectDto>(
      j(R"({"ip":"h","port":22,"pwd":"p","privateKey":"enc","authType":1,"ttySize":[10,10,100,100],"proxyType":{"type":"direct"},"sessionId":"","channelId":""})"));
  ASSERT_TRUE(test) << test.error();
  EXPECT_EQ(test->private_key, "enc");
  EXPECT_FALSE(test->private_key_2);
  EXPECT_EQ(error_of<module::InitTestConnectSshConnectDto>(
                j(R"({"ip":"h","port":65536,"authType":0,"ttySize":[1,1,1,1],"proxyType":{"type":"direct"}})")),
            "invalid value: integer `65536`, expected u16");
  auto array = from_value<module::InitTestConnectSshConnectDto>(
      j(R"([{"type":"direct"},null,"h",22,"u",null,"second",null,65535,null,0,null,null,[1,1,1,1],null])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->private_key_2, "second");
  EXPECT_EQ(array->keepalive_max, 65535);
}

TEST(SshParamDebug, ChainShowsEverythingButSecrets) {
  auto hop = [](std::string ip, module::ResolvedProxyType route) {
    module::SshParam p;
    p.username = "ops";
    p.pwd = "hop-password";
    p.private_key = module::PrivateKey{"KEY-TEXT", std::string("key-pass")};
    p.auth_type = module::AuthType::PublicKey;
    p.ip = std::move(ip);
    p.proxy_type = std::move(route);
    return p;
  };
  module::SshParam third = hop("172.16.0.1", module::ProxySocks5{"127.0.0.1", 1080, module::ProxyAuth{"pu", "proxy-pw"}});
  module::SshParam second = hop("192.168.1.2", module::ProxyJumpHost<module::Box<module::SshParam>>{third});
  module::SshParam target = hop("10.0.0.5", module::ProxyJumpHost<module::Box<module::SshParam>>{second});
  target.auth_type = module::AuthType::Pwd;
  target.private_key.reset();
  target.tty_size = {80, 24, 0, 0};
  std::string shown = module::debug_string(target);
  for (const char* secret : {"hop-password", "KEY-TEXT", "key-pass", "proxy-pw"})
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in " << shown;
  EXPECT_EQ(shown.rfind(
                "SshParam { channel_id: \"\", tty_size: TtySize { cols: 80, rows: 24, width: 0, height: 0 }, "
                "username: \"ops\", pwd: Some(***), private_key: None, auth_type: Pwd, proxy_type: JumpHost(SshParam {",
                0),
            0u)
      << shown;
  EXPECT_NE(shown.find("private_key: Some(PrivateKey { context: ***, passphrase: Some(***) })"), std::string::npos);
  EXPECT_NE(shown.find("proxy_type: Socks5 { host: \"127.0.0.1\", port: 1080, auth: Some(ProxyAuth { username: \"pu\", "
                       "password: *** }) }, ip: \"172.16.0.1\""),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("reuse_session: true }), ip: \"192.168.1.2\", port: 22, keepalive_interval: None, "
                       "inactivity_timeout: None, keepalive_max: None, login_shell: None, x11: None, "
                       "reuse_session: true }), ip: \"10.0.0.5\""),
            std::string::npos)
      << shown;
  std::size_t nested = 0;
  for (auto at = shown.find("JumpHost(SshParam {"); at != std::string::npos; at = shown.find("JumpHost(SshParam {", at + 1))
    ++nested;
  EXPECT_EQ(nested, 2u);
  EXPECT_TRUE(shown.ends_with("reuse_session: true }"));
  // A copy is deep: changing the copy's innermost hop leaves the original alone.
  module::SshParam copy = target;
  auto& copy_second = *std::get<module::ProxyJumpHost<module::Box<module::SshParam>>>(copy.proxy_type).param;
  std::get<module::ProxyJumpHost<module::Box<module::SshParam>>>(copy_second.proxy_type).param->ip = "changed";
  EXPECT_EQ(module::debug_string(target), shown);
}

}  // namespace
