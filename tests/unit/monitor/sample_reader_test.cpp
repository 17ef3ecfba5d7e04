/*
 * Checks the reader that turns one JSON sample of a machine into a typed struct or an error
 * message with a position. document() builds a valid sample in which a test swaps a single
 * section, so a failure can be traced to that section. The reader is strict about types, ranges,
 * missing and repeated keys, but skips unknown keys. It also accepts arrays in place of objects,
 * with the values in field order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tty/monitor/system_info.hpp"

namespace {

using tty::monitor::parse_system_info;

// A whole sample with every section; `cpu`, `memory` and `time` can be swapped for a case.
std::string document(std::string cpu = R"([{"name":"cpu","loadUser":1,"loadSystem":2,"loadIdle":25,"loadTotal":100}])",
                     std::string memory = R"({"total":2048,"free":1024,"used":512,"buffcache":512,"swapTotal":0,"swapUsed":0,"swapFree":0})",
                     std::string time = R"({"timezone":"+0100","timestamp":1700000000000,"uptime":"90061.6","timezoneName":"Europe/Berlin","runtime":null})",
                     std::string fs_stats = "[]") {
  // The later raw strings use the delimiter J because the text holds a closing parenthesis
  // followed by a quote, as in 12 (bookworm), which would end a plain raw string early.
  return R"({"cpu":)" + cpu + R"(,"fsSize":[],"fsStats":)" + fs_stats + R"(,"memory":)" + memory +
         R"J(,"networkStat":[],"os":{"type":"Linux","id":"debian","version":"12 (bookworm)","versionId":"12","prettyName":"Debian GNU/Linux 12 (bookworm)"},"time":)J" +
         time + "}";
}

TEST(SampleReader, ReadsAWholeSample) {
  // Line feeds after the document are allowed; a second document there is an error, as the refusal
  // table shows.
  auto sample = parse_system_info(document() + "\n\n");
  ASSERT_TRUE(sample) << sample.error().message;
  ASSERT_EQ(sample->cpu.size(), 1u);
  EXPECT_EQ(sample->cpu[0].load_idle, 25u);
  EXPECT_EQ(sample->memory.total, 2048u);
  EXPECT_TRUE(sample->fs_size.empty());
  EXPECT_EQ(sample->os.pretty_name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(sample->time.timestamp, 1700000000000);
  EXPECT_FALSE(sample->time.runtime);
}

// Here the key is left out, while the default document gives it as null; both read as no value.
// The timestamp is signed, so -1 is accepted.
TEST(SampleReader, RuntimeIsTheOnlyOptionalKey) {
  auto absent = parse_system_info(document(
      R"([])", R"({"total":1,"free":1,"used":0,"buffcache":0,"swapTotal":0,"swapUsed":0,"swapFree":0})",
      R"({"timezone":"","timestamp":-1,"uptime":"1","timezoneName":""})"));
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_FALSE(absent->time.runtime);
  EXPECT_EQ(absent->time.timestamp, -1);
}

TEST(SampleReader, RefusesWhatDoesNotFitTheFormat) {
  // Valid fillers for the sections a case does not test, so that the error can only come from the
  // section it replaces.
  const std::string memory_ok = R"({"total":1,"free":1,"used":0,"buffcache":0,"swapTotal":0,"swapUsed":0,"swapFree":0})";
  const std::string time_ok = R"({"timezone":"","timestamp":0,"uptime":"1","timezoneName":"","runtime":null})";
  const std::string cpu_ok = "[]";
  struct Case {
    std::string text;
    std::string starts;  // the error's beginning; every error ends with its position
  };
  // The number cases sit on the edges of the types. 18446744073709551616 is 2^64, too large for
  // any integer, so it is reported as a floating point number; 9223372036854775808 is 2^63, still
  // an integer but one past the signed timestamp's range, so it is an invalid value. Likewise -0
  // counts as floating point, while -1024 is an integer out of range. An array of four is too
  // short for the time section, although its fifth value is optional in the object form. Keys are
  // case-sensitive: CPU is skipped as unknown, which leaves cpu missing.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {document() + document(), "trailing characters"},
      {R"({"cpu":[],"fsSize":[],"fsStats":[],"memory":)" + memory_ok + R"(,"networkStat":[],"os":{"type":"","id":"","version":"","versionId":"","prettyName":""}})",
       "missing field `time`"},
      {document(cpu_ok, memory_ok, time_ok, R"({"device":"sda","rxPerSec":0,"wxPerSec":0,"source":"sda"})"),
       "invalid type: map"},
      {document(cpu_ok, R"({"total":"1024","free":1,"used":0,"buffcache":0,"swapTotal":0,"swapUsed":0,"swapFree":0})", time_ok),
       "invalid type: string \"1024\""},
      {document(R"([{"name":"cpu","loadUser":1,"loadSystem":2,"loadIdle":12.0,"loadTotal":100}])", memory_ok, time_ok),
       "invalid type: floating point `12.0`"},
      {document(cpu_ok, R"({"total":1,"free":1,"used":0,"buffcache":0,"swapTotal":0,"swapUsed":0,"swapFree":-1024})", time_ok),
       "invalid value: integer `-1024`"},
      {document(cpu_ok, R"({"total":18446744073709551616,"free":1,"used":0,"buffcache":0,"swapTotal":0,"swapUsed":0,"swapFree":0})", time_ok),
       "invalid type: floating point"},
      {document(cpu_ok, R"({"total":-0,"free":1,"used":0,"buffcache":0,"swapTotal":0,"swapUsed":0,"swapFree":0})", time_ok),
       "invalid type: floating point `-0.0`"},
      {document(cpu_ok, memory_ok, R"({"timezone":"","timestamp":9223372036854775808,"uptime":"1","timezoneName":"","runtime":null})"),
       "invalid value: integer `9223372036854775808`"},
      {document(cpu_ok, memory_ok, R"({"timezone":"","timestamp":0,"uptime":5,"timezoneName":"","runtime":null})"),
       "invalid type: integer `5`"},
      {document(cpu_ok, memory_ok, R"({"timezone":"","timestamp":0,"uptime":"1","timezoneName":"","runtime":null,"runtime":"x"})"),
       "duplicate field `runtime`"},
      {document(cpu_ok, memory_ok, R"(["",0,"1",""])"), "invalid length 4"},
      {document(cpu_ok, memory_ok, R"(["",0,"1","",null,])"), "trailing comma"},
      {R"({"cpu":[],"cpu":[]})", "duplicate field `cpu`"},
      {R"({"CPU":[],"fsSize":[],"fsStats":[],"memory":)" + memory_ok + R"(,"networkStat":[],"os":{"type":"","id":"","version":"","versionId":"","prettyName":""},"time":)" + time_ok + "}",
       "missing field `cpu`"},
  };
  // ASSERT_FALSE stops before error() is read from a sample that was accepted by mistake.
  for (const auto& c : cases) {
    auto sample = parse_system_info(c.text);
    ASSERT_FALSE(sample) << c.text;
    // Comparing the beginning leaves the position free, and the next check only asks that there is
    // one.
    EXPECT_TRUE(sample.error().message.starts_with(c.starts)) << sample.error().message;
    EXPECT_NE(sample.error().message.find(" at line "), std::string::npos) << sample.error().message;
  }
}

// Position alone decides the field here, so a reordering of the struct's fields in the reader
// would break this form while the object form still worked.
TEST(SampleReader, PositionalFormReadsAsTheObjectForm) {
  const std::string positional =
      R"([[["cpu",1,2,25,100]],[["/dev/sda1","ext4",100,50,"50%","/"]],[["sda",1,2,"sda"]],[2048,1024,512,512,0,0,0],)"
      R"([["eth0",1,2,3,4]],["Linux","debian","12","12","Debian"],["+0000",-1,"59","UTC",null]])";
  auto sample = parse_system_info(positional);
  ASSERT_TRUE(sample) << sample.error().message;
  EXPECT_EQ(sample->fs_size.at(0).mount, "/");
  // The values in this section are distinct so that a mix-up of neighbouring fields shows: 2 is
  // the third entry of the sda row, and 4 below is the last of the eth0 row.
  EXPECT_EQ(sample->fs_stats.at(0).wx_per_sec, 2u);
  EXPECT_EQ(sample->network_stat.at(0).tx_bytes_per_sec, 4u);
  EXPECT_EQ(sample->time.timezone_name, "UTC");
  // Unknown keys are skipped whatever they hold; the largest u64 is read.
  auto wide = parse_system_info(document(
      "[]", R"({"total":18446744073709551615,"extra":{"a":[1,{"b":null}]},"free":1,"used":0,"buffcache":0,"swapTotal":0,"swapUsed":0,"swapFree":0})"));
  ASSERT_TRUE(wide) << wide.error().message;
  // This is 2^64 - 1, one below the value that the refusal table expects to fail.
  EXPECT_EQ(wide->memory.total, 18446744073709551615u);
}

}  // namespace
