// Uploads of content that comes with the call, and pastes within one panel and between the panels
// of two servers (the second sshd listens on 127.0.0.2), against real sshd instances.
#include <cstdlib>
#include <map>
#include <set>

#include "integration/file_manager/transfer_rig.hpp"
#include "utils/time/datetime.hpp"

namespace file_manager_it {
namespace {

using utils::log::Level;

// The name picks out the shared peer, so the repeated calls during set-up refer to one server. Its
// separate address sets it apart from the first sshd on the same machine.
inline ssh_test::Peer& second_sshd() {
  return ssh_test::shared_peer("file-manager-sshd-2", "sshd.sh", {"--listen", "127.0.0.2"});
}

// Reduces the records to their states in order of arrival, so a test can compare a whole sequence
// at once, repeats included.
std::vector<std::string> states(const std::vector<TransferProgress>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.state);
  return out;
}

// Every entry below `dir`, each with its kind and content (files) or target (links).
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked directories by default, so what a link points at is
  // not walked as part of the tree.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    // Links have to be tested first: the directory test follows them and would record a link to a
    // directory as "dir".
    if (it->is_symlink()) out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir";
    else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// Both helpers hand back the raw reply, so tests can look at refusals as well as results.
// Everything goes into the fixture's root folder.
class UploadCommandsTest : public TransferTest {
 protected:
  Reply from_bytes(const std::string& filename, const std::vector<int>& data) {
    return call("sftp_upload_file_from_bytes",
                Json{{"channelId", token_.to_string()}, {"dir", root_.string()}, {"filename", filename}, {"fileData", data}});
  }
  Reply multiple(const Json& files, const std::string& channel = "") {
    // Leaving out the channel means the fixture's own panel. Another token is passed just to see
    // an unknown channel refused.
    return call("sftp_upload_multiple_files", Json{{"channelId", channel.empty() ? token_.to_string() : channel},
                                                   {"dir", root_.string()},
                                                   {"files", files}});
  }

};

// The content arrives as numbers in the call and passes through a private local directory on its
// way to the server. That directory has to go after success, after failure and for a refused name.
TEST_F(UploadCommandsTest, BytesArriveUnderTheirNameAndNothingStaysLocally) {
  record_all();
  // 104 and 105 are the bytes of "hi".
  auto reply = from_bytes("hello.txt", {104, 105});
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_EQ(file_text(root_ / "hello.txt"), "hi");
  EXPECT_EQ(states(records()).back(), "上传完成");
  // No bytes at all is a valid upload and must still create the file, with size 0.
  ASSERT_TRUE(from_bytes("empty.bin", {}).resolved);
  EXPECT_TRUE(fs::exists(root_ / "empty.bin"));
  EXPECT_EQ(fs::file_size(root_ / "empty.bin"), 0u);
  EXPECT_TRUE(no_transfer_dirs_left()) << "the private directory went after each upload";

  // A failed upload (the target is a directory on the server) cleans up the same way.
  make_dir(root_ / "taken");
  EXPECT_FALSE(from_bytes("taken", {1}).resolved);
  EXPECT_TRUE(no_transfer_dirs_left());

  // A name must be one plain path component: empty, dot names, both kinds of slash and a NUL byte
  // are refused. The length 3 is given because a string built from the bare literal would end at
  // the NUL and become "a".
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", std::string("a\0b", 3)}) {
    auto refused = from_bytes(bad, {1});
    EXPECT_FALSE(refused.resolved) << bad;
    EXPECT_EQ(refused.error(), "Invalid file name") << bad;
  }
  EXPECT_TRUE(no_transfer_dirs_left()) << "nothing written for a refused name";
  // This is where "../x" would have landed if it had been joined to the target directory.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "x"));

  // A byte ends at 255, so 256 is turned down while the arguments are read. The error names the
  // argument instead of storing a wrapped value.
  auto out_of_range = call("sftp_upload_file_from_bytes", Json{{"channelId", token_.to_string()},
                                                               {"dir", root_.string()},
                                                               {"filename", "a"},
                                                               {"fileData", {1, 256}}});
  EXPECT_FALSE(out_of_range.resolved);
  EXPECT_NE(out_of_range.error().find("invalid args `fileData`"), std::string::npos) << out_of_range.error();
}

