// The key-value store: read once, written back after the changes stop, never half written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "service/store/store.hpp"
#include "shell/app_config.hpp"
#include "support.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace {

using service::store::Json;
using service::store::Store;
using namespace std::chrono_literals;

// The delay is the quiet time after a change before the store writes by itself; tests shorten it
// when they are not about the waiting.
std::shared_ptr<Store> open_store(const std::filesystem::path& file, std::chrono::milliseconds delay = 100ms) {
  return Store::open(file, utils::runtime::executor(), Store::Options{delay});
}

// Polls for at most 300 times 10 ms, about 3 s, and compares once more at the end so that a write
// landing during the last sleep still counts.
bool wait_for_writes(const Store& store, std::uint64_t writes) {
  for (int i = 0; i < 300 && store.writes() < writes; ++i) std::this_thread::sleep_for(10ms);
  return store.writes() >= writes;
}

TEST(Store, ABurstOfChangesIsOneWrite) {
  shell_test::TempDir tmp;
  // The folder `app` does not exist, so the store has to create it when it writes.
  const auto file = tmp / "app" / "app_data.json";
  auto store = open_store(file);
  // Fifty changes to five keys: the last round runs from 45 to 49, which leaves k0 at 45 and k4 at
  // 49.
  for (int i = 0; i < 50; ++i) store->set("k" + std::to_string(i % 5), i);
  EXPECT_FALSE(std::filesystem::exists(file));  // not before the changes stop
  ASSERT_TRUE(wait_for_writes(*store, 1));
  // More than twice the delay of 100 ms, so a second write still pending would have raised the
  // count by now.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(store->writes(), 1u);
  EXPECT_EQ(Json::parse(shell_test::read_file(file)), Json::parse(R"({"k0":45,"k1":46,"k2":47,"k3":48,"k4":49})"));
}

TEST(Store, TheFileIsPrivateAndReplacedWhole) {
  shell_test::TempDir tmp;
  const auto dir = tmp / "com.example.app";
  const auto file = dir / "app_data.json";
  auto store = open_store(file, 10ms);
  store->set("cmd_version", "1");
  ASSERT_TRUE(wait_for_writes(*store, 1));
  store->set("token", Json{{"a", std::string(100000, 'x')}});
  // The count runs over the store's whole life, so the second write is awaited as 2. It replaces
  // an existing file, and the modes below must hold after that as well.
  ASSERT_TRUE(wait_for_writes(*store, 2));

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1);
  // A second store on the same file has to read from disk, which shows that the values were really
  // saved.
  auto reread = open_store(file);
  EXPECT_EQ(reread->get("cmd_version"), Json("1"));
  EXPECT_EQ(reread->keys(), (std::vector<std::string>{"cmd_version", "token"}));
}

TEST(Store, ReadersSeeTheOldOrTheNewFileNeverAMix) {
  shell_test::TempDir tmp;
  const auto file = tmp / "app_data.json";
  auto store = open_store(file, 1ms);
  std::atomic<bool> stop{false};
  // The reader only counts; the verdict is given on the test's own thread after the join.
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = shell_test::read_file(file);
      // A file not yet written reads as empty and is skipped. Parsing runs with exceptions off,
      // because one leaving the thread would end the whole program; text cut short comes back as
      // discarded.
      if (!text.empty() && Json::parse(text, nullptr, false).is_discarded()) ++torn;
    }
  });
  for (int i = 0; i < 30; ++i) {
    // Length and letter change each round, so every flush has new content to write.
    store->set("big", std::string(20000 + i, 'a' + i % 26));
    ASSERT_TRUE(store->flush());
  }
  // Has to come before the join, or the reader's loop would not end.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(Store, AnUnreadableFileIsLoggedAndTheStoreStartsEmpty) {
  shell_test::TempDir tmp;
  const auto file = tmp / "app_data.json";
  // Broken text, valid JSON that is not an object, and an empty file. All three give an empty
  // store, but an error is demanded only for the first two.
  for (const char* content : {"{not json", "[1,2]", ""}) {
    shell_test::write_file(file, content);
    // Must exist before the store is opened, since opening is what logs.
    utils::log::Capture capture;
    auto store = open_store(file);
    EXPECT_EQ(store->size(), 0u) << content;
    if (*content != '\0') EXPECT_EQ(capture.messages("app", utils::log::Level::Error).size(), 1u) << content;
  }
}

TEST(Store, RemoveAndClearAreChangesToo) {
  shell_test::TempDir tmp;
  const auto file = tmp / "app_data.json";
  auto store = open_store(file, 10ms);
  store->set("a", 1);
  store->set("b", 2);
  EXPECT_TRUE(store->remove("a"));
  // The answer says whether the key was there, so a second removal reports false.
  EXPECT_FALSE(store->remove("a"));
  // Writes at once instead of waiting for the quiet time.
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(Json::parse(shell_test::read_file(file)), Json::parse(R"({"b":2})"));
  store->clear();
  ASSERT_TRUE(store->flush());
  // Clearing leaves a file with an empty object rather than deleting it.
  EXPECT_EQ(shell_test::read_file(file), "{}");
  EXPECT_FALSE(store->has("b"));
}

TEST(Store, LivesBesideTheDataFolderUnderTheIdentifier) {
  shell_test::TempDir tmp;
  shell_test::EnvGuard env;
  env.set("XDG_DATA_HOME", tmp.path().string());
  auto path = service::store::app_store_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp.path() / "com.Vantor.Norvik-Plus" / "app_data.json");
}

TEST(Store, AStoreOfTheFormerIdentifierIsTakenOverOnceAndNeverOverAnExistingOne) {
  shell_test::TempDir tmp;
  const auto path = tmp.path() / "com.Vantor.Norvik-Plus" / "app_data.json";
  const auto former = tmp.path() / std::string(service::store::kFormerAppIdentifier) / "app_data.json";
  // The result says whether something was taken over; here neither the old nor the new file
  // exists.
  EXPECT_FALSE(service::store::adopt_former_store(path));  // nothing to take over
  std::filesystem::create_directories(former.parent_path());
  shell_test::write_file(former, R"({"theme":"dark"})");
  EXPECT_TRUE(service::store::adopt_former_store(path));
  EXPECT_EQ(shell_test::read_file(path), R"({"theme":"dark"})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The former file was written with default permissions, so 0600 is set by the takeover and not
  // inherited.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // the new place is the store from now on: a later start copies nothing over it
  shell_test::write_file(path, R"({"theme":"light"})");
  // False because the new place is already filled, and the content below must be untouched.
  EXPECT_FALSE(service::store::adopt_former_store(path));
  EXPECT_EQ(shell_test::read_file(path), R"({"theme":"light"})");
}

// The store directory above follows the identifier; the updater asks the one endpoint.
TEST(AppConfig, IdentifierAndUpdateEndpoint) {
  EXPECT_EQ(shell::app_config().identifier, "com.Vantor.Norvik-Plus");
  // Has to stop the test on a mismatch: taking the front of an empty list is undefined.
  ASSERT_EQ(shell::app_config().updater.endpoints.size(), 1u);
  EXPECT_TRUE(shell::app_config().updater.endpoints.front().ends_with("/update_info"));
}

}  // namespace
