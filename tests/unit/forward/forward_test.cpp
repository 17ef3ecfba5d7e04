// Forwarding rules without a network: the rule form as the commands read it, the duplicate rule on
// a migrated database, the ends each kind needs, and the SOCKS5 server handshake in any split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proxy/socks5_server.hpp"
#include "entity/entity.hpp"
#include "module/dto/port_forwarding.hpp"
#include "service/forward/port_forwarding_service.hpp"
#include "support/migrated_db.hpp"
#include "utils/json/json.hpp"
#include "utils/time/datetime.hpp"

namespace {

using module::FindPortForwardingDto;
using module::PortForwardingDto;

std::string read_error(const std::string& text) {
  auto dto = utils::json::from_text<PortForwardingDto>(text);
  return dto ? "<read>" : dto.error();
}

TEST(PortForwardingDto, ReadsObjectsAndTheNineElementArray) {
  auto minimal = utils::json::from_text<PortForwardingDto>(R"({"sessionId":"s","forwardType":1,"status":1})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, (PortForwardingDto{.session_id = "s", .forward_type = 1, .status = 1}));

  // Null is absent, "" is present; ports 0 and 65535 read; the UI's time keys are skipped.
  auto full = utils::json::from_text<PortForwardingDto>(
      R"({"id":"r","sessionId":"s","forwardType":3,"status":0,"port":0,"targetHost":null,"host":"",)"
      R"("targetPort":65535,"description":"d","created_at":"2025-01-01T00:00:00Z","updated_at":null})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->port, 0);
  EXPECT_FALSE(full->target_host);
  EXPECT_EQ(full->host, "");
  EXPECT_EQ(full->target_port, 65535);

  // The array is in the record's own order: port before targetHost before host.
  auto array = utils::json::from_text<PortForwardingDto>(R"([null,"s",1,1,8080,"th","h",22,null])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->port, 8080);
  EXPECT_EQ(array->target_host, "th");
  EXPECT_EQ(array->host, "h");
  EXPECT_EQ(array->target_port, 22);
}

TEST(PortForwardingDto, RefusesWhatBreaksTheForm) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"status":1})", "missing field `sessionId`"},
      {R"({"sessionId":"s","status":1})", "missing field `forwardType`"},
      {R"({"sessionId":"s","forwardType":1})", "missing field `status`"},
      {R"({"sessionId":"s","forwardType":1,"status":1,"port":65536})", "invalid value"},
      {R"({"sessionId":"s","forwardType":1,"status":1,"port":-1})", "invalid value"},
      {R"({"sessionId":"s","forwardType":1,"status":40000})", "invalid value"},
      {R"({"sessionId":"s","sessionId":"t","forwardType":1,"status":1})", "duplicate field `sessionId`"},
      {R"([null,"s",1,1,8080,"th","h",22])", "invalid length 8"},
      {R"({"sessionId":1,"forwardType":1,"status":1})", "invalid type"},
  };
  for (const auto& [text, error] : cases) EXPECT_NE(read_error(text).find(error), std::string::npos) << text << ": " << read_error(text);
  EXPECT_FALSE(utils::json::from_text<PortForwardingDto>(R"([null,"s",1,1,8080,"th","h",22,null,null])"));
}