// A file that the server refuses is logged and skipped, whereas an invalid name ends the call. The
// reply lists what arrived, in the order given.
TEST_F(UploadCommandsTest, AListGoesInOrderAndAnswersWhatArrived) {
  make_dir(root_ / "b.txt");  // the middle element cannot be written
  capture_.clear();
  // An element may be an object or an array of four positions, with the name first, the bytes
  // third and null for what is left out. `a.txt` comes twice, with 97 ("a") and later 65 ("A").
  auto reply = multiple(Json::array({Json{{"filename", "a.txt"}, {"data", {97}}},
                                     Json::array({"b.txt", nullptr, {98}, nullptr}),
                                     Json{{"filename", "c.txt"}, {"data", {99}}, {"content_type", "text/plain"}},
                                     Json{{"filename", "a.txt"}, {"data", {65}}}}));
  ASSERT_TRUE(reply.resolved) << reply.error();
  // The failed `b.txt` is missing and `a.txt` stands twice: the answer has one entry per finished
  // upload, not per distinct name.
  EXPECT_EQ(reply.value, Json::array({"a.txt", "c.txt", "a.txt"}));
  EXPECT_EQ(file_text(root_ / "a.txt"), "A") << "the later duplicate replaced the first";
  EXPECT_EQ(file_text(root_ / "c.txt"), "c");
  const auto errors = capture_.messages("Norvik::plugin::sftp_plugin", Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Failed to upload b.txt: ")) << errors[0];
  EXPECT_EQ(capture_.messages("Norvik::plugin::sftp_plugin", Level::Info),
            (std::vector<std::string>{"Successfully uploaded: a.txt", "Successfully uploaded: c.txt",
                                      "Successfully uploaded: a.txt"}));
  EXPECT_TRUE(no_transfer_dirs_left());

  EXPECT_EQ(multiple(Json::array()).value, Json::array());
  // The channel is checked even when there is nothing to send, so an empty list does not hide a
  // closed panel.
  auto unknown = multiple(Json::array(), terminal_it::fresh_token().to_string());
  EXPECT_FALSE(unknown.resolved);
  EXPECT_EQ(unknown.error(), "SFTP通道不存在");

  // A refused name ends the call; what went before stays on the server.
  auto refused = multiple(Json::array({Json{{"filename", "d.txt"}, {"data", {100}}},
                                       Json{{"filename", "../e.txt"}, {"data", {101}}},
                                       Json{{"filename", "f.txt"}, {"data", {102}}}}));
  // Names are checked one by one as the list is worked through: `d.txt` was already sent when the
  // second name was refused, and `f.txt` was not reached.
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.error(), "Invalid file name");
  EXPECT_TRUE(fs::exists(root_ / "d.txt"));
  EXPECT_FALSE(fs::exists(root_ / "f.txt"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "e.txt"));

  // An element without a file name makes the call fail as a whole instead of being skipped.
  EXPECT_FALSE(multiple(Json::array({Json{{"data", {1}}}})).resolved) << "a malformed element";
}

// The receiving and the sending panel are passed separately. The same token for both means a copy
// within one server, and two tokens mean a transfer between servers.
class PasteTest : public TransferTest {
 protected:
  Reply paste(const tty::ChannelToken& receiver, const std::string& receive_dir, const Json& files,
              const tty::ChannelToken& sender) {
    return call("sftp_receive_file", Json{{"channelId", receiver.to_string()},
                                          {"receiveDir", receive_dir},
                                          {"files", files},
                                          {"senderChannelId", sender.to_string()}});
  }
  static Json item(const fs::path& path, const std::string& type) { return Json{{"path", path.string()}, {"type", type}}; }
};

