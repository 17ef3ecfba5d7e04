#include "core/ssh/sftp/transfer.hpp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "core/transfer/transfer_tuning.hpp"
#include "utils/log.hpp"

namespace core::ssh::sftp {

namespace {

constexpr std::string_view kLogTarget = "Norvik::core::ssh";
using Clock = std::chrono::steady_clock;
using core::transfer::ChunkProgress;

std::string os_error(int error) { return std::system_category().message(error); }

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;  // the sequence runs past the end
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Chunk {
  std::uint64_t length = 0;
  Clock::time_point first_send;
  std::vector<PendingReply> replies;
};

// The last sample: exactly 100 at the end of the file; after a stop the true share, so a
// cancelled copy never looks complete.
ChunkProgress closing_sample(Clock::time_point start, std::uint64_t done, std::uint64_t total, bool stopped) {
  const double elapsed = seconds(Clock::now() - start);
  ChunkProgress record;
  record.percent = 100.0;
  if (stopped && total > 0) record.percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  record.speed = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
  record.transferred = done;
  record.total = total;
  return record;
}

class LocalFile {
 public:
  explicit LocalFile(int fd) : fd_(fd) {}
  int release() { return std::exchange(fd_, -1); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// What the file system of `fd` still gives an ordinary user, in bytes; nothing when it cannot say.
std::optional<std::uint64_t> available_bytes(int fd) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) return std::nullopt;
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (unit != 0 && fs.f_bavail > std::numeric_limits<std::uint64_t>::max() / unit)
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(fs.f_bavail) * unit;
}

// Reserves space for a file that is still empty, leaving its size alone: the claimed length, but no
// more than leaves the margin free, since the claim is the server's word and the bytes may never
// come. Without it the file system reserves space page by page as each write extends the file, and a
// loopback download of a large file ran about an eighth slower. A file system that cannot
// preallocate, cannot say what is free, or has no room, gets the plain writes as before: the same
// bytes land, and a full disk still shows on a write.
bool reserve_length(int fd, std::uint64_t claimed) {
  const auto available = available_bytes(fd);
  if (!available) return false;
  const std::uint64_t length = reservable_length(claimed, *available);
  if (length == 0 || length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return true;
  // A failure part-way may have reserved some of it; the file is empty, so nothing else is lost.
  (void)::ftruncate(fd, 0);
  return false;
}

}  // namespace

std::uint64_t reservable_length(std::uint64_t claimed, std::uint64_t available) {
  if (available <= kDownloadFreeMargin) return 0;
  return std::min(claimed, available - kDownloadFreeMargin);
}

std::optional<std::string> local_file_name(std::string_view path) {
  std::string_view last;
  bool found = false;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    // Empty parts and "." do not name anything of their own.
    if (!part.empty() && part != ".") {
      last = part;
      found = true;
    }
    pos = slash + 1;
  }
  if (!found || last == ".." || !valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

utils::Result<void> transfer_file(SftpSession& session, std::string_view remote_dir, std::string_view local_path,
                                  std::optional<ProgressSender> progress, StopPredicate should_stop) {
  auto name = local_file_name(local_path);
  if (!name) return utils::fail("Invalid file name");
  const std::string remote_path = std::string(remote_dir) + "/" + *name;

  LocalFile local(::open(std::string(local_path).c_str(), O_RDONLY | O_CLOEXEC));
  if (local.fd() < 0) return utils::fail(os_error(errno));
  struct stat st {};
  if (::fstat(local.fd(), &st) != 0) return utils::fail(os_error(errno));
  const auto total = static_cast<std::uint64_t>(st.st_size);

  auto remote = session.open(remote_path, open_flag::kWrite | open_flag::kCreate | open_flag::kTruncate);
  if (!remote) return std::unexpected(remote.error());

  auto tuning = core::transfer::default_transfer_tuning();
  std::uint64_t written = 0;
  std::uint64_t sent = 0;
  const auto start = Clock::now();
  auto last_report = start;
  std::uint64_t last_count = 0;
  const std::uint64_t request_length = std::min(session.write_request_length(), kUploadRequestLength);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(request_length));

  std::deque<Chunk> in_flight;
  bool stopped = false;
  bool at_end = false;

  // Waits for the oldest chunk's statuses, then times it, counts it and reports it.
  auto complete_oldest = [&]() -> utils::Result<void> {
    Chunk chunk = std::move(in_flight.front());
    in_flight.pop_front();
    for (auto& reply : chunk.replies) {
      if (auto ok = reply.wait_ok(); !ok) return ok;
    }
    core::transfer::adapt_transfer_chunk_size(tuning, seconds(Clock::now() - chunk.first_send), chunk.length);
    written += chunk.length;
    if (progress) {
      const auto now = Clock::now();
      const double dt = seconds(now - last_report);
      ChunkProgress record;
      record.speed = dt > 0 ? static_cast<double>(written - last_count) / dt : 0.0;
      // A file that grew after its length was read has no meaningful share; call it done.
      record.percent = total > 0 ? static_cast<double>(written) / static_cast<double>(total) * 100.0 : 100.0;
      record.transferred = written;
      record.total = total;
      if (auto ok = progress->send(record); !ok) return ok;
      last_report = now;
      last_count = written;
    }
    return {};
  };

  for (;;) {
    while (!stopped && !at_end && in_flight.size() < kUploadChunksInFlight) {
      if (should_stop && should_stop()) {
        stopped = true;
        break;
      }
      // A chunk is read one request at a time into the one request-sized buffer: the chunk only
      // sets how much is in flight and how often progress is told, and a buffer of the whole chunk
      // (up to 1 MiB) was the largest piece of an upload's resident memory.
      Chunk chunk;
      while (chunk.length < tuning.chunk) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(request_length, tuning.chunk - chunk.length));
        ssize_t n;
        do {
          n = ::read(local.fd(), buffer.data(), want);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return utils::fail(os_error(errno));
        if (n == 0) {
          at_end = true;
          break;
        }
        if (chunk.replies.empty()) chunk.first_send = Clock::now();
        auto reply = remote->start_write(sent, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        if (!reply) return std::unexpected(reply.error());
        chunk.replies.push_back(std::move(*reply));
        sent += static_cast<std::uint64_t>(n);
        chunk.length += static_cast<std::uint64_t>(n);
      }
      if (chunk.length > 0) in_flight.push_back(std::move(chunk));
    }
    if (in_flight.empty()) break;
    if (auto ok = complete_oldest(); !ok) return ok;
  }

  if (progress) {
    if (auto ok = progress->send(closing_sample(start, written, total, stopped)); !ok) return ok;
  }
  remote->close_in_background();
  return {};
}

utils::Result<void> download_transfer_file(SftpSession& session, std::string_view remote_path,
                                           std::string_view local_path, std::optional<ProgressSender> progress,
                                           StopPredicate should_stop) {
  auto remote = session.open(remote_path, open_flag::kRead);
  if (!remote) return std::unexpected(remote.error());
  auto attrs = remote->fstat();
  if (!attrs) return std::unexpected(attrs.error());
  if (!attrs->size) return utils::fail("获取size异常");
  const std::uint64_t total = *attrs->size;

  // The caller reserved the file; it is opened again without following a link planted since.
  LocalFile local(::open(std::string(local_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (local.fd() < 0) return utils::fail(os_error(errno));
  // However the download ends, no reserved space is left past what was written (a failed read, a
  // stop, a file that shrank since FSTAT): the writes are sequential, so that is the file offset.
  struct TrimReserved {
    int fd;
    bool armed;
    void now() {
      if (!armed) return;
      armed = false;
      if (const off_t written = ::lseek(fd, 0, SEEK_CUR); written >= 0) (void)::ftruncate(fd, written);
    }
    ~TrimReserved() { now(); }
  } trim{local.fd(), reserve_length(local.fd(), total)};

  auto tuning = core::transfer::default_transfer_tuning();
  SftpFileReader reader(*remote);
  std::uint64_t done = 0;
  const auto start = Clock::now();
  auto last_report = start;
  std::uint64_t last_count = 0;
  bool stopped = false;

  for (;;) {
    if (should_stop && should_stop()) {
      stopped = true;
      break;
    }
    // Each reply's bytes go to the file as they come, with no copy in between; the chunk only sets
    // how often progress is told. The reader keeps its requests in flight across chunks; a chunk's
    // time is its remote reads, not the local writes.
    const auto chunk = static_cast<std::size_t>(tuning.chunk);
    Clock::duration reading{};
    std::size_t filled = 0;
    while (filled < chunk) {
      const auto t0 = Clock::now();
      auto block = reader.next_block(chunk - filled);
      reading += Clock::now() - t0;
      if (!block) return std::unexpected(block.error());
      if (block->empty()) break;
      for (std::size_t off = 0; off < block->size();) {
        const ssize_t n = ::write(local.fd(), block->data() + off, block->size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return utils::fail(os_error(errno));
        off += static_cast<std::size_t>(n);
      }
      filled += block->size();
    }
    if (filled == 0) break;
    core::transfer::adapt_transfer_chunk_size(tuning, seconds(reading), filled);
    done += filled;
    if (progress) {
      const auto now = Clock::now();
      const double dt = seconds(now - last_report);
      ChunkProgress record;
      record.speed = dt > 0 ? static_cast<double>(done - last_count) / dt : 0.0;
      record.percent = total > 0 ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 100.0;
      record.transferred = done;
      record.total = total;
      if (auto ok = progress->send(record); !ok) return ok;
      last_report = now;
      last_count = done;
    }
    if (filled < chunk) break;  // the reader saw the end of the file
  }

  trim.now();
  // A full disk may only show on close.
  const int fd = local.release();
  if (::close(fd) != 0) return utils::fail(os_error(errno));
  if (progress) {
    if (auto ok = progress->send(closing_sample(start, done, total, stopped)); !ok) return ok;
  }
  remote->close_in_background();
  return {};
}

utils::Result<void> remove_remote_path(SftpSession& session, std::string_view path, bool is_dir) {
  auto log_removal = [](std::string_view p, bool dir) {
    utils::log::info(kLogTarget, "remove_file [{}]  is_dir:[{}]", p, dir ? "true" : "false");
  };
  log_removal(path, is_dir);
  if (!is_dir) return session.remove(path);

  struct Level {
    std::string path;
    std::vector<DirEntry> entries;
    std::size_t next = 0;
  };
  // One level per directory on the way down; each keeps its own listing, read whole and closed
  // before anything below it is touched, so at most one directory handle is open at a time.
  auto list = [&](std::string dir) -> utils::Result<Level> {
    auto entries = session.read_dir(dir);
    if (!entries) return std::unexpected(entries.error());
    Level level{std::move(dir), {}, 0};
    for (auto& e : *entries) {
      if (e.name == "." || e.name == "..") continue;
      if (e.name.empty() || e.name.find('/') != std::string::npos || e.name.find('\0') != std::string::npos) {
        return utils::fail("invalid name in directory listing: " + e.name);
      }
      level.entries.push_back(std::move(e));
    }
    return level;
  };

  std::vector<Level> stack;
  {
    auto top = list(std::string(path));
    if (!top) return std::unexpected(top.error());
    stack.push_back(std::move(*top));
  }
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      if (auto r = session.rmdir(level.path); !r) return r;
      stack.pop_back();
      continue;
    }
    const DirEntry& entry = level.entries[level.next++];
    std::string child = level.path + "/" + entry.name;
    if (entry.attrs.is_directory()) {
      log_removal(child, true);
      auto below = list(std::move(child));
      if (!below) return std::unexpected(below.error());
      stack.push_back(std::move(*below));  // `level` is not used past this point
    } else if (auto r = session.remove(child); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace core::ssh::sftp
