// The session and the file operations against the real OpenSSH sftp-server, run over pipes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/ssh/sftp/session.hpp"
#include "core/ssh/sftp/transfer.hpp"
#include "support/streamed_read.hpp"
#include "test_channels.hpp"
#include "utils/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::ssh::sftp;
using core::transfer::ChunkProgress;
using sftp_test::ServerProcessChannel;

// Each test gets a fresh temporary directory and its own session on a new server process. The
// server works on the same file system as the test, so "remote" files are prepared and checked
// with plain file calls under dir_.
class SftpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(sftp_test::kSftpServer));
    char tmpl[] = "/tmp/norvik-sftp-XXXXXX";
    // mkdtemp fills in the X characters in place, so it needs a writable array, and dir_ can take
    // the name only afterwards. A fatal failure here makes Google Test skip the test body, while
    // TearDown still runs.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    session_ = open();
  }
  void TearDown() override {
    // The session goes first, so nothing is still working in the tree when it is deleted. The
    // error_code overload keeps a failed cleanup from throwing.
    session_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // With no argument the session talks to a new server process; tests that inspect the traffic
  // pass a wrapping channel instead. A failed start is recorded with EXPECT, because ASSERT needs
  // a void function, and comes back as null.
  std::unique_ptr<SftpSession> open(std::unique_ptr<ByteChannel> channel = nullptr) {
    if (!channel) channel = std::make_unique<ServerProcessChannel>();
    auto s = SftpSession::start(std::move(channel));
    EXPECT_TRUE(s) << s.error().message;
    return s ? std::move(*s) : nullptr;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The fixed seed makes the content the same on every run, so a failure can be repeated. Each
  // byte is the low 8 bits of one generator value.
  static Bytes random_bytes(std::size_t n, unsigned seed = 1) {
    Bytes out(n);
    std::mt19937_64 gen(seed);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
  }
  static void write_local(const std::string& p, const Bytes& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  // A file that cannot be opened reads as empty. Comparing with non-empty content therefore also
  // proves that the file exists.
  static Bytes read_local(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }

  fs::path dir_;
  std::unique_ptr<SftpSession> session_;
};

TEST_F(SftpServer, AnnouncesItsExtensionsAndLimits) {
  ASSERT_TRUE(session_);
  EXPECT_EQ(session_->server_version(), 3u);
  EXPECT_TRUE(session_->extensions().hardlink);
  EXPECT_TRUE(session_->extensions().fsync);
  EXPECT_TRUE(session_->extensions().statvfs);
  // 261120 is 255 * 1024, the value the installed server must report for reads and writes alike.
  EXPECT_EQ(session_->limits().max_read_length, 261120u);
  EXPECT_EQ(session_->limits().max_write_length, 261120u);
  EXPECT_TRUE(session_->limits().max_open_handles);
}

// Blocks until recv() gives nothing more, so the sending end must be gone or about to go. Called
// on the transfer's own thread after it has returned, it only works if the channel had room for
// all the records.
std::vector<ChunkProgress> drain(core::transfer::BoundedReceiver<ChunkProgress>& rx) {
  std::vector<ChunkProgress> out;
  while (auto r = rx.recv()) out.push_back(*r);
  return out;
}

TEST_F(SftpServer, UploadsWithProgressInChunkOrder) {
  const Bytes content = random_bytes(100000);
  write_local(path("a.bin"), content);
  fs::create_directory(dir_ / "remote");
  // With room for a single record the transfer has to wait for its reader, so the records are
  // drained on another thread while the copy runs.
  auto [tx, rx] = core::transfer::bounded_channel<ChunkProgress>(1);
  std::vector<ChunkProgress> records;
  // The init-capture gives the lambda a named reference to rx, which is a structured binding and
  // not an ordinary variable.
  std::thread reader([&, &rx = rx] { records = drain(rx); });
  // Moving tx in leaves no sender behind in the test, which lets drain() end and join() return.
  auto done = transfer_file(*session_, path("remote"), path("a.bin"), std::move(tx));
  reader.join();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_local(path("remote/a.bin")), content);

  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front().transferred, 32768u);  // the first chunk has the initial size
  // Equal neighbours are allowed: the last chunk's record and the closing record both stand at
  // 100000.
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i].transferred, records[i - 1].transferred);
  const auto& last = records.back();
  EXPECT_EQ(last.percent, 100.0);
  EXPECT_EQ(last.transferred, 100000u);
  EXPECT_EQ(last.total, 100000u);
  EXPECT_EQ(records[records.size() - 2].transferred, 100000u);  // the last chunk's own record
}