// Within one panel the items are independent: a failed one shows in its progress records, the next
// is still copied, and the call itself resolves.
TEST_F(PasteTest, WithinOnePanelEachItemIsCopiedOnTheServer) {
  make_dir(root_ / "src");
  make_dir(root_ / "dst");
  // Both kinds of quote, a dollar sign and spaces: each would change the name if it reached a
  // shell unquoted.
  make_file(root_ / "src" / "it's \"q\" $x.txt", "one");
  make_dir(root_ / "src" / "folder");
  make_file(root_ / "src" / "folder" / "inner.txt", "two");
  record_all();
  auto reply = paste(token_, (root_ / "dst").string(),
                     Json::array({item(root_ / "src" / "it's \"q\" $x.txt", "file"), item(root_ / "src" / "missing", "file"),
                                  item(root_ / "src" / "folder", "dir")}),
                     token_);
  // The call resolves with null although `missing` could not be copied, so a caller learns of that
  // from the records and not from the reply.
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_TRUE(reply.value.is_null());
  EXPECT_EQ(file_text(root_ / "dst" / "it's \"q\" $x.txt"), "one");
  EXPECT_EQ(file_text(root_ / "dst" / "folder" / "inner.txt"), "two");

  auto seen = records();
  // All three items are announced before the first is copied, then the results follow in the same
  // order. That is why record i and record i + 3 belong to one item.
  EXPECT_EQ(states(seen), (std::vector<std::string>{"文件粘贴中", "文件粘贴中", "文件粘贴中", "文件粘贴成功",
                                                    "文件粘贴失败", "文件粘贴成功"}));
  ASSERT_EQ(seen.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i].file_id, seen[i + 3].file_id) << "one id per item";
  EXPECT_EQ(seen[1].file_name, "missing");
  EXPECT_EQ(seen[3].original_dir, (root_ / "dst").string());
  EXPECT_FALSE(seen[4].original_dir) << "a failure names no directory";
  EXPECT_EQ(seen[4].progress, "0");

  records_seen_.clear();
  EXPECT_TRUE(paste(token_, (root_ / "dst").string(), Json::array(), token_).value.is_null());
  // "/" has no last component that could name the copy. It stands second, after a valid folder, to
  // show that the check covers the whole list before anything starts.
  auto nameless = paste(token_, (root_ / "dst").string(),
                        Json::array({item(root_ / "src" / "folder", "dir"), Json{{"path", "/"}, {"type", "dir"}}}), token_);
  EXPECT_FALSE(nameless.resolved);
  EXPECT_EQ(nameless.error(), "Invalid remote path: /");
  EXPECT_TRUE(records().empty()) << "every item is checked before any is announced";

  // Each call has one unknown token and one live one, so the two messages tell which side is
  // missing. The lists are empty, so the panels are looked up before any item matters.
  EXPECT_EQ(paste(terminal_it::fresh_token(), "/", Json::array(), token_).error(), "接收的SFTP通道不存在");
  EXPECT_EQ(paste(token_, "/", Json::array(), terminal_it::fresh_token()).error(), "发送的SFTP通道不存在");
}

// Adds a second panel, logged in to the second sshd, as the receiver. The panel of the base
// fixture stays the sender, and both work below the same root folder because the servers share one
// machine.
class TwoServersTest : public PasteTest {
 protected:
  void SetUp() override {
    PasteTest::SetUp();
    // A failed assertion or a skip in the base set-up just returns from that function. Without
    // this check the rest would run on a fixture that is half built.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_PEER(second_sshd());
    records_->add_password_session("saved-session-2", second_sshd().port(), "nvtest",
                                   ssh_test::TestUser::get()->password);
    // The helper takes a port but no address, so the address is set afterwards. It has to happen
    // before the panel is opened with this session.
    records_->sessions["saved-session-2"].ip = "127.0.0.2";
    receiver_ = terminal_it::fresh_token();
    Json dto = init_dto(receiver_);
    dto["sessionId"] = "saved-session-2";
    auto opened = call("sftp_open_sftp", Json{{"initDto", dto}, {"channelId", receiver_.to_string()}});
    ASSERT_TRUE(opened.resolved) << opened.error();
    receiving_ = manager_->get_sftp_client(receiver_);
    ASSERT_TRUE(receiving_);
    // Progress of a paste between servers is read from the receiving client, so the recorder is
    // attached here. It appends under the mutex because reports may come from another thread than
    // the one reading them.
    receiving_->progress.set([this](const TransferProgress& r) {
      std::lock_guard lock(mutex_);
      records_seen_.push_back(r);
    });
    make_dir(root_ / "src");
    make_dir(root_ / "dst");
  }
  // The whole paste from the first server's panel into the second's.
  Reply send(const Json& files) { return paste(receiver_, (root_ / "dst").string(), files, token_); }
  // Nothing of ours left on either server (one machine: both sides are below `root_`).
  void expect_no_archive() {
    // The suffix alone decides, so this fits just those tests that put no archive of their own
    // below the root folder.
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      EXPECT_FALSE(it->path().string().ends_with(".tar.gz")) << it->path();
    }
  }

  tty::ChannelToken receiver_;
  std::shared_ptr<tty::sftp_manager::SftpClient> receiving_;
};

