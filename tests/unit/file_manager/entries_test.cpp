// Raw directory entries as the panel shows them: types, rights, times, filters and order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module/dto/sftp.hpp"
#include "plugin/args.hpp"
#include "tty/sftp_manager/file_ops.hpp"
#include "tty/sftp_manager/listing.hpp"
#include "tty/sftp_manager/search.hpp"
#include "utils/json/json.hpp"

namespace {

namespace sm = tty::sftp_manager;
using core::ssh::sftp::DirEntry;

// The defaults let most cases state just a name and a mode. An empty optional means the attribute
// is absent from the entry, which is different from a value of 0.
DirEntry entry(std::string name, std::optional<std::uint32_t> mode, std::optional<std::uint32_t> mtime = 0,
               std::optional<std::uint64_t> size = 12) {
  DirEntry e;
  e.name = std::move(name);
  e.attrs.permissions = mode;
  e.attrs.mtime = mtime;
  e.attrs.size = size;
  return e;
}

// Fixes the local zone for tests that print times. POSIX reverses the sign, so CST-8 is eight
// hours ahead of UTC.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer from getenv. An empty saved_
    // records that the variable was not set, so TearDown removes it instead of leaving an empty
    // one.
    if (old) saved_ = old;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, EntriesBecomeRecords) {
  struct Case {
    DirEntry raw;
    std::string json;
  };
  // Modes are octal: the high bits choose the type (0100000 file, 040000 directory, 0120000
  // symlink) and the low nine the rights, so 0644 is read and write for the owner and read for the
  // others. Time 0 prints as 08:00 in this zone, and 86400 is one day later. Missing attributes
  // become null, type "other" and no rights.
  const std::vector<Case> cases = {
      {entry("a.txt", 0100644),
       R"({"path":"/srv/a.txt","name":"a.txt","size":12,"type":"file","modifyDate":"1970-01-01 08:00:00",)"
       R"("permissions":{"other":["read"],"group":["read"],"owner":["read","write"]},"permissionsStr":"rw-r--r--","collection":false})"},
      {entry("bin", 040755, 86400),
       R"({"path":"/srv/bin","name":"bin","size":12,"type":"dir","modifyDate":"1970-01-02 08:00:00",)"
       R"("permissions":{"other":["read","exec"],"group":["read","exec"],"owner":["read","write","exec"]},"permissionsStr":"rwxr-xr-x","collection":true})"},
      {entry("ln", 0120777),
       R"({"path":"/srv/ln","name":"ln","size":12,"type":"symlink","modifyDate":"1970-01-01 08:00:00",)"
       R"("permissions":{"other":["read","write","exec"],"group":["read","write","exec"],"owner":["read","write","exec"]},"permissionsStr":"rwxrwxrwx","collection":false})"},
      {entry("bare", std::nullopt, std::nullopt, std::nullopt),
       R"({"path":"/srv/bare","name":"bare","size":null,"type":"other","modifyDate":null,)"
       R"("permissions":{"other":[],"group":[],"owner":[]},"permissionsStr":"---------","collection":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.name);
    // The parent already ends in a slash, and the joined path still has just one. Of the two
    // listed paths only "/srv/bin" equals an entry's path, so only that entry is marked as in the
    // collection; the one in capitals matches nothing.
    EXPECT_EQ(utils::json::to_text(sm::to_file_info(c.raw, "/srv/", {"/srv/bin", "/srv/BIN"})), c.json);
  }
}

TEST(Entries, HiddenAndOnlyDirectoriesFilterIndependently) {
  // The edge cases are the empty name, which has no leading dot and so is not hidden, and the
  // symlink, which does not count as a directory even if it might lead to one.
  const sm::Listing listing = {entry(".bashrc", 0100644), entry("a.b", 0100644), entry("", 0100644),
                               entry("link", 0120777), entry(".d", 040700), entry("d", 040755)};
  struct Case {
    bool show_hidden, only_dirs;
    std::vector<std::string> names;
  };
  // The four combinations show that neither filter implies the other. The expected names are
  // already sorted, directories first, with the empty name ahead of the other files.
  for (const auto& c : std::vector<Case>{{true, false, {".d", "d", "", ".bashrc", "a.b", "link"}},
                                         {false, false, {"d", "", "a.b", "link"}},
                                         {true, true, {".d", "d"}},
                                         {false, true, {"d"}}}) {
    SCOPED_TRACE(testing::Message() << c.show_hidden << c.only_dirs);
    auto infos = sm::convert_file_entries(listing, "/", {.show_hidden = c.show_hidden, .only_dirs = c.only_dirs}, {});
    std::vector<std::string> names;
    for (const auto& i : infos) names.push_back(*i.name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(Entries, DirectoriesFirstThenByteOrder) {
  // Capitals sort before small letters (B is 0x42, a is 0x61), and a prefix before the longer
  // name. The last name starts with byte 0xC3, which must compare as unsigned: as a negative char
  // it would come first.
  const sm::Listing listing = {entry("a", 0100644), entry("C", 0100644), entry("z", 040755),
                               entry("B", 0100644), entry("ab", 0100644), entry("\xC3\xA9", 0100644)};
  auto infos = sm::convert_file_entries(listing, "/", {}, {});
  std::vector<std::string> names;
  for (const auto& i : infos) names.push_back(*i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "B", "C", "a", "ab", "\xC3\xA9"}));
}

TEST(Permissions, ReadFromAnObjectOrAnArrayOfThree) {
  struct Case {
    std::string json;
    std::optional<std::string> debug;  // nothing: refused
  };
  // The debug form has a fixed order, other, group, owner, whatever the order in the JSON. The
  // array form uses the same order by position.
  const std::string read_all = R"(FilePermissions { other: ["read"], group: [], owner: ["read", "write"] })";
  // An object may order its keys freely and carry extra ones, but needs all three classes. An
  // array must have exactly three elements, and a right that is not a string is refused.
  for (const auto& c : std::vector<Case>{
           {R"({"other":["read"],"group":[],"owner":["read","write"]})", read_all},
           {R"({"owner":["read","write"],"extra":1,"group":[],"other":["read"]})", read_all},
           {R"([["read"],[],["read","write"]])", read_all},
           {R"([["read"],[]])", std::nullopt},
           {R"([["read"],[],[],[]])", std::nullopt},
           {R"({"other":["read"],"group":[]})", std::nullopt},
           {R"({"other":[1],"group":[],"owner":[]})", std::nullopt}}) {
    SCOPED_TRACE(c.json);
    auto read = utils::json::from_text<module::FilePermissions>(c.json);
    // The error text is read only when parsing failed, as a successful result holds no error.
    ASSERT_EQ(read.has_value(), c.debug.has_value()) << (read ? "" : read.error());
    if (read) EXPECT_EQ(utils::json::debug_string(*read), *c.debug);
  }
}

TEST(Permissions, TheClassesReachChmodAsOwnerGroupOther) {
  // The record lists the classes in reverse of chmod's order. Owner 4+2+1 is 7, group 4+1 is 5 and
  // other is 4, giving 754; digits taken in field order would give 457.
  module::FilePermissions p{.other = {"read"}, .group = {"read", "exec"}, .owner = {"read", "write", "exec"}};
  EXPECT_EQ(sm::chmod_command("/srv/a b", false, p), "chmod 754 '/srv/a b'");
  // The "./" in front keeps chmod from reading a path that starts with a dash as options. The flag
  // in the middle is what adds -R.
  EXPECT_EQ(sm::chmod_command("-rf", true, p), "chmod -R 754 './-rf'");
  // Each quote in the path closes the quoted word, adds an escaped quote and opens the word again,
  // so the shell sees one argument and runs nothing from it.
  EXPECT_EQ(sm::chmod_command("x'; touch pwned; '", false, p), R"(chmod 754 'x'\''; touch pwned; '\''')");
}

TEST(Paths, RenameTargetsStayInTheOldDirectory) {
  struct Case {
    std::string old_path, name, target;
  };
  // The target is the old path up to and including its last slash, followed by the new name as
  // given. "b" has no slash and stays relative, while "/a/b/" ends in one and is kept whole,
  // giving "/a/b/c".
  for (const auto& c : std::vector<Case>{{"/a/b", "c", "/a/c"},
                                         {"/b", "c", "/c"},
                                         {"b", "c", "c"},
                                         {"/a/b/", "c", "/a/b/c"},
                                         {"/a/b", "x/y", "/a/x/y"}}) {
    EXPECT_EQ(sm::rename_target(c.old_path, c.name), c.target) << c.old_path;
  }
}

}  // namespace

namespace {

TEST(Search, TheCommandKeepsEachValueOneWord) {
  struct Case {
    std::string dir, name;
    bool ignore_case;
    std::string command;
  };
  // The second case trims Unicode spaces, U+3000 in front and U+00A0 behind, along with the plain
  // one. Its literal is split because a hex escape takes in all hex digits after it, and the "a"
  // of "a.LOG" is one. A directory starting with a dash gets "./", and single quotes stop the
  // shell from expanding dollar signs.
  for (const auto& c : std::vector<Case>{
           {"/srv", "*.log", false, "find '/srv' -name '*.log' -maxdepth 1 2>/dev/null"},
           {"/srv", "\xE3\x80\x80" "a.LOG\xC2\xA0 ", true, "find '/srv' -iname 'a.LOG' -maxdepth 1 2>/dev/null"},
           {"-delete", "x", false, "find './-delete' -name 'x' -maxdepth 1 2>/dev/null"},
           {"/a b", "x'; touch pwned; '", false, R"(find '/a b' -name 'x'\''; touch pwned; '\''' -maxdepth 1 2>/dev/null)"},
           {"/$HOME", "$(id)", false, "find '/$HOME' -name '$(id)' -maxdepth 1 2>/dev/null"}}) {
    EXPECT_EQ(tty::sftp_manager::find_command(c.dir, c.name, c.ignore_case), c.command) << c.dir;
  }
}

TEST(Search, TheAttributeCommandQuotesAsThePlainOne) {
  // In the raw literal the \0 is a backslash and a zero, which find itself turns into a NUL. A NUL
  // can end a record where a line break could not, because a file name may contain line breaks.
  EXPECT_EQ(tty::sftp_manager::find_printf_command("-delete", "x'y", true),
            R"(find './-delete' -iname 'x'\''y' -maxdepth 1 -printf '%y %m %s %T@ %p\0' 2>/dev/null)");
}

// The records find prints with -printf, NUL-ended: each one an entry as LSTAT gives it, or, for
// anything else in the output, no entries at all (the search then states each hit over SFTP).
TEST(Search, FoundRecordsReadAsEntriesOrNotAtAll) {
  using std::string_literals::operator""s;
  struct Entry {
    std::string path;
    std::uint64_t size;
    std::uint32_t mode, mtime;
  };
  struct Case {
    std::string what, output;
    std::optional<std::vector<Entry>> entries;
  };
  // A record is the type letter, octal rights, size, time and path, so "f 644" becomes 0100644.
  // The s suffix keeps the NULs inside the literals. The large time is 2^32 + 1, which cut to 32
  // bits leaves 1. A single bad record refuses the whole output, even when a good one came before
  // it.
  for (const auto& c : std::vector<Case>{
           {"a file, a fraction of a second", "f 644 5 1700000000.1234567890 /srv/a.log\0"s,
            std::vector<Entry>{{"/srv/a.log", 5, 0100644, 1700000000}}},
           {"spaces, a line break, a CR, bytes that are not UTF-8",
            "d 755 4096 1700000001 /srv/a b\0l 777 7 2 /srv/x\ny\r\0f 600 0 3.0 /srv/caf\xE9\0"s,
            std::vector<Entry>{{"/srv/a b", 4096, 0040755, 1700000001},
                               {"/srv/x\ny\r", 7, 0120777, 2},
                               {"/srv/caf\xE9", 0, 0100600, 3}}},
           {"set-user-ID, a socket, a pipe, devices", "f 4755 1 1 /a\0s 755 0 1 /b\0p 644 0 1 /c\0b 660 0 1 /d\0c 666 0 1 /e\0"s,
            std::vector<Entry>{{"/a", 1, 0104755, 1}, {"/b", 0, 0140755, 1}, {"/c", 0, 0010644, 1},
                               {"/d", 0, 0060660, 1}, {"/e", 0, 0020666, 1}}},
           {"a time past 32 bits is cut as the SFTP server cuts it", "f 644 1 4294967297.5 /a\0"s,
            std::vector<Entry>{{"/a", 1, 0100644, 1}}},
           {"no output", "", std::vector<Entry>{}},
           {"a line of the server's shell before the records", "norvik-rc-line\nf 644 5 1.0 /a\0"s, std::nullopt},
           {"cut short", "f 644 5 1.0 /a\0f 644 5 1.0 /b"s, std::nullopt},
           {"an entry find could not state", "? 0 0 0 /gone\0"s, std::nullopt},
           {"a type find does not know", "U 644 0 1 /a\0"s, std::nullopt},
           {"a time before 1970", "f 644 5 -1.5 /a\0"s, std::nullopt},
           {"mode bits past 07777", "f 17777 5 1 /a\0"s, std::nullopt},
           {"no path", "f 644 5 1.0 \0"s, std::nullopt},
           {"a field missing", "f 644 1.0 /a\0"s, std::nullopt}}) {
    SCOPED_TRACE(c.what);
    const auto parsed = tty::sftp_manager::parse_found_records(c.output);
    // No value and an empty list mean different things: empty output is a valid search without
    // hits, unreadable output is no answer at all.
    ASSERT_EQ(parsed.has_value(), c.entries.has_value());
    if (!parsed) continue;
    // Stops here on a different count, since the loop below indexes both lists with the same i.
    ASSERT_EQ(parsed->size(), c.entries->size());
    for (std::size_t i = 0; i < parsed->size(); ++i) {
      const auto& got = (*parsed)[i];
      const auto& want = (*c.entries)[i];
      EXPECT_EQ(got.path, want.path);
      EXPECT_EQ(got.attrs.size, want.size);
      EXPECT_EQ(got.attrs.permissions, want.mode);
      EXPECT_EQ(got.attrs.mtime, want.mtime);
    }
  }
}

TEST(Search, OutputSplitsIntoLinesOfBytes) {
  using tty::sftp_manager::output_lines;
  // A CR before the line break is removed, the final line break starts no extra line, and the lone
  // byte 0xE9 passes through though it is not valid UTF-8.
  EXPECT_EQ(output_lines("/a\n/b\r\n/caf\xE9\n"), (std::vector<std::string>{"/a", "/b", "/caf\xE9"}));
  // An empty line in the middle is kept, and a last line without a line break still counts.
  EXPECT_EQ(output_lines("/a\n\n/b"), (std::vector<std::string>{"/a", "", "/b"}));
  EXPECT_EQ(output_lines(""), std::vector<std::string>{});
}

}  // namespace
