// Reply shapes of the SFTP session against a scripted peer: start-up, limits, ids, time-outs, the
// stream ending, hostile replies, and the handle and length limits.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <functional>
#include <thread>

#include "core/ssh/sftp/session.hpp"
#include "core/ssh/sftp/transfer.hpp"
#include "fake_server.hpp"
#include "utils/log.hpp"

namespace {

using namespace core::ssh::sftp;
using namespace sftp_test;
using namespace std::chrono_literals;

struct Started {
  utils::Result<std::unique_ptr<SftpSession>> session;
  ScriptedChannel* channel = nullptr;  // owned by the session
};

// The raw pointer is taken before the channel moves into the session, so a caller can push replies
// or end the stream later. std::ref makes the channel call the caller's own server, so changes a
// test makes to its fields after the start take effect and its request record can be read back;
// the server must outlive the session.
Started start(FakeSftpServer& server, std::chrono::milliseconds timeout = 10s) {
  auto channel = std::make_unique<ScriptedChannel>(std::ref(server));
  ScriptedChannel* raw = channel.get();
  return {SftpSession::start(std::move(channel), SessionOptions{timeout}), raw};
}

TEST(SftpSessionStart, VersionPairsSetTheFlags) {
  struct Case {
    const char* name;
    std::uint32_t version;
    std::vector<std::pair<std::string, std::string>> ext;
    bool hardlink, fsync, statvfs, asks_limits;
  };
  // An extension counts only when both its name and its data match: statvfs needs "2", the others
  // "1". So hardlink with "2" leaves the flag false, and limits with "2" sends no question.
  const std::vector<Case> cases = {
      {"none", 3, {}, false, false, false, false},
      {"all four", 3,
       {{"hardlink@openssh.com", "1"}, {"fsync@openssh.com", "1"}, {"statvfs@openssh.com", "2"},
        {"limits@openssh.com", "1"}},
       true, true, true, true},
      {"statvfs 1 is not enough", 3, {{"statvfs@openssh.com", "1"}}, false, false, false, false},
      {"limits 2 asks nothing", 3, {{"limits@openssh.com", "2"}}, false, false, false, false},
      {"other data and names are ignored", 3, {{"hardlink@openssh.com", "2"}, {"x@y", "1"}}, false, false, false, false},
      {"version 6 still works", 6, {{"fsync@openssh.com", "1"}}, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSftpServer server;
    server.version = version_reply(c.version, c.ext);
    // The server is ready to answer in every case, so a missing EXTENDED request shows that the
    // session chose not to ask.
    server.limits = std::vector<std::uint64_t>{262144, 261120, 261120, 64};
    auto started = start(server);
    ASSERT_TRUE(started.session) << started.session.error().message;
    auto& s = **started.session;
    EXPECT_EQ(s.server_version(), c.version);
    EXPECT_EQ(s.extensions().hardlink, c.hardlink);
    EXPECT_EQ(s.extensions().fsync, c.fsync);
    EXPECT_EQ(s.extensions().statvfs, c.statvfs);
    EXPECT_EQ(server.seen(MessageType::Extended).size(), c.asks_limits ? 1u : 0u);
    if (!c.asks_limits) {
      EXPECT_FALSE(s.limits().max_read_length);
      EXPECT_EQ(s.read_request_length(), 261120u);
      EXPECT_EQ(s.write_request_length(), 261120u);
    }
  }
}

TEST(SftpSessionStart, LimitsReplies) {
  const std::vector<std::pair<std::string, std::string>> offers = {{"limits@openssh.com", "1"}};
  struct Case {
    const char* name;
    std::function<Bytes(std::uint32_t id)> reply;
    std::string error;  // empty: the session starts
    std::optional<std::uint64_t> read, write, handles;
  };
  // The four numbers are the packet, read, write and handle limits; the first has no expectation
  // here. Three numbers make 24 bytes, so reading the fourth finds 0 of its 8 bytes. A STATUS of 0
  // fails too, since success without the numbers does not answer the question.
  const std::vector<Case> cases = {
      {"all set", [](std::uint32_t id) { return limits_reply(id, {262144, 100000, 200000, 7}); }, "", 100000, 200000, 7},
      {"zero leaves a limit absent", [](std::uint32_t id) { return limits_reply(id, {262144, 0, 32768, 0}); }, "",
       std::nullopt, 32768, std::nullopt},
      {"error status", [](std::uint32_t id) { return status_reply(id, 8, "x"); }, "Operation unsupported: x", {}, {}, {}},
      {"status above 8", [](std::uint32_t id) { return status_reply(id, 12, "y"); }, "Unknown(12): y", {}, {}, {}},
      {"status OK", [](std::uint32_t id) { return status_reply(id, 0, "fine"); }, "Unexpected packet", {}, {}, {}},
      {"another message", [](std::uint32_t id) { return handle_reply(id, "h"); }, "Unexpected packet", {}, {}, {}},
      {"24 bytes of data", [](std::uint32_t id) { return limits_reply(id, {262144, 1, 1}); },
       "Bad message: only 0 bytes remaining, but 8 requested", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSftpServer server;
    server.version = version_reply(3, offers);
    // Only the EXTENDED request gets the case's reply, which echoes that request's own id so that
    // the session can match it.
    server.override_reply = [&](const Packet& p) -> std::optional<std::vector<Bytes>> {
      if (p.type != type_of(MessageType::Extended)) return std::nullopt;
      return std::vector<Bytes>{c.reply(request_id(p))};
    };
    auto started = start(server);
    if (!c.error.empty()) {
      ASSERT_FALSE(started.session);
      EXPECT_EQ(started.session.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(started.session) << started.session.error().message;
    const auto& l = (*started.session)->limits();
    EXPECT_EQ(l.max_read_length, c.read);
    EXPECT_EQ(l.max_write_length, c.write);
    EXPECT_EQ(l.max_open_handles, c.handles);
    // An absent limit gives the default length, so a zero in the reply must not turn into requests
    // of zero bytes.
    EXPECT_EQ((*started.session)->read_request_length(), c.read.value_or(261120));
    EXPECT_EQ((*started.session)->write_request_length(), c.write.value_or(261120));
  }
}

TEST(SftpSessionStart, FailsOnTheFirstWrongReply) {
  FakeSftpServer server;
  // Whatever sits in version is sent in answer to INIT, so a HANDLE packet arrives where VERSION
  // is expected.
  server.version = handle_reply(0, "h");
  auto started = start(server);
  ASSERT_FALSE(started.session);
  EXPECT_EQ(started.session.error().message, "Unexpected packet");
}

TEST(SftpSessionStart, TimesOutWhenTheServerIsSilent) {
  // A server that refused the subsystem but keeps the channel open answers nothing at all.
  auto silent = std::make_unique<ScriptedChannel>([](const Packet&) { return std::vector<Bytes>{}; });
  const auto t0 = std::chrono::steady_clock::now();
  auto session = SftpSession::start(std::move(silent), SessionOptions{150ms});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "Timeout");
  // The lower bound shows that the start waited out its whole 150 ms instead of failing early with
  // the same text.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
}

TEST(SftpSessionStart, StreamThatEndsBeforeTheVersion) {
  // The lambda needs the channel it is itself passed to, so it captures the pointer by reference,
  // and the pointer is filled in before start sends INIT. Ending the stream and returning no
  // packets means the version can no longer come.
  ScriptedChannel* raw = nullptr;
  auto channel = std::make_unique<ScriptedChannel>([&](const Packet&) {
    raw->end();
    return std::vector<Bytes>{};
  });
  raw = channel.get();
  auto session = SftpSession::start(std::move(channel));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "recv none message");
}

TEST(SftpSessionRequests, LateAndUnknownRepliesAreDropped) {
  FakeSftpServer server;
  std::uint32_t held_id = 0;
  bool hold = true;
  // Two phases share this override. While hold is set, REMOVE gets an empty list, which counts as
  // an answer and so sends nothing, and its id is kept for later. Afterwards each REMOVE gets two
  // replies.
  server.override_reply = [&](const Packet& p) -> std::optional<std::vector<Bytes>> {
    if (p.type != type_of(MessageType::Remove)) return std::nullopt;
    if (hold) {
      held_id = request_id(p);
      return std::vector<Bytes>{};
    }
    // A reply to nobody first, then the real one.
    return std::vector<Bytes>{status_reply(9999, 4, "stray"), status_reply(request_id(p), 0)};
  };
  auto started = start(server, 150ms);
  ASSERT_TRUE(started.session);
  auto& s = **started.session;

  auto first = s.remove("/a");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "Timeout");

  // The answer to the timed-out request arrives late; nobody takes it.
  started.channel->push(status_reply(held_id, 4, "late"));
  hold = false;
  // Both the late reply and the stray one carry status 4. Success here means neither was taken for
  // the answer to this request, whose own reply comes last with status 0.
  EXPECT_TRUE(s.remove("/b"));
}

TEST(SftpSessionRequests, StreamEndingMidRequest) {
  FakeSftpServer server;
  ScriptedChannel* channel = nullptr;
  // The pointer is still null while the session starts; only STAT reaches it, and STAT is first
  // sent after the assignment below.
  server.override_reply = [&](const Packet& p) -> std::optional<std::vector<Bytes>> {
    if (p.type != type_of(MessageType::Stat)) return std::nullopt;
    channel->end();
    return std::vector<Bytes>{};
  };
  auto started = start(server);
  ASSERT_TRUE(started.session);
  channel = started.channel;
  auto attrs = (*started.session)->stat("/x");
  ASSERT_FALSE(attrs);
  EXPECT_EQ(attrs.error().message, "recv none message");
  auto after = (*started.session)->remove("/x");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "session closed");
}

TEST(SftpSessionRequests, HostileRepliesEndWithBadMessage) {
  struct Case {
    const char* name;
    std::function<Bytes(std::uint32_t id)> reply;
    std::string error;
    // True when the error is fatal to the stream, so that later requests find the session closed.
    // A reply that is framed correctly but has bad contents ends only its own request.
    bool session_ends;
  };
  // The first reply is just a length field and one type byte: 0x000493e0 is 300000, above 262144.
  // Since the rest of the packet is not sent, the error has to come from the length alone, before
  // any wait for the body.
  const std::vector<Case> cases = {
      {"longer than 256 KiB",
       [](std::uint32_t) { return Bytes{0x00, 0x04, 0x93, 0xe0, 0x67}; },
       "Bad message: packet of 300000 bytes exceeds the limit of 262144 bytes", true},
      {"more data than asked",
       [](std::uint32_t id) { return data_reply(id, Bytes(101, 'x')); },
       "Bad message: 101 bytes of data for a read of 100", false},
      {"data cut short",
       [](std::uint32_t id) {
         Bytes body;
         SftpCodec::put_u32(body, id);
         // The string claims 50 bytes and carries one, while the outer frame is built around what
         // is really there, so the packet arrives whole and only its inner length is wrong.
         SftpCodec::put_u32(body, 50);
         body.push_back('x');
         return frame(type_of(MessageType::Data), body);
       },
       "Bad message: only 1 bytes remaining, but 50 requested", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSftpServer server;
    server.override_reply = [&](const Packet& p) -> std::optional<std::vector<Bytes>> {
      if (p.type != type_of(MessageType::Read)) return std::nullopt;
      return std::vector<Bytes>{c.reply(request_id(p))};
    };
    auto started = start(server);
    ASSERT_TRUE(started.session);
    auto file = (*started.session)->open("/f", open_flag::kRead);
    ASSERT_TRUE(file);
    Bytes out(100);
    auto n = file->read(0, out);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, c.error);
    auto next = (*started.session)->stat("/f");
    // STAT gets a plain STATUS from the default answers, so success cannot be the test for a live
    // session; only the closed-session text tells the two apart.
    EXPECT_EQ(!next.has_value() && next.error().message == "session closed", c.session_ends);
  }
}

TEST(SftpSessionLimits, HandleLimitCountsOpenHandles) {
  FakeSftpServer server;
  server.version = version_reply(3, {{"limits@openssh.com", "1"}});
  server.limits = std::vector<std::uint64_t>{262144, 0, 0, 1};
  server.directories["/d"] = {};
  auto started = start(server);
  ASSERT_TRUE(started.session);
  auto& s = **started.session;

  auto first = s.open("/a", open_flag::kRead);
  ASSERT_TRUE(first);
  EXPECT_EQ(s.open_handles(), 1u);
  auto second = s.open("/b", open_flag::kRead);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Limit exceeded: handle limit reached");
  auto dir = s.read_dir("/d");
  ASSERT_FALSE(dir);
  // Files and listings draw on the same count: the open file takes the one slot, so read_dir fails
  // as well. The two texts differ in the case of one letter.
  EXPECT_EQ(dir.error().message, "Limit exceeded: Handle limit reached");
  EXPECT_EQ(server.seen(MessageType::Open).size(), 1u);  // refused before anything was sent

  ASSERT_TRUE(first->close());
  EXPECT_EQ(s.open_handles(), 0u);
  auto third = s.open("/c", open_flag::kRead);
  ASSERT_TRUE(third);
  // Dropping a file closes it in the background; the slot comes back with the server's answer.
  { SftpFile dropped = std::move(*third); }
  EXPECT_EQ(s.open_handles(), 0u);
  EXPECT_TRUE(s.read_dir("/d"));
}

TEST(SftpSessionLimits, AListingThatNeverEndsFailsPastItsBounds) {
  struct Case {
    const char* name;
    std::vector<ListedName> batch;  // answered to every READDIR, never an end of file
    SessionOptions options;
  };
  const auto bounded = [](std::size_t entries, std::uint64_t bytes) {
    SessionOptions options;
    options.max_listing_entries = entries;
    options.max_listing_bytes = bytes;
    return options;
  };
  // Each case grows in a different way. Replies with no entries must still count for something, or
  // the loop would go on for ever. Two entries a reply pass 50 with the 26th reply, and names of
  // 1000 bytes add up to 20000 with the 20th.
  const std::vector<Case> cases = {
      {"empty answers", {}, bounded(50, kMaxListingBytes)},
      {"entries", {{"a", 0100644}, {"b", 0100644}}, bounded(50, kMaxListingBytes)},
      {"long names", {{std::string(1000, 'n'), 0100644}}, bounded(kMaxListingEntries, 20000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSftpServer server;
    server.directories["/endless"] = {};
    server.override_reply = [&](const Packet& p) -> std::optional<std::vector<Bytes>> {
      if (p.type != type_of(MessageType::Readdir)) return std::nullopt;
      core::ssh::sftp::PacketReader r(p.body);
      return std::vector<Bytes>{name_reply(*r.u32(), c.batch)};
    };
    auto channel = std::make_unique<ScriptedChannel>(std::ref(server));
    auto session = SftpSession::start(std::move(channel), c.options);
    ASSERT_TRUE(session) << session.error().message;
    auto listed = (*session)->read_dir("/endless");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, listing_too_long_text("/endless", c.options));
    EXPECT_LT(server.seen(MessageType::Readdir).size(), 60u);
    // The session goes on, and the handle was given back.
    EXPECT_TRUE((*session)->remove("/f"));
    EXPECT_EQ(server.seen(MessageType::Close).size(), 1u);
  }
  EXPECT_EQ(listing_too_long_text("/x"), "the listing of /x is too long: more than 1000000 entries or 268435456 bytes");
}

TEST(SftpSessionLimits, LengthLimitsRefuseUnsent) {
  FakeSftpServer server;
  server.version = version_reply(3, {{"limits@openssh.com", "1"}});
  // Read and write limits differ, so mixing them up would show: 1001 bytes would pass under the
  // write limit of 2000.
  server.limits = std::vector<std::uint64_t>{262144, 1000, 2000, 0};
  auto started = start(server);
  ASSERT_TRUE(started.session);
  auto file = (*started.session)->open("/f", open_flag::kRead | open_flag::kWrite);
  ASSERT_TRUE(file);
  Bytes big(2001);
  // One byte over each limit is refused, and the write of exactly 2000 at the end goes through, so
  // the write limit itself is still allowed.
  auto r = file->read(0, std::span(big).first(1001));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Limit exceeded: read limit reached");
  auto w = file->write(0, big);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "Limit exceeded: write limit reached");
  EXPECT_TRUE(server.seen(MessageType::Read).empty());
  EXPECT_TRUE(server.seen(MessageType::Write).empty());
  EXPECT_TRUE(file->write(0, std::span(big).first(2000)));
}

TEST(SftpFileReader, AsksAgainAfterShortReplies) {
  FakeSftpServer server;
  server.file_content.resize(700000);
  // The values repeat every 256 bytes, which does not divide the 1000-byte replies, so
  // neighbouring replies differ and a swap would show.
  for (std::size_t i = 0; i < server.file_content.size(); ++i) server.file_content[i] = static_cast<std::uint8_t>(i * 7);
  server.max_data = 1000;  // every reply shorter than asked
  auto started = start(server);
  ASSERT_TRUE(started.session);
  auto file = (*started.session)->open("/f", open_flag::kRead);
  ASSERT_TRUE(file);
  SftpFileReader reader(*file);
  Bytes got;
  Bytes buffer(4096);
  for (;;) {
    auto n = reader.read(buffer);
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(got, server.file_content);
}

// The download writes each reply's bytes straight from the reply body, whose buffer is handed back
// for later replies; every byte must still land once, in order, whatever the reply lengths, and a
// file longer than its FSTAT size is read to its end. The length reserved from FSTAT never stays
// past the end of a file that turned out shorter.
TEST(DownloadTransferFile, WritesEveryReplyInOrder) {
  struct Case {
    const char* name;
    std::size_t max_data;
    std::size_t announced;  // the size FSTAT gives
  };
  // The file served is 700000 bytes in each case, so an announced 300000 is too small and 5000000
  // too large. The first two cases announce the true size and differ in reply length.
  const Case cases[] = {
      {"short replies", 1000, 700000},
      {"full replies", 1 << 20, 700000},
      {"grew after FSTAT", 1 << 20, 300000},
      {"shrank after FSTAT", 1 << 20, 5000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSftpServer server;
    server.file_content.resize(700000);
    // Adding i / 251 shifts the pattern every 251 bytes, so it does not simply repeat every 256
    // and a block written at the wrong offset shows.
    for (std::size_t i = 0; i < server.file_content.size(); ++i)
      server.file_content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    server.max_data = c.max_data;
    server.override_reply = [&](const Packet& p) -> std::optional<std::vector<Bytes>> {
      if (p.type != type_of(MessageType::Fstat)) return std::nullopt;
      PacketReader r(p.body);
      Bytes body;
      SftpCodec::put_u32(body, *r.u32());
      SftpCodec::put_u32(body, 1);  // size only
      SftpCodec::put_u64(body, c.announced);
      return std::vector<Bytes>{frame(type_of(MessageType::Attrs), body)};
    };
    auto started = start(server);
    ASSERT_TRUE(started.session);
    const std::string local = ::testing::TempDir() + "download_in_order.bin";
    auto done = download_transfer_file(**started.session, "/f", local);
    ASSERT_TRUE(done) << done.error().message;
    std::ifstream in(local, std::ios::binary);
    const Bytes got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, server.file_content);
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    // st_blocks counts 512-byte units of space in use, which shows a reservation that st_size can
    // hide. The 65536 bytes allow for rounding by the file system; a kept reservation of 5000000
    // would be far over the resulting 765536.
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, server.file_content.size() + 65536);
    std::remove(local.c_str());
  }
}

// A download that fails part-way keeps what it wrote and none of the length it reserved.
TEST(DownloadTransferFile, GivesBackTheReservedLengthWhenAReadFails) {
  FakeSftpServer server;
  server.file_content.assign(3000000, 0x5a);
  // The file's true size is announced, so a reservation may cover all 3000000 bytes, and reads
  // from offset 400000 on fail. Reads before that fall back to the default and deliver data.
  server.override_reply = [&](const Packet& p) -> std::optional<std::vector<Bytes>> {
    PacketReader r(p.body);
    const std::uint32_t id = *r.u32();
    if (p.type == type_of(MessageType::Fstat)) {
      Bytes body;
      SftpCodec::put_u32(body, id);
      SftpCodec::put_u32(body, 1);  // size only
      SftpCodec::put_u64(body, server.file_content.size());
      return std::vector<Bytes>{frame(type_of(MessageType::Attrs), body)};
    }
    if (p.type != type_of(MessageType::Read)) return std::nullopt;
    (void)r.string();
    if (*r.u64() < 400000) return std::nullopt;
    return std::vector<Bytes>{status_reply(id, 4, "Failure")};
  };
  auto started = start(server);
  ASSERT_TRUE(started.session);
  const std::string local = ::testing::TempDir() + "download_failed.bin";
  auto done = download_transfer_file(**started.session, "/f", local);
  ASSERT_FALSE(done);
  struct stat st {};
  ASSERT_EQ(::stat(local.c_str(), &st), 0);
  // A reservation could survive either as file length or as blocks past it, so both are checked.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_size), server.file_content.size());
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, static_cast<std::uint64_t>(st.st_size) + 65536);
  std::remove(local.c_str());
}