// Single files are streamed from server to server, while a folder is packed, sent and unpacked.
// The two ways report different states, which are checked per name below.
TEST_F(TwoServersTest, FilesStreamWithTheirSharesAndFoldersKeepTheirLinks) {
  make_file(root_ / "src" / "empty.bin", "");
  make_file(root_ / "src" / "small.bin", std::string(1000, 's'));
  // 3 MiB and 17 bytes: large enough for several progress reports, and not a round size, so the
  // last piece is a partial one.
  make_file(root_ / "src" / "big.bin", random_text(3 * 1024 * 1024 + 17, 5));
  make_dir(root_ / "src" / "data" / ".hidden");
  make_file(root_ / "src" / "data" / "a.txt", "a");
  make_file(root_ / "src" / "data" / ".hidden" / "b", "b");
  fs::create_symlink("a.txt", root_ / "src" / "data" / "rel");
  fs::create_symlink("/etc/hostname", root_ / "src" / "data" / "abs");

  // `big.bin` is a regular file sent with the type "symlink", which must stream its content just
  // as "file" does.
  auto reply = send(Json::array({item(root_ / "src" / "empty.bin", "file"), item(root_ / "src" / "small.bin", "file"),
                                 item(root_ / "src" / "big.bin", "symlink"), item(root_ / "src" / "data", "dir")}));
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_EQ(tree(root_ / "dst" / "data"), tree(root_ / "src" / "data"));
  EXPECT_EQ(file_text(root_ / "dst" / "big.bin"), file_text(root_ / "src" / "big.bin"));
  EXPECT_EQ(fs::file_size(root_ / "dst" / "empty.bin"), 0u);

  std::map<std::string, std::vector<TransferProgress>> by_name;
  for (const auto& r : records()) by_name[r.file_name].push_back(r);
  EXPECT_EQ(states(by_name["empty.bin"]), (std::vector<std::string>{"上传中", "上传完成"})) << "no share for 0 bytes";
  // 1000 bytes give a start, one share and an end. The share is padded on the left, hence the
  // space before 100.00, and the directory is named at the end but not with the share.
  ASSERT_EQ(by_name["small.bin"].size(), 3u);
  EXPECT_EQ(by_name["small.bin"][1].progress, " 100.00");
  EXPECT_FALSE(by_name["small.bin"][1].original_dir);
  EXPECT_EQ(by_name["small.bin"][2].original_dir, (root_ / "dst").string());
  const auto& big = by_name["big.bin"];
  // Four records at least: the start, two shares and the end. With fewer, the loop below would
  // have nothing to compare.
  ASSERT_GT(big.size(), 3u);
  // Index 1 is the first share, so comparing begins at 2 and stops before the closing record.
  // Reports are held back until the share has grown by 0.2, which keeps a large file from flooding
  // the receiver.
  for (std::size_t i = 2; i + 1 < big.size(); ++i) {
    EXPECT_GE(std::stod(big[i].progress) - std::stod(big[i - 1].progress), 0.2) << i;
  }
  const auto& data = by_name["data"];
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(data.front().state, "压缩中");
  EXPECT_EQ(data.front().original_dir, (root_ / "dst").string());
  // Unpacking is the last step before the end, so its record is the one before the final one. The
  // size was checked above, so the subtraction cannot wrap.
  EXPECT_EQ(data[data.size() - 2].state, "解压中");
  EXPECT_EQ(data.back().state, "上传完成");
  expect_no_archive();
}

// The same items are sent twice to a directory where both names are taken. The first round has to
// find the first free copy name and the second round the next one.
TEST_F(TwoServersTest, ATakenNameGetsACopyNameAndNothingIsReplaced) {
  make_file(root_ / "src" / "a.txt", "new");
  make_file(root_ / "dst" / "a.txt", "old");
  make_dir(root_ / "src" / "data");
  make_file(root_ / "src" / "data" / "x", "x");
  fs::create_symlink("x", root_ / "src" / "data" / "link");
  make_dir(root_ / "dst" / "data");
  // A file of the receiving archive's own name stays the user's.
  const std::string date = utils::time::format_local_date(utils::time::system_clock().now());
  // The archive name is built from the folder's name and the local date. A user's file that
  // already has it must neither be overwritten on arrival nor removed with the temporary archive.
  make_file(root_ / "dst" / ("data-" + date + ".tar.gz"), "user's");

  const Json files = Json::array({item(root_ / "src" / "a.txt", "file"), item(root_ / "src" / "data", "dir")});
  ASSERT_TRUE(send(files).resolved);
  ASSERT_TRUE(send(files).resolved);
  EXPECT_EQ(file_text(root_ / "dst" / "a.txt"), "old");
  // For a file the addition goes before the extension, giving `a-副本.txt` and then `a-副本(2).txt`;
  // for a folder it goes at the end.
  EXPECT_EQ(file_text(root_ / "dst" / "a-副本.txt"), "new");
  EXPECT_EQ(file_text(root_ / "dst" / "a-副本(2).txt"), "new");
  // The existing folder stays empty: the incoming one is put beside it, not merged into it.
  EXPECT_TRUE(fs::is_empty(root_ / "dst" / "data"));
  EXPECT_EQ(tree(root_ / "dst" / "data-副本"), tree(root_ / "src" / "data")) << "the link still points at x";
  EXPECT_EQ(tree(root_ / "dst" / "data-副本(2)"), tree(root_ / "src" / "data"));
  EXPECT_EQ(file_text(root_ / "dst" / ("data-" + date + ".tar.gz")), "user's");

  // The unnumbered copy name and the numbers 2 to 20 make 20 candidates. The two rounds above took
  // the first two and this loop takes the other 18, so the next paste has to give up with an
  // error.
  for (int n = 3; n <= 20; ++n) make_file(root_ / "dst" / fmt::format("a-副本({}).txt", n), "taken");
  auto full = send(Json::array({item(root_ / "src" / "a.txt", "file")}));
  EXPECT_FALSE(full.resolved);
  EXPECT_EQ(full.error(), "Could not find an available path name after 20 attempts for path: " +
                              (root_ / "dst" / "a.txt").string());
}

