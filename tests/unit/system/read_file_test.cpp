#include "unit/system/helpers.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using norvik_test::args;
using plugin::Json;

TEST(ReadFile, ReturnsUtf8TextAndRefusesEverythingElse) {
  norvik_test::TempDir dir;
  const std::string not_utf8 = "stream did not contain valid UTF-8";
  struct Case {
    const char* name;
    std::string content;
    bool resolves;
    std::string expected;
  };
  const Case cases[] = {
      {"key.pem", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n", true, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n"},
      {"empty", "", true, ""},
      {"chinese.txt", "密钥 🔑", true, "密钥 🔑"},
      {"nul", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"utf16.txt", std::string("\xff\xfe" "a\0b\0", 6), false, not_utf8},
      {"latin1.txt", "caf\xe9", false, not_utf8},
      {"overlong", "\xc0\xaf", false, not_utf8},
      {"surrogate", "\xed\xa0\x80", false, not_utf8},
      {"beyond", "\xf4\x90\x80\x80", false, not_utf8},
      {"cut", "ok \xe5\xaf", false, not_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir.write(c.name, c.content);
    norvik_test::PendingCall pending;
    plugin::Invocation invocation{"utils_read_file", plugin::JsonText{args({{"filePath", file.string()}}).dump()},
                                  pending.responder("utils_read_file")};
    ASSERT_TRUE(norvik_test::system_dispatcher().invoke(invocation));
    auto answers = pending.answers();  // synchronous: answered before invoke returned
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].resolved(), c.resolves);
    EXPECT_EQ(answers[0].value, Json(c.expected));
  }
}

TEST(ReadFile, MissingOrUnreadableFilesGiveTheSystemsText) {
  norvik_test::TempDir dir;
  auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* expected;
  };
  const Case cases[] = {
      {(dir.path() / "missing").string(), "No such file or directory"},
      {dir.path().string(), "Is a directory"},
      {(dir.path() / "missing" / "x").string(), "No such file or directory"},
      {"", "No such file or directory"},
      {fifo.string(), ""},  // no writer: an empty text at once, never a hang
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = norvik_test::call_system("utils_read_file", args({{"filePath", c.path}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, Json(c.expected));
  }
}

}  // namespace