// The space reserved ahead of a download is the server's claim, cut to leave the margin free.
TEST(DownloadTransferFile, ReservesNoMoreThanLeavesTheMarginFree) {
  constexpr std::uint64_t margin = kDownloadFreeMargin;
  struct Case {
    const char* name;
    std::uint64_t claimed, available, reserved;
  };
  // The expected value is the smaller of the claim and the free space less the margin, and 0 once
  // the free space is no more than the margin. With 10 margins free, a claim of 10 margins less
  // 4096 is cut to 9. The claim of ~0ull is the largest 64-bit value, so adding the margin to it
  // would wrap round; the result has to be reached without that sum.
  const Case cases[] = {
      {"plenty of room", 5'000'000, 10 * margin, 5'000'000},
      {"a claim near the free space", 10 * margin - 4096, 10 * margin, 9 * margin},
      {"a claim far above the free space", ~0ull, 3 * margin, 2 * margin},
      {"exactly the margin free", 100, margin, 0},
      {"less than the margin free", 100, margin / 2, 0},
      {"a claim of nothing", 0, 10 * margin, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reservable_length(c.claimed, c.available), c.reserved);
  }
}

// A tmpfs of its own under /tmp, gone with the object; `error` says why it could not be mounted.
struct SmallDisk {
  std::string dir;
  std::string error;
  // Both failures leave dir empty and error set; an empty dir is how the test knows to skip and
  // how the destructor knows there is nothing to undo.
  explicit SmallDisk(std::uint64_t size) {
    char made[] = "/tmp/norvik-small-disk-XXXXXX";
    if (::mkdtemp(made) == nullptr) {
      error = std::strerror(errno);
      return;
    }
    dir = made;
    const std::string options = "size=" + std::to_string(size);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      // errno is turned into text before rmdir, which could overwrite it.
      error = std::string("mount tmpfs: ") + std::strerror(errno);
      ::rmdir(dir.c_str());
      dir.clear();
    }
  }
  // The detaching unmount works even if a file on the disk is still open, and it must come before
  // rmdir, which cannot remove a mount point.
  ~SmallDisk() {
    if (dir.empty()) return;
    ::umount2(dir.c_str(), MNT_DETACH);
    ::rmdir(dir.c_str());
  }
  // Counts the blocks an unprivileged user may take, in units of f_frsize. A failed call gives 0,
  // which the test's check for more than 1 MiB then catches.
  std::uint64_t free_bytes() const {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0) return 0;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  }
};

