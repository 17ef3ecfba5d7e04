// Uploads, downloads and cancellation of one panel against a real sshd. A recording callback in
// the client's cell sees every record; the recording sink behind the real emitter sees what the UI
// gets. A callback that cancels on a given record makes each check point deterministic: it runs on
// the routine's thread before the next check.
#include <sys/stat.h>

#include <future>
#include <map>
#include <mutex>
#include <random>

#include "integration/file_manager/transfer_rig.hpp"
#include "tty/sftp_manager/transfer/cancel.hpp"
#include "tty/sftp_manager/transfer/progress.hpp"

namespace file_manager_it {
namespace {

using tty::sftp_manager::TransferProgress;
using utils::log::Level;

// Each case uploads one local file and checks three things: the bytes that arrived under root_,
// the fields of the running records, and the different shape of the closing record.
TEST_F(TransferTest, UploadsAFileWithItsRecordsAndTheUiSeesStartAndEnd) {
  struct Case {
    std::string label;
    std::size_t size;
    bool trailing_slash;
  };
  // The empty file has no bytes to take a share of, yet it must still give a "100.00" sample and a
  // completion record like the others. The slash case checks that a directory ending in "/" still
  // leads to root_/slash.bin.
  const std::vector<Case> cases = {{"100k.bin", 100000, false}, {"empty.bin", 0, false}, {"slash.bin", 3000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The list is kept across cases, so it is emptied here; otherwise front() below would be the
    // first record of an earlier upload and carry its id.
    records_seen_.clear();
    record_all();
    // The seed is fixed, so each run sends the same bytes and a mismatch can be reproduced.
    const std::string content = random_text(c.size, 7);
    write_local(local_ / c.label, content);
    const std::string dir = root_.string() + (c.trailing_slash ? "/" : "");
    auto reply = upload(dir, (local_ / c.label).string());
    ASSERT_TRUE(reply.resolved) << reply.error();
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(file_text(root_ / c.label), content);

    auto seen = records();
    // Two records are the least the checks below can work with: size() - 2 is unsigned and would
    // wrap around with fewer.
    ASSERT_GE(seen.size(), 2u);
    const std::string id = seen.front().file_id;
    EXPECT_EQ(id.size(), 47u);
    // The bound i + 1 < size() leaves out the last record, which has another state and no speed.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
      EXPECT_EQ(seen[i].state, "上传中");
      EXPECT_EQ(seen[i].file_id, id);
      EXPECT_EQ(seen[i].file_name, c.label);
      EXPECT_EQ(seen[i].original_dir, dir) << "the directory exactly as given";
      EXPECT_TRUE(seen[i].speed.has_value());
    }
    // Progress is text, and its form tells the two ends apart: the last running sample says
    // "100.00" with decimals, the completion record says "100".
    EXPECT_EQ(seen[seen.size() - 2].progress, "100.00");
    EXPECT_EQ(seen.back().state, "上传完成");
    EXPECT_EQ(seen.back().progress, "100");
    EXPECT_FALSE(seen.back().speed.has_value());
  }
}

TEST_F(TransferTest, TheUiGetsEightKeysAndTheCompletionPastTheGate) {
  // The real emitter is back in place: what the page receives.
  client_->progress.set(tty::sftp_manager::SftpTsEmitter(plugin::event_emitter(events_)));
  write_local(local_ / "a.txt", "hello");
  ASSERT_TRUE(upload(root_.string(), (local_ / "a.txt").string()).resolved);
  auto seen = ui_events();
  // back() on an empty vector is undefined, so the test stops here if no event reached the sink.
  ASSERT_FALSE(seen.empty());
  const Json& last = seen.back();
  std::vector<std::string> keys;
  // Keys are collected in the order of the payload, so the comparison below pins their order as
  // well as their names.
  for (auto it = last.begin(); it != last.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"fileId", "fileName", "state", "progress", "saveDir", "speed",
                                            "originalDir", "group_id"}));
  EXPECT_EQ(last["state"], "上传完成");
  EXPECT_EQ(last["progress"], "100");
  // An upload has no save folder, so the key is present with null instead of being left out.
  EXPECT_TRUE(last["saveDir"].is_null());
  EXPECT_TRUE(last["speed"].is_null());
  EXPECT_EQ(last["originalDir"], root_.string());
}