TEST(FindPortForwardingDto, EveryMemberIsOptional) {
  const std::pair<std::string, FindPortForwardingDto> cases[] = {
      {"{}", {}},
      {R"({"sessionId":null,"forwardType":null,"status":null})", {}},
      {R"({"sessionId":"","status":1})", {.session_id = "", .status = 1}},
      {R"(["s",2,0])", {.session_id = "s", .forward_type = 2, .status = 0}},
  };
  for (const auto& [text, want] : cases) {
    auto got = utils::json::from_text<FindPortForwardingDto>(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(PortForwardKind, ChecksTheTypeThenTheFirstMissingEnd) {
  using tty::forward::Dynamic;
  using tty::forward::Local;
  using tty::forward::Remote;
  auto dto = [](std::int16_t type, std::optional<std::uint16_t> port, std::optional<std::string> target_host,
                std::optional<std::string> host, std::optional<std::uint16_t> target_port) {
    return PortForwardingDto{.session_id = "s", .forward_type = type, .status = 1, .port = port,
                             .target_host = std::move(target_host), .host = std::move(host), .target_port = target_port};
  };
  const std::pair<PortForwardingDto, std::string> refused[] = {
      {dto(0, 1, "t", "h", 2), "不支持的端口转发类型: 0"},
      {dto(4, 1, "t", "h", 2), "不支持的端口转发类型: 4"},
      {dto(-1, 1, "t", "h", 2), "不支持的端口转发类型: -1"},
      {dto(1, std::nullopt, std::nullopt, std::nullopt, std::nullopt), "本地端口不能为空"},
      {dto(1, 1, std::nullopt, std::nullopt, 2), "远程主机不能为空"},
      {dto(2, 1, "t", "h", std::nullopt), "远程端口不能为空"},
      {dto(2, 1, "t", std::nullopt, 2), "本地主机不能为空"},
      {dto(3, 1, std::nullopt, std::nullopt, std::nullopt), "本地主机不能为空"},
  };
  for (const auto& [rule, text] : refused) {
    auto kind = service::port_forward_kind(rule);
    ASSERT_FALSE(kind) << text;
    EXPECT_EQ(kind.error().message, text);
  }
  EXPECT_EQ(service::port_forward_kind(dto(3, 1080, std::nullopt, "127.0.0.1", std::nullopt)).value(),
            tty::forward::PortForwardKind(Dynamic{"127.0.0.1", 1080}));
  EXPECT_EQ(service::port_forward_kind(dto(1, 0, "", "", 0)).value(), tty::forward::PortForwardKind(Local{"", 0, "", 0}));
  EXPECT_EQ(service::port_forward_kind(dto(2, 9000, "t", "0.0.0.0", 22)).value(),
            tty::forward::PortForwardKind(Remote{"0.0.0.0", 9000, "t", 22}));
  // A wrong type is refused by the stop as well, before anything is looked up.
  EXPECT_EQ(service::stop_port_forward("any", 0).error().message, "不支持的端口转发类型: 0");
  EXPECT_TRUE(service::stop_port_forward("not running", 2));
}

class DuplicateRule : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"s1", "s2"}) {
      ASSERT_TRUE(db_.connection().exec(std::string("INSERT INTO session (id, session_name, type, group_id, created_at) "
                                                    "VALUES ('") + id + "', 'n', 0, '', '2025-01-01 00:00:00')"));
    }
  }
  std::string store(const PortForwardingDto& dto) {
    using Row = service::PortForwardingRecord;
    auto form = entity::entities::port_forwarding::Form::new_form();
    form.set(&Row::id, "r" + std::to_string(++next_))
        .set(&Row::session_id, dto.session_id)
        .set(&Row::forward_type, dto.forward_type)
        .set(&Row::status, dto.status)
        .set(&Row::host, dto.host)
        .set(&Row::port, dto.port)
        .set(&Row::target_host, dto.target_host)
        .set(&Row::target_port, dto.target_port)
        .set(&Row::description, dto.description)
        .set(&Row::created_at, utils::DateTime::from_unix_seconds(1700000000 + next_));
    auto row = entity::insert(db_.connection(), form);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row ? row->id : "";
  }
  bool duplicate(const PortForwardingDto& dto, std::optional<std::string> exclude = std::nullopt) {
    auto found = service::find_duplicate_port_forwarding(dto, db_.connection(), exclude);
    EXPECT_TRUE(found) << (found ? "" : found.error().message);
    return found.value_or(false);
  }

  test_support::MigratedDb db_ = test_support::MigratedDb::create();
  int next_ = 0;
};

PortForwardingDto local(std::optional<std::string> target_host = "127.0.0.1", std::string host = "127.0.0.1") {
  return PortForwardingDto{.session_id = "s1", .forward_type = 1, .status = 1, .port = 8080,
                           .target_host = std::move(target_host), .host = std::move(host), .target_port = 80};
}

TEST_F(DuplicateRule, ComparesSessionTypeAndBothEndsExactly) {
  store(local(std::nullopt));
  EXPECT_FALSE(duplicate(local("")));  // NULL is not ""
  EXPECT_TRUE(duplicate(local(std::nullopt)));

  const std::string id = store(local());
  EXPECT_FALSE(duplicate(local("127.0.0.1", "localhost")));
  auto off = local();
  off.status = 0;
  off.description = "another text";
  EXPECT_TRUE(duplicate(off));  // status and description take no part
  auto elsewhere = local();
  elsewhere.session_id = "s2";
  EXPECT_FALSE(duplicate(elsewhere));
  auto other_type = local();
  other_type.forward_type = 4;
  EXPECT_FALSE(duplicate(other_type));

  // Its own id is left out, but a second equal rule is still found.
  EXPECT_FALSE(duplicate(local(), id));
  const std::string second = store(local(""));
  EXPECT_TRUE(duplicate(local(""), std::nullopt));
  EXPECT_FALSE(duplicate(local(""), second));
  store(local(""));
  EXPECT_TRUE(duplicate(local(""), second));
}

// ---- the SOCKS5 server handshake

