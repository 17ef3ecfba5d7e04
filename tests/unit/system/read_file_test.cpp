#include "unit/system/helpers.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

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
    auto answer = norvik_test::call_system("utils_read_file", args({{"filePath", file.string()}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->resolved(), c.resolves);
    EXPECT_EQ(answer->value, Json(c.expected));
    // Read on the pool, never on the thread that handed the call over.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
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
      // Only regular files: a pipe without a writer or an endless device is refused at once.
      {fifo.string(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = norvik_test::call_system("utils_read_file", args({{"filePath", c.path}}));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->rejected());
    EXPECT_EQ(answer->value, Json(c.expected));
  }
}

TEST(ReadFile, FilesOverSixteenMebibytesAreRefusedNamingTheLimit) {
  norvik_test::TempDir dir;
  struct Case {
    const char* name;
    off_t size;
    bool resolves;
  };
  const Case cases[] = {
      {"at-limit", 16 * 1024 * 1024, true},
      {"over-limit", 16 * 1024 * 1024 + 1, false},
      {"huge", off_t(1) << 40, false},  // sparse: refused before a byte is read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir.write(c.name, "");
    ASSERT_EQ(::truncate(file.c_str(), c.size), 0);
    auto answer = norvik_test::call_system("utils_read_file", args({{"filePath", file.string()}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->resolved(), c.resolves);
    if (c.resolves) {
      EXPECT_EQ(answer->value.get_ref<const std::string&>().size(), static_cast<std::size_t>(c.size));
    } else {
      EXPECT_EQ(answer->value, Json("the file is larger than the limit of 16 MiB"));
    }
  }
}

}  // namespace