TEST_F(TransferTest, UploadFailuresReportOnceAndLogOnApp) {
  record_all();
  // Log lines from opening the panel in SetUp are dropped, because the check below compares the
  // whole list of app errors.
  capture_.clear();
  auto missing = upload(root_.string(), (local_ / "missing.txt").string());
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto seen = records();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].state, "上传失败");
  EXPECT_EQ(seen[0].progress, "");
  EXPECT_EQ(capture_.messages("app", Level::Error), std::vector<std::string>{"No such file or directory"});

  // The failure record of the missing file must go first, or the check for no records after the
  // loop would find it.
  records_seen_.clear();
  // Neither path ends in a name a remote file could take: one ends in "..", the other is the root
  // alone.
  for (const std::string path : {(local_ / "..").string(), std::string("/")}) {
    auto nameless = upload(root_.string(), path);
    EXPECT_FALSE(nameless.resolved) << path;
    EXPECT_EQ(nameless.error(), "Invalid file name") << path;
  }
  EXPECT_TRUE(records().empty()) << "no record without a name";

  // The local file "a" does not exist either, so the error text also shows that the unknown
  // channel is reported before the local path matters.
  auto unknown = call("sftp_upload_file", Json{{"channelId", terminal_it::fresh_token().to_string()},
                                               {"dir", root_.string()},
                                               {"localFilePath", (local_ / "a").string()}});
  EXPECT_EQ(unknown.error(), "SFTP通道不存在");
}

TEST_F(TransferTest, ACancelledUploadNeverLooksComplete) {
  // 8 MiB is enough for a running record to come out while part of the file is still to be copied;
  // a file that went in one piece could not be cancelled halfway.
  const std::string content = random_text(8 * 1024 * 1024, 3);
  write_local(local_ / "big.bin", content);
  // The test cannot know the transfer's id beforehand, so the callback takes it from the running
  // record and marks it there.
  record_all([](const TransferProgress& r) {
    if (r.state == "上传中") tty::sftp_manager::cancelled_transfers().insert(r.file_id);
  });
  auto reply = upload(root_.string(), (local_ / "big.bin").string());
  // A cancel counts as a normal end: the command resolves with null, and only the records show
  // that the upload did not complete.
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_TRUE(reply.value.is_null());
  auto seen = records();
  ASSERT_FALSE(seen.empty());
  for (const auto& r : seen) EXPECT_NE(r.state, "上传完成");
  EXPECT_LT(std::stod(seen.back().progress), 100.0) << "the closing sample carries the share copied";
  EXPECT_FALSE(tty::sftp_manager::cancelled_transfers().contains(seen.back().file_id)) << "the owner cleared its mark";
  // Kept as the user's choice left it: the partial remote file (it replaced the old one on open).
  EXPECT_LT(fs::file_size(root_ / "big.bin"), content.size());
}

TEST_F(TransferTest, CancelAnswersNullForAnyIdAndTheIdStaysMarked) {
  const std::string id = "no-such-transfer";
  EXPECT_TRUE(ok("sftp_cancel_file_transfer", Json{{"fileId", id}}).is_null());
  // The second call finds the id already marked and must give the same answer.
  EXPECT_TRUE(ok("sftp_cancel_file_transfer", Json{{"fileId", id}}).is_null());
  // The first clear finds the mark and returns true, the second finds nothing and returns false.
  // Two cancels therefore leave a single mark, and none stays behind for later tests.
  EXPECT_TRUE(tty::sftp_manager::clear_transfer_mark(id));
  EXPECT_FALSE(tty::sftp_manager::clear_transfer_mark(id));
}