// On a small file system of its own, a server's claim near or far above the free space never
// leaves less than the margin free while the bytes are on their way (looked at when the first READ
// arrives, after the reservation), yet a disk with room beyond the margin still gets a reservation;
// the download ends with exactly the bytes sent and nothing reserved past them.
TEST(DownloadTransferFile, AClaimedSizeNeverTakesTheMarginOfFreeSpace) {
  constexpr std::uint64_t room = 4u << 20;  // beyond the margin, on the larger disk
  struct Case {
    const char* name;
    std::uint64_t disk;
    // Works the claim out from the free space measured after mounting, since the exact figure is
    // known only then.
    std::uint64_t (*claim)(std::uint64_t free);
    bool reserves;
  };
  // The 8 MiB disk lies wholly under the margin, so nothing may be reserved there. On the larger
  // disks the claims of 1 TiB (1 << 40) and of the free space less 64 KiB both go beyond what the
  // margin allows and have to be cut down, not dropped.
  const Case cases[] = {
      {"less than the margin free, a claim just under the free space", 8u << 20,
       [](std::uint64_t free) { return free - 65536; }, false},
      {"room beyond the margin, a claim far above the free space", kDownloadFreeMargin + room,
       [](std::uint64_t) -> std::uint64_t { return std::uint64_t{1} << 40; }, true},
      {"room beyond the margin, a claim just under the free space", kDownloadFreeMargin + room,
       [](std::uint64_t free) { return free - 65536; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDisk disk(c.disk);
    // Mounting needs privileges that a test run may lack; the skip leaves the whole test, not only
    // this case.
    if (disk.dir.empty()) GTEST_SKIP() << "no tmpfs of its own: " << disk.error;
    const std::string local = disk.dir + "/claimed.bin";
    const std::uint64_t free_before = disk.free_bytes();
    ASSERT_GT(free_before, 1u << 20);
    FakeSftpServer server;
    server.file_content.resize(700000);
    for (std::size_t i = 0; i < server.file_content.size(); ++i) server.file_content[i] = static_cast<std::uint8_t>(i * 3 + i / 97);
    std::optional<std::uint64_t> free_at_first_read;
    std::uint64_t reserved_at_first_read = 0;
    server.override_reply = [&](const Packet& p) -> std::optional<std::vector<Bytes>> {
      PacketReader r(p.body);
      const std::uint32_t id = *r.u32();
      if (p.type == type_of(MessageType::Fstat)) {
        Bytes body;
        SftpCodec::put_u32(body, id);
        SftpCodec::put_u32(body, 1);  // size only
        SftpCodec::put_u64(body, c.claim(free_before));
        return std::vector<Bytes>{frame(type_of(MessageType::Attrs), body)};
      }
      // An empty optional marks the first READ. Later ones must not overwrite the figures, since
      // by then downloaded data also takes space.
      if (p.type == type_of(MessageType::Read) && !free_at_first_read) {
        free_at_first_read = disk.free_bytes();
        struct stat st {};
        if (::stat(local.c_str(), &st) == 0) reserved_at_first_read = static_cast<std::uint64_t>(st.st_blocks) * 512;
      }
      return std::nullopt;
    };
    auto started = start(server);
    ASSERT_TRUE(started.session);
    auto done = download_transfer_file(**started.session, "/f", local);
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_TRUE(free_at_first_read);
    // On the small disk free_before is the lower figure, so the download may not have taken
    // anything yet; on the others the margin is the floor.
    EXPECT_GE(*free_at_first_read, std::min(kDownloadFreeMargin, free_before));
    if (c.reserves) {
      // Half the room is 2 MiB, more than the 700000-byte file itself, so data alone could not
      // reach it; the other half is slack.
      EXPECT_GT(reserved_at_first_read, room / 2);
    } else {
      EXPECT_EQ(reserved_at_first_read, 0u);
    }
    std::ifstream in(local, std::ios::binary);
    const Bytes got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, server.file_content);
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), server.file_content.size());
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, server.file_content.size() + 65536);
  }
}

