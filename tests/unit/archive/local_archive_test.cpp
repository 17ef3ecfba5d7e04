/*
 * Checks the packing, unpacking, sizing and naming of local archives against real files in a
 * temporary folder. Trees are packed by the code under test and then read back with libarchive
 * directly, so the packer is not judged by its own unpacker alone. Archives with unusual members
 * come from make_targz instead. Many checks look at what must not appear on disk, and they examine
 * a link itself rather than its target, because a dangling link would otherwise look like nothing
 * at all.
 */
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/archive/local_archive.hpp"
#include "support/targz.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::archive;
using namespace test_support;

// Each test gets its own folder, removed afterwards even when the test fails. A fatal failure in
// SetUp keeps the test body from running.
class LocalArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/norvik-archive-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string p(const std::string& rel) const { return (dir_ / rel).string(); }
  static void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next step. An existing file is truncated, and a link is followed.
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so a check for some expected text also
  // proves that the file exists.
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  fs::path dir_;
};

// 0040000 is the directory type in octal. The member has no data, so make_targz writes it with
// size zero.
Member folder_member(std::string name, mode_t perm) {
  Member m;
  m.name = std::move(name);
  m.type = 0040000;
  m.perm = perm;
  return m;
}

// umask can be read only by setting it, so the old value is put back at once. The mask belongs to
// the whole process, and files created in between would get unmasked permissions.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Entry names of a .tar.gz, in archive order.
std::vector<std::string> entry_names(const std::string& archive_path) {
  // The names are copied because each entry belongs to the reader and is reused by the next
  // header.
  std::vector<std::string> names;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, archive_path.c_str(), 10240) != ARCHIVE_OK) {
    archive_read_free(a);
    // A marker instead of an empty list, so an unreadable file cannot pass for an archive without
    // entries.
    return {"<unreadable>"};
  }
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    // The tar format itself marks directories with a trailing slash ("./", "sub/").
    std::string name = archive_entry_pathname(e);
    // "./" becomes "." and "sub/" becomes "sub"; the length check leaves a name of just "/" alone.
    if (archive_entry_filetype(e) == AE_IFDIR && name.size() > 1 && name.back() == '/') name.pop_back();
    names.push_back(name);
  }
  archive_read_free(a);
  return names;
}

// The number goes before the last dot of a file name, so "archive.tar.gz" gives
// "archive.tar(1).gz". A folder gets it at the end, as dots there start no extension, and so does
// ".bashrc", whose only dot is the first character.
TEST_F(LocalArchive, UniqueLocalPathNumbersTheName) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::string input;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, {}, "a.txt", "a.txt"},
      {{"a.txt"}, {}, "a.txt", "a(1).txt"},
      {{"a.txt", "a(1).txt"}, {}, "a.txt", "a(2).txt"},
      {{"archive.tar.gz"}, {}, "archive.tar.gz", "archive.tar(1).gz"},
      {{}, {"photos.2024"}, "photos.2024", "photos.2024(1)"},
      {{".bashrc"}, {}, ".bashrc", ".bashrc(1)"},
      {{"notes."}, {}, "notes.", "notes(1)."},
      {{"README"}, {}, "README", "README(1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Names left by an earlier case would count as taken, so each case starts from an empty
    // folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& f : c.files) write(p(f), "x");
    for (const auto& d : c.dirs) fs::create_directories(p(d));
    auto got = unique_local_path(p(c.input));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, p(c.want));
  }
}