TEST_F(TransferTest, TwelveUploadsOfOnePanelAtOnceAllArrive) {
  // The server takes ten sessions per connection; the panel lets four run and queues the rest.
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 12; ++i) {
    const auto path = local_ / fmt::format("f{}.bin", i);
    // Each file has its own seed, so content that ended up under another upload's name would show.
    write_local(path, random_text(200000, static_cast<unsigned>(i)));
    // std::launch::async gives each call its own thread; deferred calls would run one after
    // another inside get(). The path is captured by value because the loop variable ends with each
    // round.
    replies.push_back(std::async(std::launch::async, [this, path] { return upload(root_.string(), path.string()); }));
  }
  for (int i = 0; i < 12; ++i) {
    auto reply = replies[static_cast<std::size_t>(i)].get();
    EXPECT_TRUE(reply.resolved) << i << ": " << reply.error();
    EXPECT_EQ(file_text(root_ / fmt::format("f{}.bin", i)), file_text(local_ / fmt::format("f{}.bin", i)));
  }
}

TEST_F(TransferTest, DownloadsAFileUnderAFreeNameWithItsRecords) {
  struct Case {
    std::string remote;
    std::vector<std::string> taken;  // already in the save folder
    std::string expected;
  };
  // The number goes before the last extension only, so archive.tar.gz becomes archive.tar(1).gz.
  // In .bashrc the leading dot starts no extension, and the number goes to the end. The third row
  // shows that taken numbers are skipped.
  const std::vector<Case> cases = {
      {"report.txt", {}, "report.txt"},
      {"report.txt", {"report.txt"}, "report(1).txt"},
      {"report.txt", {"report.txt", "report(1).txt"}, "report(2).txt"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar(1).gz"},
      {".bashrc", {".bashrc"}, ".bashrc(1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The expected names differ from case to case, so each case gets a new folder holding only its
    // own taken files.
    const fs::path save = local_ / fmt::format("save-{}", c.expected);
    fs::create_directory(save);
    for (const auto& t : c.taken) write_local(save / t, "mine");
    const std::string content = random_text(300000, 11);
    make_file(root_ / c.remote, content);
    records_seen_.clear();
    record_all();
    auto reply = download((root_ / c.remote).string(), save.string());
    ASSERT_TRUE(reply.resolved) << reply.error();
    EXPECT_EQ(file_text(save / c.expected), content);
    // The files that held the names before must keep their content: a taken name is stepped
    // around, not overwritten.
    for (const auto& t : c.taken) EXPECT_EQ(file_text(save / t), "mine");
    auto seen = records();
    ASSERT_GE(seen.size(), 2u);
    for (const auto& r : seen) {
      // Even the first record carries the free name, so the name has to be settled before anything
      // is reported.
      EXPECT_EQ(r.file_name, c.expected);
      EXPECT_EQ(r.save_dir, save.string());
      // Downloads fill save_dir and leave original_dir unset; the upload test above checks
      // original_dir instead.
      EXPECT_FALSE(r.original_dir.has_value());
    }
    EXPECT_EQ(seen.front().state, "下载中");
    EXPECT_EQ(seen.back().state, "下载完成");
    EXPECT_EQ(seen.back().progress, "100");
  }
}

TEST_F(TransferTest, ADownloadedFileKeepsTheServersPermissionsWithinAPlainCreate) {
  // umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    const char* name;
    mode_t remote;
  };
  // All four are regular files, "private-dir" included; its 0700 is there to show that the owner's
  // execute bit is dropped.
  for (const auto& c : {Case{"key", 0600}, Case{"script", 04755}, Case{"shared", 0666}, Case{"private-dir", 0700}}) {
    SCOPED_TRACE(c.name);
    make_file(root_ / c.name, "secret");
    // The mode given at creation passes through the umask, so the exact remote mode is set
    // afterwards.
    ASSERT_EQ(::chmod((root_ / c.name).c_str(), c.remote), 0);
    auto reply = download((root_ / c.name).string(), local_.string());
    ASSERT_TRUE(reply.resolved) << reply.error();
    struct stat st {};
    ASSERT_EQ(::stat((local_ / c.name).c_str(), &st), 0);
    // A plain create asks for at most 0666, less the umask. With a umask of 022, 04755 gives 0644,
    // 0666 gives 0644, and 0700 gives 0600: set-user-ID and execute bits do not come along.
    EXPECT_EQ(st.st_mode & 07777, c.remote & 0666 & ~mask);
  }
}

TEST_F(TransferTest, DownloadRefusalsWriteNothing) {
  make_file(root_ / "data.txt", "abc");
  // Every numbered name is taken.
  const fs::path full = local_ / "full";
  fs::create_directory(full);
  write_local(full / "data.txt", "mine");
  for (int n = 1; n <= 20; ++n) write_local(full / fmt::format("data({}).txt", n), "mine");
  auto taken = download((root_ / "data.txt").string(), full.string());
  EXPECT_FALSE(taken.resolved);
  // data.txt and data(1).txt to data(20).txt make 21 entries, so the count shows that the refused
  // download added no file of its own.
  EXPECT_EQ(std::distance(fs::directory_iterator(full), fs::directory_iterator()), 21);

  // None of these paths ends in a usable name, and the error repeats the path exactly as it was
  // sent.
  for (const std::string path : {"", "/", "/srv/.."}) {
    auto reply = download(path, local_.string());
    EXPECT_FALSE(reply.resolved) << path;
    EXPECT_EQ(reply.error(), "Invalid remote path: " + path);
  }
  // The emptiness check needs a folder of its own, since local_ already holds "full".
  const fs::path save = local_ / "save";
  fs::create_directory(save);
  auto missing = download((root_ / "missing.txt").string(), save.string());
  EXPECT_FALSE(missing.resolved);
  EXPECT_TRUE(fs::is_empty(save)) << "the reserved name goes with the failure";
}

TEST_F(TransferTest, ACancelledDownloadLeavesNoFileBehind) {
  make_file(root_ / "big.bin", random_text(16 * 1024 * 1024, 5));
  record_all([](const TransferProgress& r) {
    if (r.state == "下载中") tty::sftp_manager::cancelled_transfers().insert(r.file_id);
  });
  auto reply = download((root_ / "big.bin").string(), local_.string());
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_TRUE(reply.value.is_null());
  auto seen = records();
  ASSERT_FALSE(seen.empty());
  for (const auto& r : seen) EXPECT_NE(r.state, "下载完成");
  EXPECT_LT(std::stod(seen.back().progress), 100.0);
  // The source file lies under root_, so local_ was empty before the download and must be empty
  // again.
  EXPECT_TRUE(fs::is_empty(local_)) << "no partial copy under the real name";
}


// The tree below `root` as relative path -> content ("<dir>" for a directory).
std::map<std::string, std::string> tree(const fs::path& root) {
  // The map sorts by path, so two trees compare equal whatever order the directories are walked
  // in. A file sub/a.txt gives two entries, "sub" and "sub/a.txt", which makes empty directories
  // count too.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

TEST_F(TransferTest, UploadsFoldersWholeAndLeavesNoArchiveOnEitherSide) {
  struct Case {
    std::string label;
    std::map<std::string, std::string> files;  // below the folder
    std::map<std::string, std::string> already_on_server;
  };
  // "own" and "clash" hold a user's file named like the folder plus .tar.gz, once inside the
  // folder and once already on the server. Both must come through unchanged, so the transfer's
  // archive cannot overwrite or remove a file of that name. "merge" checks that files already on
  // the server stay.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"proj", {{".env", "A=1"}, {"sub dir/it's.txt", "quote"}, {"sub dir/deep/x.bin", random_text(70000, 1)}}, {}},
      {"merge", {{"new.txt", "new"}}, {{"old.txt", "old"}}},
      {"own", {{"own.tar.gz", "the user's file"}}, {}},
      {"clash", {{"a.txt", "a"}}, {{"clash.tar.gz", "the server user's file"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = local_ / c.label;
    fs::create_directories(folder);
    for (const auto& [rel, content] : c.files) {
      // The table lists files only, so the directories in between are made from each path.
      fs::create_directories((folder / rel).parent_path());
      write_local(folder / rel, content);
    }
    // Without files on the server the folder is not made here, and the upload has to create it,
    // even for the empty case.
    if (!c.already_on_server.empty()) make_dir(root_ / c.label);
    for (const auto& [rel, content] : c.already_on_server) make_file(root_ / c.label / rel, content);
    records_seen_.clear();
    record_all();
    auto reply = upload(root_.string(), folder.string());
    ASSERT_TRUE(reply.resolved) << reply.error();
    // The local tree is read after the upload, so an archive left on just one side would show as a
    // difference. Server files are laid over it because they must survive.
    auto expected = tree(folder);
    for (const auto& [rel, content] : c.already_on_server) expected[rel] = content;
    EXPECT_EQ(tree(root_ / c.label), expected);
    auto seen = records();
    // With three records the first, the last but one and the last are different records.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().state, "压缩中");
    EXPECT_EQ(seen.front().progress, "0");
    EXPECT_EQ(seen[seen.size() - 2].state, "解压中");
    EXPECT_EQ(seen.back().state, "上传完成");
    for (const auto& r : seen) EXPECT_EQ(r.original_dir, root_.string());
    EXPECT_TRUE(no_transfer_dirs_left());
  }
}

TEST_F(TransferTest, AnUploadedFolderCarriesItsLinksAsLinksAndNothingTheyPointTo) {
  // The linked folder lies beside the uploaded one, so its key could only be sent by following a
  // link.
  const fs::path secrets = local_ / "secrets";
  fs::create_directories(secrets);
  write_local(secrets / "key", "private key");
  const fs::path folder = local_ / "linked";
  fs::create_directories(folder / "sub");
  write_local(folder / "a.txt", "a");
  fs::create_symlink(secrets / "key", folder / "key");
  fs::create_directory_symlink(secrets, folder / "all");
  fs::create_symlink("../a.txt", folder / "sub" / "rel");
  auto reply = upload(root_.string(), folder.string());
  ASSERT_TRUE(reply.resolved) << reply.error();
  const fs::path sent = root_ / "linked";
  EXPECT_EQ(file_text(sent / "a.txt"), "a");
  EXPECT_EQ(fs::read_symlink(sent / "sub" / "rel"), "../a.txt");
  // The server's tar recreates the links as they were; the key itself never left this machine.
  EXPECT_EQ(fs::read_symlink(sent / "key"), secrets / "key");
  EXPECT_TRUE(fs::is_symlink(sent / "all"));
  for (const auto& e : fs::recursive_directory_iterator(sent)) {
    // The server works on this machine's file system, so the copied links still lead to the real
    // key. Following them would find its text and fail the test for the wrong reason.
    if (e.is_symlink()) continue;
    if (e.is_regular_file()) EXPECT_NE(file_text(e.path()), "private key") << e.path();
  }
  EXPECT_TRUE(no_transfer_dirs_left());
}

TEST_F(TransferTest, ACancelAfterTheCopyRemovesTheArchiveAndUnpacksNothing) {
  const fs::path folder = local_ / "proj";
  fs::create_directories(folder);
  write_local(folder / "a.txt", "a");
  record_all([](const TransferProgress& r) {
    // This state is reported once the archive is on the server, so the cancel falls between the
    // copy and the unpacking.
    if (r.state == "解压中") tty::sftp_manager::cancelled_transfers().insert(r.file_id);
  });
  auto reply = upload(root_.string(), folder.string());
  ASSERT_TRUE(reply.resolved) << reply.error();
  for (const auto& r : records()) EXPECT_NE(r.state, "上传完成");
  // Walking a missing directory throws, so the target folder itself must exist, and be empty.
  EXPECT_TRUE(tree(root_ / "proj").empty()) << "the archive is gone and nothing was unpacked";
  EXPECT_TRUE(no_transfer_dirs_left());
}

TEST_F(TransferTest, DownloadsFoldersWithHiddenEntriesUnderAFreeName) {
  make_dir(root_ / "site" / ".git");
  make_file(root_ / "site" / ".env", "SECRET=1");
  make_file(root_ / "site" / ".git" / "HEAD", "ref");
  make_file(root_ / "site" / "index.html", random_text(50000, 9));
  make_dir(root_ / "hollow");
  const fs::path save = local_ / "save";
  fs::create_directories(save / "site");  // taken: the folder arrives as site(1)
  write_local(save / "site" / "mine.txt", "mine");

  struct Case {
    std::string remote;  // below root_, as the panel sends it
    std::string source;
    std::string arrives_as;
  };
  // "site" is taken in the save folder and gets a number. "hollow/" is free, and its trailing
  // slash must not end up as an empty name.
  for (const auto& c : std::vector<Case>{{"site", "site", "site(1)"}, {"hollow/", "hollow", "hollow"}}) {
    SCOPED_TRACE(c.remote);
    records_seen_.clear();
    record_all();
    auto reply = download(root_.string() + "/" + c.remote, save.string(), true);
    ASSERT_TRUE(reply.resolved) << reply.error();
    // For the empty folder both trees below are empty maps, so the directory itself needs this
    // check.
    EXPECT_TRUE(fs::is_directory(save / c.arrives_as));
    EXPECT_EQ(tree(save / c.arrives_as), tree(root_ / c.source));
    auto seen = records();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().state, "压缩中");
    EXPECT_EQ(seen.back().state, "下载完成");
    for (const auto& r : seen) EXPECT_EQ(r.file_name, c.arrives_as);
  }
  EXPECT_EQ(file_text(save / "site" / "mine.txt"), "mine");
  // Only the top level is searched here; an archive left inside the folder would already differ in
  // the tree comparison above.
  for (const auto& e : fs::directory_iterator(root_))
    EXPECT_EQ(e.path().string().find(".tar.gz"), std::string::npos) << e.path();
  EXPECT_TRUE(no_transfer_dirs_left());
}

// A downloaded folder's own mode is the server's within what a plain mkdir gives, as its files'
// are; the files inside keep theirs.
TEST_F(TransferTest, ADownloadedFolderKeepsTheServersPermissionsWithinAPlainMkdir) {
  // As in the file test, the umask is read by setting it and restoring it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    const char* name;
    mode_t remote;
  };
  for (const auto& c : {Case{"private", 0700}, Case{"group", 0750}, Case{"open", 0777}, Case{"sticky", 01777},
                        Case{"setgid", 02755}}) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root_ / fmt::format("folder-{}", c.name);
    make_dir(folder);
    make_file(folder / "key", "secret");
    ASSERT_EQ(::chmod((folder / "key").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.remote), 0);
    const fs::path save = local_ / fmt::format("save-{}", c.name);
    fs::create_directory(save);
    auto reply = download(folder.string(), save.string(), true);
    ASSERT_TRUE(reply.resolved) << reply.error();
    struct stat st {};
    ASSERT_EQ(::stat((save / folder.filename()).c_str(), &st), 0);
    // A plain mkdir asks for 0777 less the umask. With a umask of 022, 0750 stays 0750, 01777
    // gives 0755 and 02755 gives 0755, so the sticky and setgid bits are dropped.
    EXPECT_EQ(st.st_mode & 07777, c.remote & 0777 & ~mask);
    ASSERT_EQ(::stat((save / folder.filename() / "key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600 & ~mask);
  }
}


TEST_F(TransferTest, PacksAndUnpacksBesideTheEntry) {
  // Unquoted in a shell command, the quote would open a string, the semicolon would end the
  // command, and " -dir" would read as an option.
  const std::string name = "it's a; -dir";
  make_dir(root_ / name / "sub");
  make_file(root_ / name / "sub" / "a.txt", "a");
  auto pack = [&](const std::string& cmd, const std::string& path) {
    return call(cmd, Json{{"channelId", token_.to_string()}, {"path", path}});
  };
  const auto before = tree(root_ / name);
  auto packed = pack("sftp_compression_file", (root_ / name).string());
  ASSERT_TRUE(packed.resolved) << packed.error();
  // With the folder gone, the tree compared below can only have come out of the archive.
  fs::remove_all(root_ / name);
  auto unpacked = pack("sftp_decompression_file", (root_ / (name + ".tar.gz")).string());
  ASSERT_TRUE(unpacked.resolved) << unpacked.error();
  EXPECT_EQ(tree(root_ / name), before);

  make_file(root_ / "plain.tar.gz", "not gzip");
  auto bad = pack("sftp_decompression_file", (root_ / "plain.tar.gz").string());
  EXPECT_FALSE(bad.resolved);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the exit
  // status open.
  EXPECT_EQ(bad.error().rfind("Command exited with status: ", 0), 0u) << bad.error();
  // The answer is the path check's text and not an exit status, which tells this refusal apart
  // from a command that ran and failed.
  auto refused = pack("sftp_compression_file", "-");
  EXPECT_EQ(refused.error(), "Invalid remote path: -");
}

}  // namespace
}  // namespace file_manager_it