TEST_F(SftpServer, EmptyFileGivesOneFinalRecord) {
  fs::create_directories(dir_ / "src");
  write_local(path("src/empty"), {});
  auto [tx, rx] = core::transfer::bounded_channel<ChunkProgress>(4);
  ASSERT_TRUE(transfer_file(*session_, dir_.string(), path("src/empty"), std::move(tx)));
  // An empty file still counts as complete: 100 percent with a total of 0, and no record for a
  // chunk. One record fits the channel, so no reader thread is needed.
  EXPECT_EQ(drain(rx), (std::vector<ChunkProgress>{{100, 0, 0, 0}}));
  ASSERT_TRUE(fs::exists(path("empty")));
  EXPECT_EQ(fs::file_size(path("empty")), 0u);
}

TEST_F(SftpServer, RemotePathIsJoinedAsGiven) {
  auto frames = std::make_shared<std::vector<Bytes>>();
  // The recording wrapper shares `frames` with the test, which can then look at the exact bytes
  // sent to the server.
  auto session = open(std::make_unique<sftp_test::RecordingChannel>(std::make_unique<ServerProcessChannel>(), frames));
  ASSERT_TRUE(session);
  fs::create_directories(dir_ / "in");
  fs::create_directories(dir_ / "out");
  write_local(path("in/a.txt"), {'x'});
  ASSERT_TRUE(transfer_file(*session, path("out") + "/", path("in/a.txt")));
  EXPECT_EQ(read_local(path("out/a.txt")), Bytes{'x'});
  // The open request carried the doubled slash.
  const std::string wanted = path("out") + "//a.txt";
  std::vector<std::string> opened;
  for (const auto& f : *frames) {
    // Each recorded write is taken as one frame: a 4-byte length, the type at index 4, a 4-byte
    // request id at 5 to 8, then the path as a string from index 9. That string's own length ends
    // at index 12, so more than 13 bytes means the path has at least one character.
    if (f.size() > 13 && f[4] == static_cast<std::uint8_t>(MessageType::Open)) {
      PacketReader r(std::span<const std::uint8_t>(f).subspan(9));
      opened.push_back(*r.string());
    }
  }
  // Comparing the whole list also shows that the file was opened exactly once, with no second try
  // under a tidied path.
  EXPECT_EQ(opened, std::vector<std::string>{wanted});
}

TEST_F(SftpServer, ReplacesALongerRemoteFile) {
  // The old file is 4990 bytes longer than the new one. Without truncation on open, those bytes
  // would remain after the ten new ones.
  write_local(path("r.txt"), Bytes(5000, 'o'));
  fs::create_directory(dir_ / "src");
  write_local(path("src/r.txt"), Bytes(10, 'n'));
  ASSERT_TRUE(transfer_file(*session_, dir_.string(), path("src/r.txt")));
  EXPECT_EQ(read_local(path("r.txt")), Bytes(10, 'n'));
}

TEST_F(SftpServer, StopAtOnceLeavesAnEmptyFileAndSucceeds) {
  fs::create_directory(dir_ / "src");
  write_local(path("src/s.bin"), random_bytes(300000));
  auto [tx, rx] = core::transfer::bounded_channel<ChunkProgress>(4);
  // The stop callback says yes on its first call, before any chunk is read. The remote file has
  // been created by then, and stopping is reported as success, not as an error.
  auto done = transfer_file(*session_, dir_.string(), path("src/s.bin"), std::move(tx), [] { return true; });
  ASSERT_TRUE(done);
  // The last record of a stopped copy carries the share copied, never a completion.
  EXPECT_EQ(drain(rx), (std::vector<ChunkProgress>{{0, 0, 0, 300000}}));
  EXPECT_EQ(fs::file_size(path("s.bin")), 0u);
}