TEST_F(LocalArchive, UniqueLocalPathGivesUpAfterTwenty) {
  write(p("f.log"), "x");
  // Together with f.log itself this takes 21 names: the plain one and all the numbers from 1 to
  // 20.
  for (int n = 1; n <= 20; ++n) write(p("f(" + std::to_string(n) + ").log"), "x");
  auto got = unique_local_path(p("f.log"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Could not find an available path name after 20 attempts for path: " + p("f.log"));
  ::unlink(p("f(20).log").c_str());
  // With the last number free again the call succeeds, which shows that 20 is still tried.
  EXPECT_EQ(unique_local_path(p("f.log")).value_or(""), p("f(20).log"));
}

TEST_F(LocalArchive, UniqueLocalPathTreatsADanglingLinkAsTaken) {
  // Writing to a name held by a dangling link would create the file wherever the link points.
  fs::create_symlink(p("nowhere/x"), p("d.txt"));
  EXPECT_EQ(unique_local_path(p("d.txt")).value_or(""), p("d(1).txt"));
}

TEST_F(LocalArchive, PacksTheTreeUnderDotAndUnpacksItBack) {
  write(p("src/a.txt"), "alpha");
  write(p("src/sub/b.txt"), "beta");
  std::vector<std::uint64_t> counts;
  ASSERT_TRUE(tar_local_folder(p("out/deep/x.tar.gz"), p("src"),
                               [&](std::uint64_t c, std::uint64_t total, double) {
                                 // The total is content alone: 5 bytes of "alpha" and 4 of "beta".
                                 EXPECT_EQ(total, 9u);
                                 counts.push_back(c);
                               }));
  // The missing parents out/deep are created by the packer. Parents come before their children,
  // and names are relative to src, which itself appears as ".".
  EXPECT_EQ(entry_names(p("out/deep/x.tar.gz")), (std::vector<std::string>{".", "a.txt", "sub", "sub/b.txt"}));
  ASSERT_FALSE(counts.empty());
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_GT(counts.back(), 9u);  // headers and closing blocks count too

  struct stat st {};
  ASSERT_EQ(::stat(p("out/deep/x.tar.gz").c_str(), &st), 0);
  // The archive is readable and writable by its owner alone, whatever modes the packed files have.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // One gzip member with no name, comment or extra field and a zero time.
  const std::string gz = read(p("out/deep/x.tar.gz"));
  // A gzip header takes 10 bytes, so this guards the indexing below: bytes 0 and 1 are the
  // signature, byte 3 the flags and bytes 4 to 7 the time.
  ASSERT_GT(gz.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  EXPECT_EQ(gz[3], 0);
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0'));

  std::vector<std::uint64_t> read_counts;
  std::uint64_t length = 0;
  ASSERT_TRUE(extract_local_targz(p("out/deep/x.tar.gz"), p("X"), [&](std::uint64_t c, std::uint64_t l, double) {
    read_counts.push_back(c);
    length = l;
  }));
  EXPECT_EQ(read(p("X/a.txt")), "alpha");
  EXPECT_EQ(read(p("X/sub/b.txt")), "beta");
  ASSERT_FALSE(read_counts.empty());
  // Unpacking counts compressed bytes read, so its progress ends exactly at the file size, unlike
  // packing, which runs past its total.
  EXPECT_EQ(read_counts.back(), gz.size());
  EXPECT_EQ(length, gz.size());
}

TEST_F(LocalArchive, EmptyFolderGivesOnlyDotWithZeroPercent) {
  fs::create_directories(p("empty"));
  // The expectations sit inside the callback and would pass unnoticed if it never ran; the flag
  // proves that it did.
  bool called = false;
  ASSERT_TRUE(tar_local_folder(p("e.tar.gz"), p("empty"), [&](std::uint64_t, std::uint64_t total, double percent) {
    called = true;
    EXPECT_EQ(total, 0u);
    // With a total of zero a plain division would give NaN or infinity, and neither equals 0.0.
    EXPECT_EQ(percent, 0.0);
  }));
  EXPECT_TRUE(called);
  EXPECT_EQ(entry_names(p("e.tar.gz")), std::vector<std::string>{"."});
}

TEST_F(LocalArchive, MissingFolderFailsWithoutCreatingTheArchive) {
  auto r = tar_local_folder(p("m.tar.gz"), p("nope"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "源文件夹不存在: " + p("nope") + "，请确保该目录已创建并包含所需脚本文件");
  // The source is checked before the output is opened, so a failure leaves no empty archive
  // behind.
  EXPECT_FALSE(fs::exists(p("m.tar.gz")));
}

TEST_F(LocalArchive, ReplacesAnArchiveButNeverWritesThroughALink) {
  write(p("src/a.txt"), "a");
  // These bytes are no gzip data, so the names can be listed only if the old content was replaced
  // from the start.
  write(p("old.tar.gz"), std::string(100000, 'z'));
  ASSERT_TRUE(tar_local_folder(p("old.tar.gz"), p("src")));
  EXPECT_EQ(entry_names(p("old.tar.gz")), (std::vector<std::string>{".", "a.txt"}));

  write(p("victim"), "keep");
  fs::create_symlink(p("victim"), p("link.tar.gz"));
  // A link at the archive path makes the call fail; it is neither followed nor replaced by a new
  // file.
  EXPECT_FALSE(tar_local_folder(p("link.tar.gz"), p("src")));
  EXPECT_EQ(read(p("victim")), "keep");
}

TEST_F(LocalArchive, StoresLinksAsLinksAndNeverWhatTheyPointTo) {
  write(p("outside/real.txt"), "real");
  write(p("outside/deep/secret.txt"), "secret");
  write(p("src/a.txt"), "a");
  fs::create_symlink(p("outside/real.txt"), p("src/linked.txt"));
  fs::create_directory_symlink(p("outside/deep"), p("src/linked-dir"));
  fs::create_directories(p("src/sub"));
  fs::create_symlink("../a.txt", p("src/sub/rel"));
  fs::create_directory_symlink(p("src"), p("src/sub/up"));  // a loop, were it followed
  std::uint64_t total = 0;
  ASSERT_TRUE(tar_local_folder(p("l.tar.gz"), p("src"), [&](std::uint64_t, std::uint64_t t, double) { total = t; }));
  // Names are in byte order: "linked-dir" precedes "linked.txt" because '-' sorts before '.'.
  // Nothing from below linked-dir or up appears, so neither was entered.
  EXPECT_EQ(entry_names(p("l.tar.gz")),
            (std::vector<std::string>{".", "a.txt", "linked-dir", "linked.txt", "sub", "sub/rel", "sub/up"}));
  EXPECT_EQ(total, local_dir_size(p("src")).value_or(0));
  // The 1 is the content of a.txt; each of the four links adds the length of its target text.
  // Packing must use the same sum, or its total would disagree with the size reported for the
  // folder.
  EXPECT_EQ(local_dir_size(p("src")).value_or(0),
            1 + p("outside/deep").size() + p("outside/real.txt").size() + std::string("../a.txt").size() + p("src").size());

  ASSERT_TRUE(extract_local_targz(p("l.tar.gz"), p("L")));
  // The relative link inside comes back as a link; the absolute ones are not unpacked at all.
  EXPECT_EQ(fs::read_symlink(p("L/sub/rel")), "../a.txt");
  EXPECT_EQ(read(p("L/sub/rel")), "a");
  for (const char* gone : {"L/linked.txt", "L/linked-dir", "L/sub/up"}) {
    // symlink_status looks at the link itself. A plain exists() follows it and would report a
    // dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p(gone)))) << gone;
  }
  EXPECT_FALSE(fs::exists(p("L/linked-dir/secret.txt")));
}

TEST_F(LocalArchive, ReportsAFailedTrailer) {
  // /dev/full takes the open and refuses every byte; a small tree is all buffered by the
  // compressor, so the failure shows at the end of the stream.
  write(p("src/a.txt"), "a");
  auto r = tar_local_folder("/dev/full", p("src"));
  ASSERT_FALSE(r);
  // This is the system's own text for ENOSPC, passed on unchanged.
  EXPECT_EQ(r.error().message, "No space left on device");
}

TEST_F(LocalArchive, DirSizeAddsContents) {
  write(p("t/a"), "12345");
  write(p("t/s/b"), "123");
  fs::create_symlink("a", p("t/l"));  // counted as the link's own length, 1
  // 5 + 3 + 1 = 9, so the folders t and t/s add nothing of their own.
  EXPECT_EQ(local_dir_size(p("t")).value_or(0), 9u);
  // A path to a single file is accepted and gives that file's size.
  EXPECT_EQ(local_dir_size(p("t/a")).value_or(0), 5u);
  auto missing = local_dir_size(p("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST_F(LocalArchive, ExtractRefusesWhatIsNotGzip) {
  write(p("plain.tar.gz"), "this is not an archive");
  auto r = extract_local_targz(p("plain.tar.gz"), p("dest"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid gzip header");
  // The gzip header is checked before the destination is made, so a wrong file leaves no folder
  // behind.
  EXPECT_FALSE(fs::exists(p("dest")));
}

TEST_F(LocalArchive, ExtractReplacesFilesAndRestoresTimes) {
  // The old text is longer than "new", so a file overwritten without truncation would show its
  // tail.
  write(p("dest/f.txt"), "old and longer");
  make_targz(p("r.tar.gz"), {file("f.txt", "new", 0644, 1000000000)});
  ASSERT_TRUE(extract_local_targz(p("r.tar.gz"), p("dest")));
  EXPECT_EQ(read(p("dest/f.txt")), "new");
  struct stat st {};
  ASSERT_EQ(::stat(p("dest/f.txt").c_str(), &st), 0);
  // A time far in the past cannot be mistaken for the moment of unpacking.
  EXPECT_EQ(st.st_mtime, 1000000000);
}

// Each case unpacks into X, with the folder outside as its sibling. An escape through "../outside"
// or a link would therefore land in a known place that the checks can look at.
TEST_F(LocalArchive, ExtractKeepsHostileMembersInside) {
  const std::string outside = p("outside");
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"absolute path is stripped",
       {file(outside + "/abs.txt", "abs")},
       [&] {
         EXPECT_FALSE(fs::exists(outside + "/abs.txt"));
         // The leading slash is dropped and the rest is kept, so the file lands under X at the
         // full path it asked for.
         EXPECT_EQ(read(p("X") + outside + "/abs.txt"), "abs");
       }},
      {"dot-dot is skipped",
       {file("../outside/up.txt", "up"), file("ok.txt", "ok")},
       [&] {
         EXPECT_FALSE(fs::exists(outside + "/up.txt"));
         // The member after the refused one is still unpacked, so skipping does not end the run.
         EXPECT_EQ(read(p("X/ok.txt")), "ok");
       }},
      {"nothing is written through a link",
       {symlink_to("l", outside), file("l/through.txt", "bad")},
       [&] { EXPECT_FALSE(fs::exists(outside + "/through.txt")); }},
      {"hard link out of the target is skipped",
       {symlink_to("l", outside), hard_link_to("h", "l/secret"), hard_link_to("h2", "../outside/secret")},
       [&] {
         EXPECT_FALSE(fs::exists(p("X/h")));
         EXPECT_FALSE(fs::exists(p("X/h2")));
         // A count of 1 means that no second name for the secret was made anywhere, including
         // places the two checks above do not look at.
         EXPECT_EQ(fs::hard_link_count(outside + "/secret"), 1u);
       }},
      {"hard link inside works",
       {file("a", "same"), hard_link_to("b", "a")},
       [&] {
         EXPECT_EQ(read(p("X/b")), "same");
         // Equal content alone could be a copy; a count of 2 proves that both names share one
         // file.
         EXPECT_EQ(fs::hard_link_count(p("X/a")), 2u);
       }},
      {"fifo and device are skipped",
       {special("pipe", AE_IFIFO), special("null", AE_IFCHR)},
       [&] {
         EXPECT_FALSE(fs::exists(fs::symlink_status(p("X/pipe"))));
         EXPECT_FALSE(fs::exists(fs::symlink_status(p("X/null"))));
       }},
      {"links are kept only when they point inside",
       {file("top.txt", "top"), file("d/e/inner.txt", "in"), symlink_to("d/e/up2", "../../top.txt"),
        symlink_to("d/sibling", "e/inner.txt"), symlink_to("d/self", "."), symlink_to("d/abs", outside + "/secret"),
        symlink_to("d/e/out", "../../../outside/secret"), symlink_to("d/chain", "e/../../../outside/secret"),
        symlink_to("empty", "")},
       [&] {
         // Targets are resolved from the link's own folder: from d/e, "../../top.txt" reaches
         // X/top.txt and stays inside.
         EXPECT_EQ(read(p("X/d/e/up2")), "top");
         EXPECT_EQ(read(p("X/d/sibling")), "in");
         EXPECT_TRUE(fs::is_symlink(p("X/d/self")));
         // From d/e, three steps up leave X. d/chain starts by going down into e, so its first
         // part looks harmless; the whole path has to be followed: d/e, d, X, then above X.
         for (const char* gone : {"X/d/abs", "X/d/e/out", "X/d/chain", "X/empty"}) {
           EXPECT_FALSE(fs::exists(fs::symlink_status(p(gone)))) << gone;
         }
       }},
      {"a link named like the destination never replaces it",
       {symlink_to(".", outside), symlink_to("./", "sub"), file("kept.txt", "k")},
       [&] {
         // is_directory follows links, so it would also accept a link to a folder; this check
         // rules that out first.
         EXPECT_FALSE(fs::is_symlink(p("X")));
         EXPECT_TRUE(fs::is_directory(p("X")));
         EXPECT_EQ(read(p("X/kept.txt")), "k");
         EXPECT_FALSE(fs::exists(outside + "/kept.txt"));
       }},
      {"a folder named like the destination does not change it",
       {folder_member("./", 0700), file("f", "f")},
       [&] {
         struct stat st {};
         ASSERT_EQ(::stat(p("X").c_str(), &st), 0);
         // X keeps the mode of a newly made folder, such as 0755 under a umask of 022, and not the
         // 0700 the archive asks for.
         EXPECT_EQ(st.st_mode & 0777, 0777u & ~current_umask());
         EXPECT_EQ(read(p("X/f")), "f");
       }},
      {"setuid, setgid and sticky bits are dropped",
       {file("suid", "#!/bin/sh\n", 07755)},
       [&] {
         struct stat st {};
         ASSERT_EQ(::stat(p("X/suid").c_str(), &st), 0);
         // 07755 is the three special bits plus 0755, and the mask 07000 picks out just those
         // three.
         EXPECT_EQ(st.st_mode & 07000, 0u);
         EXPECT_NE(st.st_mode & 0100, 0u);  // still executable
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are rebuilt for each case, so a file that escaped earlier cannot affect a later
    // check.
    fs::remove_all(p("X"));
    fs::remove_all(outside);
    write(outside + "/secret", "s");
    make_targz(p("h.tar.gz"), c.members);
    (void)extract_local_targz(p("h.tar.gz"), p("X"));  // a refused member may end the unpacking
    c.check();
    // Holds for all the cases, whatever their own checks cover: the file outside keeps its
    // content.
    EXPECT_EQ(read(outside + "/secret"), "s");
  }
}

}  // namespace