// The upload slices each chunk into WRITE requests no longer than kUploadRequestLength, nor than a
// lower limit of the server's; the slices follow each other without gap or overlap and carry the
// file's bytes, the last one short.
TEST(TransferFile, WritesInRequestsOfTheUploadLength) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> server_write_limit;
    std::uint64_t longest;
  };
  const Case cases[] = {
      {"server allows more", 261120, kUploadRequestLength},
      {"no limits offered", std::nullopt, kUploadRequestLength},
      {"server allows less", 20000, 20000},
  };
  const std::string local = ::testing::TempDir() + "upload_slices.bin";
  Bytes content((1 << 20) + 123);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before an
  // upload opens the file.
  std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                               static_cast<std::streamsize>(content.size()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSftpServer server;
    if (c.server_write_limit) {
      server.version = version_reply(3, {{"limits@openssh.com", "1"}});
      server.limits = std::vector<std::uint64_t>{262144, 261120, *c.server_write_limit, 0};
    }
    Bytes written;
    std::uint64_t longest = 0;
    bool in_order = true;
    server.override_reply = [&](const Packet& p) -> std::optional<std::vector<Bytes>> {
      if (p.type != type_of(MessageType::Write)) return std::nullopt;
      PacketReader r(p.body);
      (void)r.u32();
      (void)r.string();
      const std::uint64_t offset = *r.u64();
      const auto data = *r.bytes();
      // The offset must equal the bytes received so far: a larger one is a gap, a smaller one an
      // overlap. in_order stays false after the first miss.
      in_order = in_order && offset == written.size();
      longest = std::max<std::uint64_t>(longest, data.size());
      written.insert(written.end(), data.begin(), data.end());
      return std::nullopt;
    };
    auto started = start(server);
    ASSERT_TRUE(started.session);
    ASSERT_TRUE(transfer_file(**started.session, "/up", local));
    EXPECT_TRUE(in_order);
    EXPECT_EQ(longest, c.longest);
    EXPECT_TRUE(written == content) << written.size() << " bytes written of " << content.size();
  }
  std::remove(local.c_str());
}