TEST_F(SftpServer, StopMidwayCollectsTheChunksInFlight) {
  fs::create_directory(dir_ / "src");
  const Bytes content = random_bytes(4 * 1024 * 1024);
  write_local(path("src/m.bin"), content);
  int asked = 0;
  auto [tx, rx] = core::transfer::bounded_channel<ChunkProgress>(64);
  // The callback is asked before each chunk: calls one to three return false and the fourth stops
  // the copy. The 64 places in the channel hold the few records without a reader thread.
  ASSERT_TRUE(transfer_file(*session_, dir_.string(), path("src/m.bin"), std::move(tx), [&] { return ++asked > 3; }));
  auto records = drain(rx);
  ASSERT_FALSE(records.empty());
  // Three chunks were read before the stop; all of them were written and acknowledged.
  const Bytes remote = read_local(path("m.bin"));
  EXPECT_EQ(records.back().transferred, remote.size());
  // Three chunks of 32768 are 98304 of 4194304 bytes, or 2.34375 percent. The value is exact in
  // binary, so comparing doubles for equality works.
  EXPECT_EQ(records.back().percent, 3.0 * 32768 / static_cast<double>(content.size()) * 100);
  EXPECT_EQ(remote.size(), 3u * 32768u);
  EXPECT_TRUE(std::equal(remote.begin(), remote.end(), content.begin()));
}

TEST_F(SftpServer, DroppedReceiverFailsTheNextSend) {
  fs::create_directory(dir_ / "src");
  const Bytes content = random_bytes(3 * 1024 * 1024);
  write_local(path("src/d.bin"), content);
  auto [tx, rx] = core::transfer::bounded_channel<ChunkProgress>(1);
  // The thread owns the receiver, takes one record and closes it. The lambda is mutable because
  // recv() and close() change the captured receiver.
  std::thread reader([rx = std::move(rx)]() mutable {
    (void)rx.recv();
    rx.close();
  });
  auto done = transfer_file(*session_, dir_.string(), path("src/d.bin"), std::move(tx));
  reader.join();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "channel closed");
  const Bytes remote = read_local(path("d.bin"));
  // A failed copy leaves its partial file in place. What arrived must be an unbroken prefix of the
  // source, neither empty nor complete.
  EXPECT_GT(remote.size(), 0u);
  EXPECT_LT(remote.size(), content.size());
  EXPECT_TRUE(std::equal(remote.begin(), remote.end(), content.begin()));
}

