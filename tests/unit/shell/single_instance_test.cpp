// One instance per user: the lock decides who is first, the socket carries a knock and nothing else.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "shell/single_instance.hpp"
#include "support.hpp"

namespace {

using shell::SingleInstance;
using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path() / "guard";
    // `acquire` is given a directory that is already private; choosing one is tested separately at
    // the end.
    ASSERT_TRUE(SingleInstance::make_private_dir(dir));
  }
  shell_test::TempDir tmp;
  std::filesystem::path dir;
};

TEST_F(SingleInstanceTest, ASecondLaunchKnocksAndTheFirstSeesIt) {
  auto first = SingleInstance::acquire(dir);
  ASSERT_EQ(first->role(), SingleInstance::Role::first);
  ASSERT_GE(first->listen_fd(), 0);
  EXPECT_EQ(first->accept_knocks(), 0);  // nothing pending: does not block

  // Both launches run on this one thread, so the knock has to succeed before anyone accepts it:
  // the kernel keeps the connection in the listen queue until `accept_knocks` takes it.
  auto second = SingleInstance::acquire(dir, 2s);
  EXPECT_EQ(second->role(), SingleInstance::Role::second);
  // Only the first instance listens; -1 tells the caller there is nothing to watch.
  EXPECT_EQ(second->listen_fd(), -1);
  EXPECT_EQ(first->accept_knocks(), 1);

  struct stat st {};
  ASSERT_EQ(::stat((dir / "instance.sock").c_str(), &st), 0);
  // The mask drops the file type bits, leaving owner read and write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "instance.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsReplaced) {
  // What a crash leaves behind: the socket file, but no lock holder.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir / "instance.sock").c_str());
  // Binding creates the file and closing the descriptor does not remove it. A later bind to the
  // same path would fail with "address in use", so `acquire` has to clear it away once it holds
  // the lock.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  auto first = SingleInstance::acquire(dir);
  ASSERT_EQ(first->role(), SingleInstance::Role::first);
  auto second = SingleInstance::acquire(dir, 1s);
  EXPECT_EQ(second->role(), SingleInstance::Role::second);
  EXPECT_EQ(first->accept_knocks(), 1);
}

TEST_F(SingleInstanceTest, OfTwoRacingLaunchesExactlyOneIsFirst) {
  for (int round = 0; round < 20; ++round) {
    // A shared future lets both threads wait for the one promise, so they set off as close
    // together as possible.
    std::promise<void> go;
    auto start = go.get_future().share();
    auto launch = [&] {
      start.wait();
      return SingleInstance::acquire(dir, 2s);
    };
    // The async policy is needed: a deferred launch would run inside `get`, one after the other,
    // and nothing would race.
    auto a = std::async(std::launch::async, launch);
    auto b = std::async(std::launch::async, launch);
    go.set_value();
    // Both instances die at the end of the round. The next round relies on that, as a lock still
    // held would leave it with no first instance.
    auto x = a.get(), y = b.get();
    // Each comparison adds 0 or 1, so two winners (2) and none (0) both fail.
    const int firsts = (x->role() == SingleInstance::Role::first) + (y->role() == SingleInstance::Role::first);
    ASSERT_EQ(firsts, 1) << "round " << round;
    auto& winner = x->role() == SingleInstance::Role::first ? x : y;
    EXPECT_EQ(winner->accept_knocks(), 1) << "round " << round;
  }
}

TEST_F(SingleInstanceTest, AKnockerWaitsForAFirstInstanceThatIsStillBinding) {
  // The lock is taken, the socket not yet there: the later launch retries instead of giving up.
  int lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // A flock belongs to the open file, not to the process, so the lock also shuts out `acquire`
  // when it opens the file itself within this same process.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto knocker = std::async(std::launch::async, [&] { return SingleInstance::acquire(dir, 3s); });
  // Long enough for the knocker to find the lock taken and no socket, yet well inside its limit of
  // 3 s.
  std::this_thread::sleep_for(200ms);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir / "instance.sock").c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Between bind and listen the file exists but connections are refused, so the knocker has to
  // keep trying through that state too.
  ASSERT_EQ(::listen(listener, 4), 0);
  EXPECT_EQ(knocker.get()->role(), SingleInstance::Role::second);
  int knock = ::accept(listener, nullptr, nullptr);
  EXPECT_GE(knock, 0);
  ::close(knock);
  ::close(listener);
  ::close(lock);
}

TEST_F(SingleInstanceTest, PeersOfAnotherUserAreNotUs) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Both ends were made by this process, so the peer's user id is our own; adding one gives a
  // foreign id without needing a second account.
  EXPECT_TRUE(SingleInstance::peer_is(pair[0], ::getuid()));
  EXPECT_FALSE(SingleInstance::peer_is(pair[0], ::getuid() + 1));
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(SingleInstanceTest, ReleaseLetsTheNextLaunchBeFirst) {
  auto first = SingleInstance::acquire(dir);
  // The object still exists here, so it is the call and not the destructor that gives up the lock
  // and removes the socket.
  first->release();
  EXPECT_FALSE(std::filesystem::exists(dir / "instance.sock"));
  auto next = SingleInstance::acquire(dir);
  EXPECT_EQ(next->role(), SingleInstance::Role::first);
}

TEST(SingleInstanceDir, OnlyAPrivateDirectoryOfOursIsUsed) {
  shell_test::TempDir tmp;
  shell_test::EnvGuard env;
  env.set("TMPDIR", tmp.path().string());
  // Must be unset, because a runtime directory inherited from the session would be preferred to
  // the temporary one.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  // The user id in the name keeps users apart who share a temporary directory: id 1000 gets
  // `norvik-1000`.
  const auto fallback = tmp.path() / ("norvik-" + std::to_string(::getuid()));

  // Made when missing, 0700.
  auto chosen = SingleInstance::choose_dir("com.example.app");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, fallback);
  struct stat st {};
  // Looks at the entry itself and not through a link, so it is the directory that is measured.
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Someone made it readable for others: not ours to trust.
  ::chmod(fallback.c_str(), 0755);
  // A directory with wider permissions is refused, not quietly set back to 0700.
  EXPECT_FALSE(SingleInstance::choose_dir("com.example.app"));

  // A link planted in its place is refused too.
  std::filesystem::remove(fallback);
  std::filesystem::create_directory(tmp.path() / "elsewhere");
  ::chmod((tmp.path() / "elsewhere").c_str(), 0700);
  // The target is ours and 0700, so the link itself is the only ground left for refusal.
  std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", fallback);
  EXPECT_FALSE(SingleInstance::choose_dir("com.example.app"));
  // Without a usable directory the caller still gets an instance, only with a role saying that
  // nothing guards it.
  EXPECT_EQ(SingleInstance::acquire_for("com.example.app")->role(), SingleInstance::Role::unguarded);

  // A usable runtime directory wins.
  const auto runtime = tmp.path() / "run";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  env.set("XDG_RUNTIME_DIR", runtime.string());
  chosen = SingleInstance::choose_dir("com.example.app");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, runtime / "com.example.app");
}

}  // namespace
