// Local copies of remote files: their names, where a save goes back to, the quiet period before a
// save is written back, which saves count, and the clean-up of a panel's copies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tty/file_watcher.hpp"
#include "tty/sftp_manager/edited_copies.hpp"

namespace {

namespace fs = std::filesystem;
namespace sm = tty::sftp_manager;
using namespace std::chrono_literals;
using Clock = tty::ChangeDebounce::Clock;

// A trailing slash is dropped before the last component is taken, so "/srv/dir/" names "dir". An
// empty path, the root, the dot names, a backslash and an embedded NUL give nothing instead of a
// name.
TEST(EditedCopyNames, TheLastComponentOrNothingAServerCouldAbuse) {
  // The NUL case passes its length, 8, because a plain literal would end at the NUL and test
  // "/srv/a" instead.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/srv/a.txt", "a.txt"},
      {"a.txt", "a.txt"},
      {"/srv/dir/", "dir"},
      {"/srv/a b&#.txt", "a b&#.txt"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/a/..", std::nullopt},
      {"/a/.", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string("/srv/a\0b", 8), std::nullopt},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(sm::local_copy_name(path), name) << path;
}

TEST(EditedCopyNames, ASaveGoesBackToTheFilesOwnDirectory) {
  EXPECT_EQ(sm::write_back_dir("/srv/a.txt"), "/srv");
  EXPECT_EQ(sm::write_back_dir("/a.txt"), "/");
  // A bare name stays where the session starts, not under the root.
  EXPECT_EQ(sm::write_back_dir("a.txt"), ".");
  // The slash at the end belongs to "dir", so the parent is "/srv", in step with local_copy_name,
  // which takes "dir" as the name of the same path.
  EXPECT_EQ(sm::write_back_dir("/srv/dir/"), "/srv");
}

// Time enters only as an argument, so the two-second rule is checked to the millisecond without
// sleeping.
TEST(ChangeDebounce, ReportsOnceTwoSecondsAfterTheLastChange) {
  tty::ChangeDebounce debounce(2s);
  const auto t0 = Clock::time_point{} + 100s;
  debounce.note("copy", t0);
  debounce.note("copy", t0 + 1s);
  // The second note moves the due time instead of adding another: t0 + 1 s plus the 2 s quiet
  // period is t0 + 3 s.
  EXPECT_EQ(debounce.next_due(), t0 + 3s);
  EXPECT_TRUE(debounce.take_due(t0 + 2s).empty()) << "two seconds after the first change is too early";
  EXPECT_TRUE(debounce.take_due(t0 + 3s - 1ms).empty());
  // The limit is inclusive: nothing at 1 ms before, the key at exactly t0 + 3 s. Taking it also
  // removes it, which is why next_due has nothing afterwards.
  EXPECT_EQ(debounce.take_due(t0 + 3s), std::vector<std::string>{"copy"});
  EXPECT_TRUE(debounce.take_due(t0 + 10s).empty()) << "reported once";
  EXPECT_FALSE(debounce.next_due());

  debounce.note("gone", t0);
  // Forgetting drops a change that is already pending, so even 10 s later, far past the quiet
  // period, there is no report.
  debounce.forget("gone");
  EXPECT_TRUE(debounce.take_due(t0 + 10s).empty());
}

// A directory of the test's own, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the generated name over the six X characters, so it needs a writable buffer
    // and not a literal. The pointer it returns is into that buffer and is copied into path before
    // the buffer goes.
    std::string pattern = (fs::temp_directory_path() / "norvik-watch-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ignored);
  }
};

// Passes keys from the watcher's callback to the waiting test; the mutex guards the list, so the
// two may run on different threads.
class Reports {
 public:
  void add(const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_.push_back(key);
    changed_.notify_all();
  }
  // Waits until `n` reports arrived (or the limit passed) and gives what arrived.
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so reports that came earlier count at once. The
    // result is everything since the start, not just what is new, and a limit of 0 ms makes the
    // call a plain snapshot.
    changed_.wait_for(lock, limit, [&] { return keys_.size() >= n; });
    return keys_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> keys_;
};

TEST(FileWatcher, InPlaceAndRenameSavesCountEditorLeftoversDoNot) {
  TempDir dir;
  Reports reports;
  // The watcher is declared after the directory and the reports, so it is destroyed first and its
  // callback cannot reach a dead object.
  tty::FileWatcher watcher([&](const std::string& key) { reports.add(key); }, 200ms);
  ASSERT_TRUE(watcher.watch("copy", dir.path.string(), "x.txt"));
  ASSERT_TRUE(watcher.start());

  // What editors leave beside the file, and a file in a subdirectory: none is the copy.
  std::ofstream(dir.path / ".x.txt.swp") << "swap";
  std::ofstream(dir.path / "x.txt~") << "backup";
  std::ofstream(dir.path / "4913") << "probe";
  fs::create_directory(dir.path / "sub");
  std::ofstream(dir.path / "sub" / "x.txt") << "nested";
  // Longer than the quiet period, then a real save: a leftover that counted would make two reports.
  std::this_thread::sleep_for(600ms);
  // The temporary stream is closed at the end of this statement. Creating, writing and closing
  // fall well inside the 200 ms quiet period and so make one report.
  std::ofstream(dir.path / "x.txt") << "in place";
  EXPECT_EQ(reports.wait_for(1, 5s), std::vector<std::string>{"copy"});
  // Twice the quiet period: a second report caused by the same save would have arrived by now.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(reports.wait_for(2, 0ms).size(), 1u);

  // Saved by writing another file and renaming it over the copy.
  std::ofstream(dir.path / "x.txt.new") << "renamed";
  // The new file's own name is not the watched one, so it is the rename onto x.txt that has to
  // bring the count to two.
  ASSERT_EQ(std::rename((dir.path / "x.txt.new").c_str(), (dir.path / "x.txt").c_str()), 0);
  EXPECT_EQ(reports.wait_for(2, 5s), (std::vector<std::string>{"copy", "copy"}));

  watcher.unwatch("copy");
  std::ofstream(dir.path / "x.txt") << "after";
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(reports.wait_for(3, 0ms).size(), 2u) << "an unwatched copy reports nothing";
}

TEST(FileWatcher, AWatchThatCannotBeAddedSaysWhy) {
  tty::FileWatcher watcher([](const std::string&) {});
  auto watched = watcher.watch("copy", "/nonexistent/norvik-watch", "x.txt");
  // The watch call itself fails, before any start, because the directory does not exist; the
  // system's text for that error ends the message.
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error().message, "cannot watch the local copy: No such file or directory");
}

