#include "core/telnet/telnet_protocol.hpp"
#include "tty/terminal/telnet_shell.hpp"
#include "utils/log.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using core::telnet::TelnetParser;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::string text;
  std::string replies;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

const std::string kTermTypeIs = bytes({255, 250, 24, 0}) + "XTERM-256COLOR" + bytes({255, 240});

std::vector<Case> cases() {
  return {
      {"plain text", "login: ", "login: ", ""},
      {"WILL ECHO", bytes({255, 251, 1}), "", bytes({255, 253, 1})},
      {"WILL SGA", bytes({255, 251, 3}), "", bytes({255, 253, 3})},
      {"WILL of an option outside the table", bytes({255, 251, 0}), "", bytes({255, 253, 0})},
      {"WILL TERMINAL-TYPE is refused", bytes({255, 251, 24}), "", bytes({255, 254, 24})},
      {"WILL NEW-ENVIRON is refused", bytes({255, 251, 39}), "", bytes({255, 254, 39})},
      {"WONT SGA", bytes({255, 252, 3}), "", bytes({255, 254, 3})},
      {"DO ECHO", bytes({255, 253, 1}), "", bytes({255, 252, 1})},
      {"DO SGA", bytes({255, 253, 3}), "", bytes({255, 252, 3})},
      {"DO TERMINAL-TYPE", bytes({255, 253, 24}), "", bytes({255, 251, 24})},
      {"DO NAWS", bytes({255, 253, 31}), "", bytes({255, 251, 31, 255, 250, 31, 0, 132, 0, 40, 255, 240}), 132, 40},
      {"DO NAWS with 255 columns", bytes({255, 253, 31}), "",
       bytes({255, 251, 31, 255, 250, 31, 0, 255, 255, 0, 24, 255, 240}), 255, 24},
      {"DONT NAWS", bytes({255, 254, 31}), "", ""},
      {"TERMINAL-TYPE SEND", bytes({255, 250, 24, 1, 255, 240}), "", kTermTypeIs},
      {"TERMINAL-TYPE with an empty payload", bytes({255, 250, 24, 255, 240}), "", ""},
      {"SEND for another option", bytes({255, 250, 5, 1, 255, 240}), "", ""},
      {"escaped 255", "a" + bytes({255, 255}) + "b", "a" + bytes({255}) + "b", ""},
      {"GA between letters", "a" + bytes({255, 249}) + "b", "ab", ""},
      {"NOP and a byte that is no command", bytes({255, 241}) + "x" + bytes({255, 7}) + "y", "xy", ""},
      {"a 255 inside a subnegotiation payload", bytes({255, 250, 24, 1, 255, 255, 240}) + "z", "z", kTermTypeIs},
      {"several negotiations in order", "p" + bytes({255, 251, 1, 255, 253, 3, 255, 251, 24}) + "q", "pq",
       bytes({255, 253, 1, 255, 252, 3, 255, 254, 24})},
      {"the same request twice gets the same answer", bytes({255, 251, 1, 255, 251, 1}), "",
       bytes({255, 253, 1, 255, 253, 1})},
  };
}

core::telnet::TelnetParseResult feed_split(const std::string& input, std::vector<std::size_t> cuts, std::uint16_t cols,
                                           std::uint16_t rows) {
  TelnetParser parser(cols, rows);
  core::telnet::TelnetParseResult out;
  std::size_t at = 0;
  cuts.push_back(input.size());
  for (std::size_t cut : cuts) {
    parser.feed_into(std::string_view(input).substr(at, cut - at), out);
    at = cut;
  }
  return out;
}

