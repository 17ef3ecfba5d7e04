// The SFTP client over a real sshd: open, limits, refusals, uploads, streamed reads, removal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/ssh/connect.hpp"
#include "core/ssh/sftp/open.hpp"
#include "core/ssh/sftp/transfer.hpp"
#include "utils/random.hpp"
#include "integration/ssh/peers.hpp"
#include "support/ssh_suite_connection.hpp"
#include "support/streamed_read.hpp"
#include "utils/log.hpp"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using namespace core::ssh::sftp;
using core::transfer::ChunkProgress;
using ssh_test::Peer;
using ssh_test::TestUser;
using ssh_test::password_param;

Bytes random_bytes(std::size_t n, unsigned seed) {
  Bytes out(n);
  std::mt19937_64 gen(seed);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const auto v = gen();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

void write_local(const std::string& p, const Bytes& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes read_local(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

class SftpOverSsh : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestUser::get()) return;
    sshd_ = new Peer("sshd.sh", "sftp-sshd");
    conn_.connect(*sshd_, true);
  }
  static void TearDownTestSuite() {
    conn_.reset();
    delete sshd_;
    sshd_ = nullptr;
  }
  void SetUp() override {
    NEED_TEST_USER();
    ASSERT_PEER(*sshd_);
    ASSERT_TRUE(conn_) << conn_.error();
    local_ = ssh_test::scratch_root() / ("local-" + utils::random_hex_id().substr(0, 8));
    fs::create_directories(local_);
    // The remote side runs as the test user, so its directory is made through SFTP itself.
    remote_ = "/tmp/norvik-sftp-it-" + utils::random_hex_id().substr(0, 12);
    auto s = session();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->mkdir(remote_));
  }
  void TearDown() override {
    std::error_code ec;
    if (!remote_.empty()) fs::remove_all(remote_, ec);
    fs::remove_all(local_, ec);
  }

  std::unique_ptr<SftpSession> session() {
    auto s = open_sftp_session(*conn_);
    EXPECT_TRUE(s) << s.error().message;
    return s ? std::move(*s) : nullptr;
  }
  std::string local(const std::string& name) const { return (local_ / name).string(); }

  static Peer* sshd_;
  static inline norvik_test::SuiteConnection conn_;
  fs::path local_;
  std::string remote_;
};
Peer* SftpOverSsh::sshd_ = nullptr;

TEST_F(SftpOverSsh, OpensWithTheServersLimits) {
  auto s = session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->server_version(), 3u);
  EXPECT_TRUE(s->extensions().hardlink);
  EXPECT_TRUE(s->extensions().fsync);
  EXPECT_TRUE(s->extensions().statvfs);
  EXPECT_EQ(s->limits().max_read_length, 261120u);
  EXPECT_EQ(s->limits().max_write_length, 261120u);
  EXPECT_TRUE(s->limits().max_open_handles);
}

TEST_F(SftpOverSsh, DroppedSessionsReleaseTheirChannels) {
  // sshd allows 10 sessions per connection: leaked channels would be refused long before 40.
  for (int i = 0; i < 40; ++i) {
    auto s = open_sftp_session(*conn_);
    ASSERT_TRUE(s) << "session " << i << ": " << s.error().message;
    ASSERT_TRUE((*s)->stat(remote_));
  }
}

TEST_F(SftpOverSsh, UploadsWithRecordsAndKeepsEmptyFiles) {
  auto s = session();
  ASSERT_TRUE(s);
  const Bytes content = random_bytes(100000, 1);
  write_local(local("a.bin"), content);
  write_local(local("empty"), {});
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::uint64_t>>{{"a.bin", 100000}, {"empty", 0}}) {
    SCOPED_TRACE(name);
    auto [tx, rx] = core::transfer::bounded_channel<ChunkProgress>(2);
    std::vector<ChunkProgress> records;
    std::thread reader([&, &rx = rx] {
      while (auto r = rx.recv()) records.push_back(*r);
    });
    auto done = transfer_file(*s, remote_ + "/", local(name), std::move(tx));
    reader.join();
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().percent, 100.0);
    EXPECT_EQ(records.back().transferred, size);
    EXPECT_EQ(records.back().total, size);
    if (size == 0) {
      EXPECT_EQ(records.size(), 1u);
    } else {
      EXPECT_EQ(records.front().transferred, 32768u);
    }
  }
  EXPECT_EQ(read_local(remote_ + "/a.bin"), content);
  EXPECT_EQ(fs::file_size(remote_ + "/empty"), 0u);
}

