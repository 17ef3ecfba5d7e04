// The SFTP panel's commands against a real sshd.
#include <sys/stat.h>
#include <map>

#include "integration/file_manager/rig.hpp"
#include "tty/sftp_manager/listing_cache.hpp"

namespace file_manager_it {
namespace {

using utils::log::Level;

// The panel is opened twice with one token, closed twice, then used once more. The calls depend on
// that order: the login count shows that the second open reuses the connection, and the last call
// shows that the token is forgotten after the close.
TEST_F(PanelTest, OpensOnceClosesWithItsOwnGoodbyeAndIsGoneAfterwards) {
  const std::size_t before = accepted_logins();
  auto token = open_panel();
  // sshd writes its log line on its own time.
  ASSERT_TRUE(terminal_it::eventually([&] { return accepted_logins() == before + 1; }));
  // Read again after the wait, so the panel's own login is included. The second open passes the
  // same token and must leave this number as it is.
  const std::size_t logins = accepted_logins();
  capture_.clear();
  ok("sftp_open_sftp", Json{{"initDto", init_dto(token)}, {"channelId", token.to_string()}});
  EXPECT_TRUE(logged_info(capture_, "Norvik::plugin::sftp_plugin", "sftp 已连接 " + token.to_string()));
  EXPECT_EQ(accepted_logins(), logins) << "a live panel is not connected again";

  // Closing can be repeated: the second call finds the panel already closed and still resolves
  // with null, so a caller need not track whether it closed before.
  EXPECT_TRUE(ok("sftp_close_sftp", Json{{"channelId", token.to_string()}}).is_null());
  EXPECT_TRUE(ok("sftp_close_sftp", Json{{"channelId", token.to_string()}}).is_null());
  // sshd notes the reason code and text of a client's disconnect message. The line shows up some
  // time after the close returns, hence the polling, and the whole log is printed if it does not
  // come.
  EXPECT_TRUE(terminal_it::eventually([&] {
    return file_text(shared_sshd().dir() / "sshd.log").find(":11: 88") != std::string::npos;
  })) << file_text(shared_sshd().dir() / "sshd.log");

  capture_.clear();
  // All the arguments are well formed, so the refusal comes from looking up the closed token. The
  // capture was emptied just before, which lets the last check demand exactly one error line.
  auto listing = call("sftp_get_file_infos", Json{{"channelId", token.to_string()},
                                                  {"path", "/"},
                                                  {"sessionId", session_},
                                                  {"showHiddenFile", true},
                                                  {"showOnlyDirs", false},
                                                  {"refreshCache", false}});
  EXPECT_FALSE(listing.resolved);
  EXPECT_EQ(listing.error(), "SFTP通道不存在");
  EXPECT_EQ(capture_.messages("app", Level::Error), std::vector<std::string>{"SFTP通道不存在"});
}

// Just the session id of an otherwise valid request is replaced, so the open fails at finding the
// session.
TEST_F(PanelTest, AFailedFirstOpenRegistersNothing) {
  auto token = terminal_it::fresh_token();
  auto dto = init_dto(token);
  dto["sessionId"] = "no-such-session";
  auto reply = call("sftp_open_sftp", Json{{"initDto", dto}, {"channelId", token.to_string()}});
  EXPECT_FALSE(reply.resolved);
  EXPECT_EQ(reply.error(), "当前会话不存在");
  // The token of the failed open serves as a probe: had the open left an entry behind, this call
  // would fail in another way or create a file.
  EXPECT_EQ(call("sftp_create_file", Json{{"channelId", token.to_string()}, {"dir", root_.string()}, {"name", "a"},
                                          {"isDir", false}})
                .error(),
            "SFTP通道不存在");
}

// An empty path has to be read as the server's root. `tmp` serves as the known entry there.
TEST_F(PanelTest, ListsTheRootForAnEmptyPath) {
  auto token = open_panel();
  auto listing = list(token, "", true);
  bool found_tmp = false;
  for (const auto& info : listing) {
    // Paths must be absolute with a single slash: `tmp` gives "/tmp", not "tmp" or "//tmp", which
    // a plain join with the empty or the root path could produce.
    EXPECT_EQ(info["path"].get<std::string>(), "/" + info["name"].get<std::string>());
    if (info["name"] == "tmp") found_tmp = info["type"] == "dir";
  }
  EXPECT_TRUE(found_tmp) << listing.dump();
}

// The first listing fills the cache, and the directory is then deleted on disk without the panel
// knowing. From there on names can come from the cache alone, while anything that asks the server
// fails.
TEST_F(PanelTest, TheCacheAnswersUntilRefreshedAndAFailedRefreshKeepsIt) {
  auto token = open_panel();
  make_dir(root_ / "d");
  make_file(root_ / "d" / "a.txt");
  const std::string dir = (root_ / "d").string();
  EXPECT_EQ(names(list(token, dir)), std::vector<std::string>{"a.txt"});

  fs::remove_all(root_ / "d");
  capture_.clear();
  // The trailing slash must lead to the entry stored without it. The log line still shows the path
  // as it was asked for, slash included.
  EXPECT_EQ(names(list(token, dir + "/")), std::vector<std::string>{"a.txt"}) << "served from the cache";
  EXPECT_TRUE(logged_info(capture_, "Norvik::tty::sftp_manager::sftp",
                          fmt::format("Cache hit for session: {}, path: {}/", session_, dir)));

  // With `refreshCache` set the cached answer is passed over and the server is asked. The
  // directory is gone, so the caller gets the error instead of old names.
  auto refresh = call("sftp_get_file_infos", Json{{"channelId", token.to_string()},
                                                  {"path", dir},
                                                  {"sessionId", session_},
                                                  {"showHiddenFile", true},
                                                  {"showOnlyDirs", false},
                                                  {"refreshCache", true}});
  EXPECT_FALSE(refresh.resolved);
  EXPECT_EQ(refresh.error(), "No such file: No such file");
  // A refresh may replace the stored listing after it has succeeded. Dropping the entry first
  // would make this call fail like the one before it.
  EXPECT_EQ(names(list(token, dir)), std::vector<std::string>{"a.txt"}) << "the old listing stays";
}

// The favourite mark can change while the directory does not, so it must not be frozen into the
// cached listing. The same plain listing call is made before and after, without asking for a
// refresh.
TEST_F(PanelTest, AFavouriteMarksACachedListing) {
  auto token = open_panel();
  make_file(root_ / "f");
  const std::string path = (root_ / "f").string();
  // `f` is the one entry this test creates in the root folder, so index 0 is that file. This call
  // also puts the listing, still unmarked, into the cache.
  EXPECT_EQ(list(token, root_.string())[0]["collection"], false);
  ok("sftp_file_collection", Json{{"sessionId", session_}, {"filePath", path}, {"type", "file"}});
  EXPECT_EQ(list(token, root_.string())[0]["collection"], true);
  auto favourites = ok("sftp_file_get_favorites", Json{{"sessionId", session_}});
  ASSERT_EQ(favourites.size(), 1u);
  EXPECT_EQ(favourites[0]["path"], path);
}

// Two panels of one session are open. Panel `b` lists both directories first, so they are cached
// before panel `a` removes one of them.
TEST_F(PanelTest, ARemovalShowsOnAnotherPanelOfTheSession) {
  auto a = open_panel();
  auto b = open_panel();
  make_dir(root_ / "gone");
  make_file(root_ / "gone" / "inner");
  make_file(root_ / "kept");
  EXPECT_EQ(names(list(b, root_.string())), (std::vector<std::string>{"gone", "kept"}));
  EXPECT_EQ(names(list(b, (root_ / "gone").string())), std::vector<std::string>{"inner"});
  ok("sftp_remove_file", Json{{"channelId", a.to_string()}, {"path", (root_ / "gone").string()}, {"isDir", true}});
  EXPECT_FALSE(fs::exists(root_ / "gone"));
  // `b` asks without a refresh and must still miss the removed name. A removal therefore has to
  // reach the listings that other panels of the session read, not just those of the panel that ran
  // it.
  EXPECT_EQ(names(list(b, root_.string())), std::vector<std::string>{"kept"}) << "without a refresh";
}

// The tree holds a link to a directory outside it. A recursive removal that follows links would
// descend through `link` and delete `precious`; the link itself has to be removed instead.
TEST_F(PanelTest, RemovingATreeLeavesWhatItsLinksPointAt) {
  auto token = open_panel();
  make_dir(root_ / "outside");
  make_file(root_ / "outside" / "precious", "keep");
  make_dir(root_ / "tree" / "sub");
  make_file(root_ / "tree" / "sub" / "f");
  fs::create_directory_symlink(root_ / "outside", root_ / "tree" / "link");
  ok("sftp_remove_file", Json{{"channelId", token.to_string()}, {"path", (root_ / "tree").string()}, {"isDir", true}});
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_EQ(file_text(root_ / "outside" / "precious"), "keep");
}

// Creation must refuse a taken name, for directories and files alike, and renaming has to tell a
// name that stays the same from a source that is missing.
TEST_F(PanelTest, CreatesAndRenamesWithoutTouchingWhatExists) {
  auto token = open_panel();
  const std::string dir = root_.string();
  // Returns the whole reply rather than requiring success, because the same helper serves the
  // refused creations further down.
  auto create = [&](const std::string& in, const std::string& name, bool is_dir) {
    return call("sftp_create_file", Json{{"channelId", token.to_string()}, {"dir", in}, {"name", name}, {"isDir", is_dir}});
  };
  EXPECT_TRUE(create(dir, "new-dir", true).resolved);
  EXPECT_TRUE(fs::is_directory(root_ / "new-dir"));
  EXPECT_TRUE(create(dir + "/", "slashes", false).resolved) << "the doubled slash reaches the server as is";
  EXPECT_TRUE(fs::is_regular_file(root_ / "slashes"));

  make_file(root_ / "full", "content");
  struct Case {
    std::string name;
    bool is_dir;
  };
  // `new-dir` was created above and `full` holds text. Opening an existing file for creation
  // without demanding that it be new would succeed and could empty it, so both the error and the
  // content are checked.
  for (const auto& c : std::vector<Case>{{"new-dir", true}, {"full", false}}) {
    auto again = create(dir, c.name, c.is_dir);
    EXPECT_FALSE(again.resolved) << c.name;
    EXPECT_EQ(again.error(), "Failure: Failure") << c.name;
  }
  EXPECT_EQ(file_text(root_ / "full"), "content") << "an existing file is never emptied";

  const std::string full = (root_ / "full").string();
  // Renaming a file to its present name succeeds, although the target exists, and leaves the file
  // in place for the next step.
  EXPECT_EQ(ok("sftp_rename_file", Json{{"channelId", token.to_string()}, {"oldPath", full}, {"newName", "full"}}), true);
  EXPECT_EQ(ok("sftp_rename_file", Json{{"channelId", token.to_string()}, {"oldPath", full}, {"newName", "renamed"}}),
            true);
  EXPECT_EQ(file_text(root_ / "renamed"), "content");
  // `full` became `renamed` one step earlier, so its old path now stands for a missing source.
  auto missing = call("sftp_rename_file", Json{{"channelId", token.to_string()}, {"oldPath", full}, {"newName", "x"}});
  EXPECT_EQ(missing.error(), "No such file: No such file");
}

// The permission change runs a command on the server, so the file name must arrive as one literal
// argument. The names try to end the quoting, to pass as an option, and to be expanded or split at
// the space.
TEST_F(PanelTest, ChangesPermissionsWithTheNameAsOneArgument) {
  auto token = open_panel();
  // Read counts 4, write 2 and exec 1. Owner has 4+2+1 = 7, group 4+1 = 5 and other 4, which makes
  // 754 whatever the order of the keys.
  const Json rights = {{"other", {"read"}}, {"group", {"read", "exec"}}, {"owner", {"read", "write", "exec"}}};
  for (const std::string name : {"plain", "x'; touch pwned; '", "-rf", "$HOME a"}) {
    SCOPED_TRACE(name);
    make_file(root_ / name);
    // A leading "-" is only safe relative to the working directory; give the absolute path.
    ok("sftp_modify_file_permissions",
       Json{{"channelId", token.to_string()}, {"path", (root_ / name).string()}, {"recursion", false}, {"filePermissions", rights}});
    struct stat st {};
    ASSERT_EQ(::stat((root_ / name).c_str(), &st), 0);
    // The mask keeps the set-user-ID, set-group-ID and sticky bits as well, so a stray special bit
    // fails the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0754u);
  }
  // An injected `touch pwned` would create its file in the directory where the remote command
  // starts, which is the login user's home.
  EXPECT_FALSE(fs::exists(fs::path(ssh_test::run("getent passwd nvtest | cut -d: -f6").value_or("/nonexistent")) / "pwned"));

  auto missing = call("sftp_modify_file_permissions", Json{{"channelId", token.to_string()},
                                                           {"path", (root_ / "missing").string()},
                                                           {"recursion", false},
                                                           {"filePermissions", rights}});
  EXPECT_FALSE(missing.resolved);
  EXPECT_TRUE(missing.error().starts_with("修改文件权限失败:Command exited with status: Some(1) errMsg: Some(\"chmod: "))
      << missing.error();
  // This command takes no channel: it just builds the text. `recursion` turns into -R, the rights
  // become octal, and the path is put in single quotes.
  EXPECT_EQ(ok("sftp_generate_chmod_command", Json{{"path", "/srv/a"}, {"recursion", true}, {"filePermissions", rights}}),
            "chmod -R 754 '/srv/a'");
}

// Text is written through the panel and compared twice, once on disk and once as read back. A
// fault that writing and reading share would stay hidden if just the round trip were checked.
TEST_F(PanelTest, ContentTravelsAsTextAndBack) {
  auto token = open_panel();
  auto get = [&](const fs::path& path) {
    return call("sftp_get_content", Json{{"channelId", token.to_string()}, {"filePath", path.string()}});
  };
  auto put = [&](const fs::path& path, const std::string& content) {
    return call("sftp_upd_content", Json{{"channelId", token.to_string()}, {"filePath", path.string()}, {"content", content}});
  };
  // Sizes around the write piece, a character across its end, a BOM with CRLF, nothing at all.
  const std::string euro = "\xE2\x82\xAC";
  // With pieces of 5120 bytes these are exactly one, one byte more, and exactly two. After 5119
  // letters the three-byte character occupies offsets 5119 to 5121, so its first byte ends one
  // piece and the rest begins the next.
  for (const std::string& text : {std::string(5120, 'a'), std::string(5121, 'b'), std::string(10240, 'c'),
                                  std::string(5119, 'd') + euro, std::string("\xEF\xBB\xBFline\r\nnext\r\n"),
                                  std::string()}) {
    SCOPED_TRACE(text.size());
    // The old content has 31 bytes, more than the BOM text and the empty one. Without truncation
    // its tail would remain after them.
    make_file(root_ / "t.txt", "previous content that is longer");
    auto written = put(root_ / "t.txt", text);
    ASSERT_TRUE(written.resolved) << written.error();
    EXPECT_EQ(file_text(root_ / "t.txt"), text);
    auto read = get(root_ / "t.txt");
    ASSERT_TRUE(read.resolved) << read.error();
    EXPECT_EQ(read.value.get<std::string>(), text);
  }

  // 0xE9 alone is not valid UTF-8, so the reply carries U+FFFD in its place, the three bytes EF BF
  // BD. Reading still succeeds.
  make_file(root_ / "latin1", "caf\xE9");
  EXPECT_EQ(get(root_ / "latin1").value, "caf\xEF\xBF\xBD");

  EXPECT_EQ(put(root_ / "no-dir" / "f", "x").error(), "No such file: No such file");
  EXPECT_FALSE(get(root_).resolved) << "a directory is no text";

  make_file(root_ / "huge");
  // Setting the size gives a large file without writing its data. 65 * 1024 * 1024 is 68157440,
  // one MiB above the limit of 67108864, and the message names both numbers.
  fs::resize_file(root_ / "huge", 65ull * 1024 * 1024);
  EXPECT_EQ(get(root_ / "huge").error(), "file too large to edit: 68157440 bytes (limit 67108864)");
}

// Each call has one unreadable argument: a malformed token, rights as an array, rights without
// `owner`, a number as type, or no `isDir`. The rest is valid, so that argument alone explains the
// refusal.
TEST_F(PanelTest, ArgumentsThatCannotBeReadRunNothing) {
  auto token = open_panel();
  capture_.clear();
  const std::vector<std::pair<std::string, Json>> calls = {
      {"sftp_get_file_infos", Json{{"channelId", "not-a-token"}, {"path", "/"}, {"sessionId", session_},
                                   {"showHiddenFile", true}, {"showOnlyDirs", false}, {"refreshCache", false}}},
      {"sftp_modify_file_permissions",
       Json{{"channelId", token.to_string()}, {"path", "/x"}, {"recursion", false},
            {"filePermissions", Json::array({Json::array({"read"}), Json::array()})}}},
      {"sftp_modify_file_permissions",
       Json{{"channelId", token.to_string()}, {"path", "/x"}, {"recursion", false},
            {"filePermissions", {{"other", Json::array()}, {"group", Json::array()}}}}},
      {"sftp_file_collection", Json{{"sessionId", session_}, {"filePath", "/x"}, {"type", 3}}},
      {"sftp_create_file", Json{{"channelId", token.to_string()}, {"dir", "/"}, {"name", "a"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name + " " + args.dump());
    auto reply = call(name, args);
    EXPECT_FALSE(reply.resolved);
    EXPECT_TRUE(reply.error().starts_with("invalid args `")) << reply.error();
  }
  // A command that ran and failed logs an error under "app", as the closed panel does in the first
  // test. Silence here shows that these calls stopped at reading their arguments.
  EXPECT_TRUE(capture_.messages("app", Level::Error).empty());
}

}  // namespace
}  // namespace file_manager_it

namespace file_manager_it {
namespace {

// The search covers one directory: `hidden.log` matches the pattern but lies one level down, so it
// must not be among the hits.
TEST_F(PanelTest, SearchesOneDirectoryByNameWithTheServersFind) {
  auto token = open_panel();
  make_file(root_ / "a.log", "12345");
  make_file(root_ / "B.LOG");
  make_file(root_ / "caf\xE9.log");
  make_dir(root_ / "deeper");
  make_file(root_ / "deeper" / "hidden.log");
  auto search = [&](const std::string& dir, const std::string& name, bool ignore_case) {
    return call("sftp_find_file_list", Json{{"channelId", token.to_string()},
                                            {"dir", dir},
                                            {"name", name},
                                            {"sessionId", session_},
                                            {"isIgnoreCase", ignore_case}});
  };
  // The order in which find reports entries is not fixed, so paths are sorted before comparing.
  // Sorting goes by byte, which puts `B.LOG` ahead of `a.log`.
  auto sorted_paths = [](const Json& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h["path"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string r = root_.string();
  struct Case {
    std::string name;
    bool ignore_case;
    std::vector<std::string> paths;
  };
  // The third name starts with an ideographic space and ends with a plain one, and both are
  // trimmed before matching. No match at all is a success with an empty list. The byte 0xE9 in a
  // file name comes back as U+FFFD.
  for (const auto& c : std::vector<Case>{
           {"*.log", false, {r + "/a.log", r + "/caf\xEF\xBF\xBD.log"}},
           {"*.LOG", true, {r + "/B.LOG", r + "/a.log", r + "/caf\xEF\xBF\xBD.log"}},
           {"\xE3\x80\x80" "a.log ", false, {r + "/a.log"}},
           {"nothing*", false, {}}}) {
    SCOPED_TRACE(c.name);
    auto hits = search(r, c.name, c.ignore_case);
    ASSERT_TRUE(hits.resolved) << hits.error();
    EXPECT_EQ(sorted_paths(hits.value), c.paths);
  }
  // A name that is not UTF-8 is still stated: its attributes come with it.
  for (const auto& hit : search(r, "caf*", false).value) EXPECT_EQ(hit["type"], "file");
  auto one = search(r, "a.log", false).value;
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["name"], "a.log");
  EXPECT_EQ(one[0]["size"], 5);

  // A missing directory is an error, unlike a search without hits. The message carries the exit
  // status but no error text, where the permission command passes on what chmod printed.
  EXPECT_EQ(search(r + "/missing", "*", false).error(), "Command exited with status: Some(1) errMsg: None");
}

// Each hit carries the record the listing shows for the same entry, whatever its name holds (a
// space, a line break, a carriage return at the end) and whatever it is (a link, a directory, a
// file with the set-user-ID bit).
TEST_F(PanelTest, ASearchHitCarriesTheListingsRecordWhateverItsName) {
  auto token = open_panel();
  make_file(root_ / "two words.log", "123");
  // Output split at line breaks would turn this name into two false entries, and trimming line
  // ends would lose the carriage return of the next one.
  make_file(root_ / "line\nbreak.log", "4567");
  make_file(root_ / "ends in cr.log\r", "89");
  make_file(root_ / "setuid.log", "");
  fs::permissions(root_ / "setuid.log", fs::perms::owner_all | fs::perms::set_uid);
  make_dir(root_ / "folder.log");
  fs::create_symlink("two words.log", root_ / "link.log");
  // The link was created by the test process. lchown changes the owner of the link itself and not
  // of its target, and a group of -1 leaves the group alone.
  ASSERT_EQ(::lchown((root_ / "link.log").c_str(), uid(), static_cast<gid_t>(-1)), 0);
  make_file(root_ / "other.txt");

  const Json listing = list(token, root_.string(), true);
  std::map<std::string, Json> listed;
  for (const auto& info : listing) listed[info["name"].get<std::string>()] = info;
  // The second star is needed for the name that has a carriage return after `.log`.
  auto hits = call("sftp_find_file_list", Json{{"channelId", token.to_string()},
                                               {"dir", root_.string()},
                                               {"name", "*.log*"},
                                               {"sessionId", session_},
                                               {"isIgnoreCase", false}});
  ASSERT_TRUE(hits.resolved) << hits.error();
  std::vector<std::string> found;
  for (const auto& hit : hits.value) {
    const std::string name = hit["name"].get<std::string>();
    SCOPED_TRACE(name);
    found.push_back(name);
    EXPECT_EQ(hit["path"], root_.string() + "/" + name);
    // Must stop here if the name is unknown, since indexing the map would insert an empty record
    // and compare against that.
    ASSERT_TRUE(listed.contains(name));
    Json expected = listed[name];
    // The path was checked on its own above. Copying it over leaves the remaining fields, such as
    // type and size, to be compared as a whole.
    expected["path"] = hit["path"];
    EXPECT_EQ(hit, expected);
  }
  std::sort(found.begin(), found.end());
  // The exact list also rules out a name reported twice, a name cut in two, and `other.txt`.
  EXPECT_EQ(found, (std::vector<std::string>{"ends in cr.log\r", "folder.log", "line\nbreak.log", "link.log",
                                             "setuid.log", "two words.log"}));
  EXPECT_EQ(listed["link.log"]["type"], "symlink");
  EXPECT_EQ(listed["folder.log"]["type"], "dir");
}

// find takes a leading "-" as part of its expression, and `-delete` there removes files. A
// relative directory of that name must reach it as a path.
TEST_F(PanelTest, ASearchDirectoryLikeAnOptionDeletesNothing) {
  auto token = open_panel();
  // Relative to the user's home, where the remote command runs.
  const fs::path home = ssh_test::run("getent passwd nvtest | cut -d: -f6").value_or("");
  // With an empty home the paths below would be relative to the test's own working directory, and
  // the files would be made and removed there.
  ASSERT_FALSE(home.empty());
  make_dir(home / "-delete");
  make_file(home / "-delete" / "victim");
  auto hits = call("sftp_find_file_list", Json{{"channelId", token.to_string()},
                                               {"dir", "-delete"},
                                               {"name", "victim"},
                                               {"sessionId", session_},
                                               {"isIgnoreCase", false}});
  EXPECT_TRUE(fs::exists(home / "-delete" / "victim"));
  ASSERT_TRUE(hits.resolved) << hits.error();
  ASSERT_EQ(hits.value.size(), 1u);
  // The "./" in front is what keeps find from reading the directory as an option, and it shows in
  // the returned path.
  EXPECT_EQ(hits.value[0]["path"], "./-delete/victim");
  // This directory lies in the user's home, not below the test's root folder, so it is removed
  // here. An error in doing so does not fail the test.
  std::error_code ignored;
  fs::remove_all(home / "-delete", ignored);
}

}  // namespace
}  // namespace file_manager_it