TEST(EditedCopies, CopiesArePrivateAndTheCleanUpStopsAtTheFirstFailedDeletion) {
  std::vector<fs::path> asked;
  fs::path refused;
  // The deletion step is passed in, so the test can see the order of the requests and make one
  // fail. A directory is recorded before the refusal is checked, so the refused one is in the list
  // too; while refused is empty, no copy matches it.
  auto copies = sm::EditedCopies::create(std::make_shared<sm::SftpManager>(), {}, [&](const fs::path& dir) {
    asked.push_back(dir);
    if (dir == refused) return std::make_error_code(std::errc::device_or_resource_busy);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ec;
  });
  const auto token = tty::ChannelToken::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
  const auto other = tty::ChannelToken::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7").value();

  std::vector<sm::LocalCopy> made;
  // Three copies of one remote file for one panel differ only in their id. Making a copy creates
  // it on disk; registering it is what ties it to the remote path and the token.
  for (const std::string id : {"20260314101530-a", "20260314101531-b", "20260314101532-c"}) {
    auto copy = copies->make_copy(token, "/srv/notes.txt", id);
    ASSERT_TRUE(copy) << copy.error().message;
    ASSERT_TRUE(copies->register_copy(*copy, {.remote_path = "/srv/notes.txt", .token = token}));
    made.push_back(*copy);
  }
  auto kept = copies->make_copy(other, "/srv/notes.txt", "20260314101533-d");
  ASSERT_TRUE(kept);
  ASSERT_TRUE(copies->register_copy(*kept, {.remote_path = "/srv/notes.txt", .token = other}));

  struct stat st {};
  ASSERT_EQ(::stat(made[0].dir.c_str(), &st), 0);
  // The mask removes the file type bits, leaving the rights: the owner alone may enter the
  // directory, and below, read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(made[0].file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(made[0].dir.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the root of all copies";
  EXPECT_EQ(made[0].dir.filename().string(), "watch-0f8fad5b-d9cb-469f-a165-70867728950e-20260314101530-a");
  // An existing directory is never reused.
  EXPECT_FALSE(copies->make_copy(token, "/srv/notes.txt", "20260314101530-a"));
  // The id is a new one, so the refusal comes from the name and not from a directory that already
  // exists.
  EXPECT_EQ(copies->make_copy(token, "/a/..", "20260314101534-e").error().message, "Invalid file name");

  refused = made[1].dir;
  auto removed = copies->remove_watch_dir(token);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, std::make_error_code(std::errc::device_or_resource_busy).message());
  // Deletion follows the order of making: the first directory goes, the second is refused, the
  // third is never asked for.
  EXPECT_EQ(asked, (std::vector<fs::path>{made[0].dir, made[1].dir})) << "nothing after the failure is tried";
  EXPECT_FALSE(fs::exists(made[0].dir));
  EXPECT_TRUE(fs::exists(made[2].dir));
  // The refused copy and the untouched one stay registered, so a later clean-up can find them
  // again.
  EXPECT_EQ(copies->copies_of(token), (std::vector<std::string>{"20260314101531-b", "20260314101532-c"}));

  // With nothing refused any more, a second call finishes the work the first one left.
  refused.clear();
  EXPECT_TRUE(copies->remove_watch_dir(token));
  EXPECT_TRUE(copies->copies_of(token).empty());
  EXPECT_TRUE(fs::exists(kept->dir)) << "another panel's copy stays";
  EXPECT_TRUE(copies->remove_watch_dir(other));
  EXPECT_FALSE(fs::exists(kept->dir));
}

}  // namespace