TEST_F(SftpOverSsh, LargeUploadAndStreamedReadAgree) {
  auto s = session();
  ASSERT_TRUE(s);
  const Bytes content = random_bytes(64 * 1024 * 1024, 9);
  write_local(local("big.bin"), content);
  ASSERT_TRUE(transfer_file(*s, remote_, local("big.bin")));

  auto file = s->open(remote_ + "/big.bin", open_flag::kRead);
  ASSERT_TRUE(file);
  SftpFileReader reader(*file);
  auto read = norvik_test::read_to_end(reader, 256 * 1024);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->total, content.size());
  EXPECT_EQ(read->sha256, norvik_test::sha256_of(content));
}

TEST_F(SftpOverSsh, RemovesATreeButNotWhatItsLinkPointsAt) {
  auto s = session();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->mkdir(remote_ + "/t"));
  ASSERT_TRUE(s->mkdir(remote_ + "/t/sub"));
  ASSERT_TRUE(s->mkdir(remote_ + "/kept"));
  write_local(local("f"), {'f'});
  ASSERT_TRUE(transfer_file(*s, remote_ + "/t", local("f")));
  ASSERT_TRUE(transfer_file(*s, remote_ + "/kept", local("f")));
  fs::create_directory_symlink(remote_ + "/kept", remote_ + "/t/link");

  utils::log::Capture capture;
  ASSERT_TRUE(remove_remote_path(*s, remote_ + "/t", true));
  EXPECT_FALSE(fs::exists(fs::symlink_status(remote_ + "/t")));
  EXPECT_TRUE(fs::exists(remote_ + "/kept/f"));
  EXPECT_EQ(capture.messages("Norvik::core::ssh", utils::log::Level::Info),
            (std::vector<std::string>{"remove_file [" + remote_ + "/t]  is_dir:[true]",
                                      "remove_file [" + remote_ + "/t/sub]  is_dir:[true]"}));
}

TEST_F(SftpOverSsh, StopAtOnceAndTruncation) {
  auto s = session();
  ASSERT_TRUE(s);
  write_local(local("s.bin"), random_bytes(500000, 2));
  ASSERT_TRUE(transfer_file(*s, remote_, local("s.bin")));
  EXPECT_EQ(fs::file_size(remote_ + "/s.bin"), 500000u);
  // Stopped before the first read: the existing remote file is truncated and stays empty.
  auto [tx, rx] = core::transfer::bounded_channel<ChunkProgress>(2);
  ASSERT_TRUE(transfer_file(*s, remote_, local("s.bin"), std::move(tx), [] { return true; }));
  auto last = rx.recv();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (ChunkProgress{0, 0, 0, 500000})) << "a stopped copy reports the share it copied";
  EXPECT_EQ(fs::file_size(remote_ + "/s.bin"), 0u);
}

TEST(SftpOpen, RefusedAndClosedConnections) {
  NEED_TEST_USER();
  Peer refusing("sshd.sh", "sftp-sshd-nosessions", {"--max-sessions", "0"});
  ASSERT_PEER(refusing);
  auto c = core::ssh::connect_ssh(password_param(refusing.port()), true);
  ASSERT_TRUE(c) << c.error().message;
  // OpenSSH 9.2 refuses session channels past MaxSessions with reason 2.
  auto s = open_sftp_session(**c);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "Failed to open channel (ConnectFailed)");

  (*c)->disconnect();
  auto closed = open_sftp_session(**c);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Channel send error");
}

TEST(SftpOpen, RefusalTextsFromLibssh) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Channel opening failure: channel 43 error (1) open failed", "Failed to open channel (AdministrativelyProhibited)"},
      {"Channel opening failure: channel 2 error (2) connect failed", "Failed to open channel (ConnectFailed)"},
      {"Channel opening failure: channel 2 error (3) unknown", "Failed to open channel (UnknownChannelType)"},
      {"Channel opening failure: channel 2 error (4) no resources", "Failed to open channel (ResourceShortage)"},
      {"Channel opening failure: channel 2 error (99) odd", "Failed to open channel (Unknown)"},
      {"Channel send error", "Channel send error"},
      {"Disconnected", "Disconnected"},
  };
  for (const auto& [libssh, ours] : cases) EXPECT_EQ(channel_open_error_text(libssh), ours);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ssh_test::PrivateHome);
  return RUN_ALL_TESTS();
}