using core::proxy::Socks5ServerHandshake;
using core::proxy::Socks5ServerStep;
using Outcome = Socks5ServerStep::Outcome;

struct HandshakeRun {
  Outcome outcome = Outcome::NeedMore;
  std::string written;
  std::string host;
  std::uint16_t port = 0;
  bool is_domain = false;
  std::string rest;
  bool operator==(const HandshakeRun&) const = default;
};

// Feeds `input` in the given pieces until the handshake settles.
HandshakeRun feed(const std::string& input, const std::vector<std::size_t>& cuts) {
  Socks5ServerHandshake handshake;
  HandshakeRun run;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(input.size());
  for (std::size_t end : ends) {
    if (end < from) continue;
    auto step = handshake.feed(std::string_view(input).substr(from, end - from));
    from = end;
    run.written += step.to_write;
    if (step.outcome != Outcome::NeedMore) {
      run.outcome = step.outcome;
      run.host = step.target.host;
      run.port = step.target.port;
      run.is_domain = step.target.is_domain;
      run.rest = step.rest + input.substr(from);
      return run;
    }
  }
  return run;
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(Socks5ServerHandshake, GivesTheSameOutcomeInEverySplit) {
  const std::string ok_greeting = bytes({5, 1, 0});
  const std::string accepted = bytes({5, 0});
  struct Case {
    std::string name;
    std::string input;
    HandshakeRun want;
  };
  const Case cases[] = {
      {"IPv4 CONNECT", ok_greeting + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}),
       {Outcome::Ready, accepted, "127.0.0.1", 8080, false, ""}},
      {"only method 02 offered", bytes({5, 1, 2}) + bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 80}),
       {Outcome::Ready, accepted, "10.0.0.1", 80, false, ""}},
      {"no method at all", bytes({5, 0}) + bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 80}),
       {Outcome::Ready, accepted, "10.0.0.1", 80, false, ""}},
      {"domain", ok_greeting + bytes({5, 1, 0, 3, 9}) + "localhost" + bytes({0, 80}),
       {Outcome::Ready, accepted, "localhost", 80, true, ""}},
      {"IPv6", ok_greeting + bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}),
       {Outcome::Ready, accepted, "::1", 256, false, ""}},
      {"data after the request", ok_greeting + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80}) + "GET /",
       {Outcome::Ready, accepted, "127.0.0.1", 80, false, "GET /"}},
      {"BIND", ok_greeting + bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}),
       {Outcome::Failed, accepted + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, false, ""}},
      {"UDP ASSOCIATE", ok_greeting + bytes({5, 3, 0, 1, 127, 0, 0, 1, 0, 80}),
       {Outcome::Failed, accepted + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, false, ""}},
      {"address type 5", ok_greeting + bytes({5, 1, 0, 5, 1, 2, 3, 4, 0, 80}),
       {Outcome::Failed, accepted + bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, false, ""}},
      {"version 4 greeting", bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}), {Outcome::Failed, "", "", 0, false, ""}},
      {"version 4 request", ok_greeting + bytes({4, 1, 0, 1, 127, 0, 0, 1, 0, 80}),
       {Outcome::Failed, accepted, "", 0, false, ""}},
      {"empty domain", ok_greeting + bytes({5, 1, 0, 3, 0, 0, 80}), {Outcome::Failed, accepted, "", 0, false, ""}},
  };
  for (const auto& c : cases) {
    // Failures stop reading: what follows the deciding byte is the caller's, never looked at.
    auto normal = [&](HandshakeRun r) {
      if (r.outcome == Outcome::Failed) r.rest.clear();
      return r;
    };
    EXPECT_EQ(normal(feed(c.input, {})), c.want) << c.name << " whole";
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.input.size(); ++i) every.push_back(i);
    EXPECT_EQ(normal(feed(c.input, every)), c.want) << c.name << " byte by byte";
    for (std::size_t cut = 1; cut < c.input.size(); ++cut)
      EXPECT_EQ(normal(feed(c.input, {cut})), c.want) << c.name << " cut at " << cut;
  }
}

TEST(Socks5ServerHandshake, LongestGreetingAndDomainAreServed) {
  std::string greeting = bytes({5, 255}) + std::string(255, '\x02');
  std::string name(255, 'a');
  auto run = feed(greeting + bytes({5, 1, 0, 3, 255}) + name + bytes({0, 1}), {});
  EXPECT_EQ(run.outcome, Outcome::Ready);
  EXPECT_EQ(run.host, name);
  EXPECT_EQ(run.port, 1);
  EXPECT_EQ(core::proxy::socks5_reply(0), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(core::proxy::socks5_reply(1), bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