TEST_F(SftpServer, RefusesBadLocalNamesBeforeAnyRequest) {
  auto frames = std::make_shared<std::vector<Bytes>>();
  auto session = open(std::make_unique<sftp_test::RecordingChannel>(std::make_unique<ServerProcessChannel>(), frames));
  ASSERT_TRUE(session);
  // Starting the session already sends frames, so the count is taken after it. An unchanged count
  // at the end proves that no request went out for any of the names.
  const std::size_t after_start = frames->size();
  struct Case {
    std::string local;
    std::string error;
  };
  // The names end in "..", have no last component, are not valid UTF-8, or point to a file that
  // does not exist. The last case shows that the local file is opened before the remote one, so a
  // typing error creates nothing on the server.
  const std::vector<Case> cases = {
      {path("x/.."), "Invalid file name"},
      {"/", "Invalid file name"},
      {std::string("/tmp/\xff\xfe"), "Invalid file name"},
      {path("missing.txt"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto done = transfer_file(*session, dir_.string(), c.local);
    ASSERT_FALSE(done) << c.local;
    EXPECT_EQ(done.error().message, c.error) << c.local;
  }
  EXPECT_EQ(frames->size(), after_start);
}

TEST_F(SftpServer, LargeUploadReadsBackIdentically) {
  const std::size_t size = 64 * 1024 * 1024;
  const Bytes content = random_bytes(size, 7);
  fs::create_directory(dir_ / "src");
  write_local(path("src/big.bin"), content);
  ASSERT_TRUE(transfer_file(*session_, dir_.string(), path("src/big.bin")));

  auto file = session_->open(path("big.bin"), open_flag::kRead);
  ASSERT_TRUE(file);
  // Reading back through the session puts SftpFileReader to work on the same data. Length and
  // digest are compared, so no second 64 MiB buffer is needed.
  SftpFileReader reader(*file);
  auto read = norvik_test::read_to_end(reader, 100000);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->total, size);
  EXPECT_EQ(read->sha256, norvik_test::sha256_of(content));
}

TEST_F(SftpServer, StreamedWriterKeepsOrder) {
  const Bytes content = random_bytes(3 * 1024 * 1024 + 17, 3);
  auto file = session_->open(path("w.bin"), open_flag::kWrite | open_flag::kCreate | open_flag::kTruncate);
  ASSERT_TRUE(file);
  SftpFileWriter writer(*file);
  // The 3145745 bytes go out in 32 writes, the last one of 45745. The odd sizes keep the writes
  // from lining up with power-of-two chunks.
  for (std::size_t at = 0; at < content.size(); at += 100000) {
    ASSERT_TRUE(writer.write(std::span(content).subspan(at, std::min<std::size_t>(100000, content.size() - at))));
  }
  // The writer works on the open file, so it is finished before the handle is closed. The handle
  // count must then be back at 0.
  ASSERT_TRUE(writer.finish());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_local(path("w.bin")), content);
  EXPECT_EQ(session_->open_handles(), 0u);
}

TEST_F(SftpServer, ManyCallersShareOneSession) {
  write_local(path("f"), {'1'});
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto a = session_->stat(path("f"));
        // Eight threads with 50 calls each make 400. A failed call or a wrong size leaves the
        // counter short.
        if (a && a->size == 1u) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 400);
}

TEST_F(SftpServer, RemovesATreeWithoutFollowingLinks) {
  fs::create_directories(dir_ / "t/sub");
  fs::create_directories(dir_ / "other");
  write_local(path("t/file"), {'f'});
  write_local(path("other/kept"), {'k'});
  // The link leads out of the tree to a directory with a file in it. Removal must delete the link
  // itself; following it would take other/kept along.
  fs::create_directory_symlink(dir_ / "other", dir_ / "t/link");
  utils::log::Capture capture;
  ASSERT_TRUE(remove_remote_path(*session_, path("t"), true));
  EXPECT_FALSE(fs::exists(dir_ / "t"));
  EXPECT_TRUE(fs::exists(dir_ / "other/kept"));
  // Only the two directories are logged at this level, the parent before its child. The plain file
  // and the link add no line.
  EXPECT_EQ(capture.messages("Norvik::core::ssh", utils::log::Level::Info),
            (std::vector<std::string>{"remove_file [" + path("t") + "]  is_dir:[true]",
                                      "remove_file [" + path("t/sub") + "]  is_dir:[true]"}));
  EXPECT_EQ(session_->open_handles(), 0u);
}

// The flag must agree with what is at the path: a mismatch fails in both directions and deletes
// nothing. The last removal shows that the same path goes away once the flag is right.
TEST_F(SftpServer, RemovalKindMustMatchThePath) {
  fs::create_directory(dir_ / "d");
  write_local(path("plain"), {'p'});
  auto as_file = remove_remote_path(*session_, path("d"), false);
  ASSERT_FALSE(as_file);
  EXPECT_FALSE(as_file.error().message.empty());
  auto as_dir = remove_remote_path(*session_, path("plain"), true);
  ASSERT_FALSE(as_dir);
  EXPECT_FALSE(as_dir.error().message.empty());
  EXPECT_TRUE(fs::exists(dir_ / "d"));
  EXPECT_TRUE(fs::exists(dir_ / "plain"));
  EXPECT_TRUE(remove_remote_path(*session_, path("plain"), false));
  EXPECT_FALSE(fs::exists(dir_ / "plain"));
}

}  // namespace