TEST(TelnetProtocol, AnswersEachCaseTheSameHoweverTheReadsAreCut) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto whole = feed_split(c.input, {}, c.cols, c.rows);
    EXPECT_EQ(whole.terminal_bytes, c.text);
    EXPECT_EQ(whole.replies, c.replies);
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      SCOPED_TRACE(cut);
      auto split = feed_split(c.input, {cut}, c.cols, c.rows);
      EXPECT_EQ(split.terminal_bytes, c.text);
      EXPECT_EQ(split.replies, c.replies);
    }
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.input.size(); ++i) every.push_back(i);
    auto bytewise = feed_split(c.input, every, c.cols, c.rows);
    EXPECT_EQ(bytewise.terminal_bytes, c.text);
    EXPECT_EQ(bytewise.replies, c.replies);
  }
}

TEST(TelnetProtocol, ACutSequenceWaitsForTheNextRead) {
  TelnetParser parser(80, 24);
  auto first = parser.feed("ab" + bytes({255, 253}));
  EXPECT_EQ(first.terminal_bytes, "ab");
  EXPECT_EQ(first.replies, "");
  auto second = parser.feed(bytes({1}) + "c");
  EXPECT_EQ(second.terminal_bytes, "c");
  EXPECT_EQ(second.replies, bytes({255, 252, 1}));
}

TEST(TelnetProtocol, AResizeChangesTheNextWindowSizeReport) {
  TelnetParser parser(80, 24);
  parser.set_size(100, 30);
  EXPECT_EQ(parser.feed(bytes({255, 253, 31})).replies,
            bytes({255, 251, 31, 255, 250, 31, 0, 100, 0, 30, 255, 240}));
}

TEST(TelnetProtocol, AnEndlessSubnegotiationStaysBoundedAndStillEnds) {
  TelnetParser parser(80, 24);
  EXPECT_TRUE(parser.feed(bytes({255, 250, 24, 1})).terminal_bytes.empty());
  const std::string junk(64 * 1024, 'x');
  for (int i = 0; i < 32; ++i) {
    auto out = parser.feed(junk);
    EXPECT_TRUE(out.terminal_bytes.empty());
    EXPECT_LE(parser.held_bytes(), core::telnet::kMaxSubnegotiation + 2);
  }
  auto end = parser.feed(bytes({255, 240}) + "after");
  EXPECT_EQ(end.terminal_bytes, "after");
  EXPECT_EQ(end.replies, kTermTypeIs);  // its first byte was SEND
}

TEST(TelnetProtocol, FramesAndEscapes) {
  EXPECT_EQ(core::telnet::build_naws_frame(80, 24), bytes({255, 250, 31, 0, 80, 0, 24, 255, 240}));
  EXPECT_EQ(core::telnet::build_naws_frame(0x1FF, 255), bytes({255, 250, 31, 1, 255, 255, 0, 255, 255, 255, 240}));
  EXPECT_EQ(core::telnet::escape_iac(bytes({1, 255, 2})), bytes({1, 255, 255, 2}));
  EXPECT_EQ(core::telnet::escape_iac(""), "");
}

TEST(TelnetProtocol, OutgoingInput) {
  struct In {
    std::string input, sent;
  };
  for (const auto& c : std::vector<In>{
           {bytes({97, 10, 98}), bytes({97, 13, 10, 98})},
           {bytes({13}), bytes({13})},
           {bytes({255}), bytes({255, 255})},
           {bytes({97, 13, 98}), bytes({97, 13, 98})},
           {bytes({13, 10}), bytes({13, 13, 10})},
       }) {
    EXPECT_EQ(tty::telnet_outgoing_bytes(c.input), c.sent);
  }
}

TEST(TelnetProtocol, LogsEachNegotiationByName) {
  utils::log::Capture capture;
  TelnetParser parser(80, 24);
  parser.feed(bytes({255, 251, 1, 255, 253, 200}));
  EXPECT_EQ(capture.messages("Norvik::core::telnet", utils::log::Level::Debug),
            (std::vector<std::string>{"处理 Telnet 命令: Will 选项: Echo", "处理 Telnet 命令: Do 选项: 200"}));
}

}  // namespace