// Names that a shell, tar or the renaming step could take as instructions must pass through as
// plain text, both when packing and when unpacking.
TEST_F(TwoServersTest, HostileNamesAreCopiedAndNeverRun) {
  // tar knows an option of this form that runs a command. Given as a bare argument, the folder
  // name would be read as that option.
  const std::string option = "--checkpoint-action=exec=touch ran";
  make_dir(root_ / "src" / option);
  make_file(root_ / "src" / option / "f", "f");
  make_file(root_ / "src" / "-a|b&c\\d", "odd");
  // The name is taken on the receiving side, which forces the copy name and so sends the odd
  // characters through that step too. The folder below gets the same treatment.
  make_file(root_ / "dst" / "-a|b&c\\d", "old");
  make_dir(root_ / "src" / "x|y&z\\w");
  make_file(root_ / "src" / "x|y&z\\w" / "in", "in");
  make_dir(root_ / "dst" / "x|y&z\\w");

  auto reply = send(Json::array({item(root_ / "src" / option, "dir"), item(root_ / "src" / "-a|b&c\\d", "file"),
                                 item(root_ / "src" / "x|y&z\\w", "dir")}));
  ASSERT_TRUE(reply.resolved) << reply.error();
  EXPECT_EQ(file_text(root_ / "dst" / option / "f"), "f");
  // The command in the name would leave `ran` in the directory where tar worked, so the sending
  // and the receiving side are both checked.
  EXPECT_FALSE(fs::exists(root_ / "src" / "ran"));
  EXPECT_FALSE(fs::exists(root_ / "dst" / "ran"));
  // There is no dot in this name, so the addition goes at the very end.
  EXPECT_EQ(file_text(root_ / "dst" / "-a|b&c\\d-副本"), "odd");
  EXPECT_EQ(file_text(root_ / "dst" / "x|y&z\\w-副本" / "in"), "in") << "the rename's own characters escaped";
  expect_no_archive();
}

// Between two servers a failed item ends the paste, unlike within one panel, where the others are
// still copied. `two.txt` is not created, so the second item fails.
TEST_F(TwoServersTest, TheFirstFailureEndsThePasteAndLaterItemsGetNoEntry) {
  make_file(root_ / "src" / "one.txt", "1");
  make_file(root_ / "src" / "three.txt", "3");
  capture_.clear();
  auto reply = send(Json::array({item(root_ / "src" / "one.txt", "file"), item(root_ / "src" / "two.txt", "file"),
                                 item(root_ / "src" / "three.txt", "file")}));
  EXPECT_FALSE(reply.resolved);
  EXPECT_TRUE(reply.error().starts_with("No such file")) << reply.error();
  // The error given to the caller is also logged, once and in the same words.
  EXPECT_EQ(capture_.messages("app", Level::Error), std::vector<std::string>{reply.error()});
  // What arrived before the failure is kept; the paste does not undo finished items.
  EXPECT_EQ(file_text(root_ / "dst" / "one.txt"), "1");
  EXPECT_FALSE(fs::exists(root_ / "dst" / "three.txt"));
  std::set<std::string> named;
  for (const auto& r : records()) named.insert(r.file_name);
  // Here each item is announced when its turn comes. `two.txt` has a record because it was
  // started, and `three.txt` has none because it was not reached.
  EXPECT_EQ(named, (std::set<std::string>{"one.txt", "two.txt"}));
  // An empty list resolves with null, and the failure before it has left both panels usable.
  EXPECT_TRUE(send(Json::array()).value.is_null());
}

}  // namespace
}  // namespace file_manager_it