TEST(RemoveRemotePath, StopsAtTheFirstFailingEntry) {
  FakeSftpServer server;
  // Octal 040755 marks a directory and 0100644 a regular file. The two dot entries must be
  // skipped, since following them would list the same directory again or climb to its parent.
  server.directories["/t"] = {{".", 040755}, {"..", 040755}, {"a", 0100644}, {"b", 0100644}, {"c", 0100644}};
  server.override_reply = [](const Packet& p) -> std::optional<std::vector<Bytes>> {
    PacketReader r(p.body);
    const auto id = *r.u32();
    if (p.type == type_of(MessageType::Remove) && *r.string() == "/t/b") {
      return std::vector<Bytes>{status_reply(id, 3, "denied")};
    }
    return std::nullopt;
  };
  auto started = start(server);
  ASSERT_TRUE(started.session);
  auto removed = remove_remote_path(**started.session, "/t", true);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "Permission denied: denied");
  // /t/c was not tried and /t itself was not removed, yet the listing's handle was closed.
  EXPECT_EQ(server.seen(MessageType::Remove), (std::vector<std::string>{"/t/a", "/t/b"}));
  EXPECT_TRUE(server.seen(MessageType::Rmdir).empty());
  EXPECT_EQ((*started.session)->open_handles(), 0u);
}

TEST(RemoveRemotePath, RefusesNamesThatLeaveTheDirectory) {
  // The third name holds a zero byte; the length 3 is given because construction from the literal
  // alone would stop at it.
  for (std::string bad : {std::string(""), std::string("x/../../etc"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    FakeSftpServer server;
    // The good name comes first, yet no REMOVE may be sent: the names have to be checked as a
    // whole before the first deletion.
    server.directories["/t"] = {{"ok", 0100644}, {bad, 040755}};
    auto started = start(server);
    ASSERT_TRUE(started.session);
    auto removed = remove_remote_path(**started.session, "/t", true);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "invalid name in directory listing: " + bad);
    EXPECT_TRUE(server.seen(MessageType::Remove).empty());
    EXPECT_TRUE(server.seen(MessageType::Rmdir).empty());
  }
}

}  // namespace
