#include "core/archive/local_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/log.hpp"

namespace core::archive {

namespace {

constexpr std::string_view kLogTarget = "Norvik::core::ssh";
constexpr std::size_t kReadBuffer = 32768;

utils::Error os_error(int error) { return utils::Error(std::system_category().message(error)); }

double percent_of(std::uint64_t count, std::uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total) * 100.0;
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Directory names, sorted so archives come out the same for the same tree.
utils::Result<std::vector<std::string>> list_dir(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return std::unexpected(os_error(errno));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  if (errno != 0) return std::unexpected(os_error(errno));
  std::sort(names.begin(), names.end());
  return names;
}

// Links below the root are not followed, as packing does not follow them: a link counts with its
// own length.
utils::Result<std::uint64_t> dir_size(const std::string& path) {
  auto names = list_dir(path);
  if (!names) return std::unexpected(names.error());
  std::uint64_t total = 0;
  for (const auto& name : *names) {
    const std::string child = join(path, name);
    struct stat own {};
    if (::lstat(child.c_str(), &own) != 0) return std::unexpected(os_error(errno));
    if (S_ISDIR(own.st_mode)) {
      auto below = dir_size(child);
      if (!below) return below;
      total += *below;
    } else {
      total += static_cast<std::uint64_t>(own.st_size);
    }
  }
  return total;
}

// ---- packing ----

// Receives the tar stream from libarchive, counts it and compresses it into the archive file.
class GzipProgressWriter {
 public:
  GzipProgressWriter(int fd, ProgressHook hook, std::uint64_t total) : fd_(fd), hook_(std::move(hook)), total_(total) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    // windowBits 31: a gzip wrapper with zlib's default header (no name, no comment, time 0).
    ok_ = deflateInit2(&stream_, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipProgressWriter() {
    if (ok_) deflateEnd(&stream_);
  }

  bool ready() const { return ok_; }
  const std::optional<utils::Error>& error() const { return error_; }

  // libarchive's write callback.
  static la_ssize_t on_write(struct archive*, void* self, const void* data, size_t size) {
    auto* w = static_cast<GzipProgressWriter*>(self);
    if (!w->compress(static_cast<const Bytef*>(data), size, Z_NO_FLUSH)) return -1;
    w->written_ += size;
    if (w->hook_) w->hook_(w->written_, w->total_, percent_of(w->written_, w->total_));
    return static_cast<la_ssize_t>(size);
  }

  // Writes the gzip trailer.
  bool finish() { return compress(nullptr, 0, Z_FINISH); }

 private:
  bool compress(const Bytef* data, std::size_t size, int flush) {
    if (error_) return false;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    Bytef out[65536];
    for (;;) {
      stream_.next_out = out;
      stream_.avail_out = sizeof out;
      const int rc = deflate(&stream_, flush);
      if (rc == Z_STREAM_ERROR) {
        error_ = utils::Error("gzip compression failed");
        return false;
      }
      const std::size_t produced = sizeof out - stream_.avail_out;
      if (!write_all(out, produced)) return false;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : stream_.avail_out != 0) break;
    }
    return true;
  }

  bool write_all(const Bytef* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error_ = os_error(w < 0 ? errno : EIO);
        return false;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  int fd_;
  ProgressHook hook_;
  std::uint64_t total_;
  std::uint64_t written_ = 0;
  z_stream stream_{};
  bool ok_ = false;
  std::optional<utils::Error> error_;
};

struct ArchiveWriteDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct ArchiveReadDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using WriteArchive = std::unique_ptr<struct archive, ArchiveWriteDeleter>;
using ReadArchive = std::unique_ptr<struct archive, ArchiveReadDeleter>;
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

class TarPacker {
 public:
  TarPacker(struct archive* a, GzipProgressWriter& out) : a_(a), out_(out) {}

  // The folder the user chose is taken as it is, also when it is reached through a link.
  utils::Result<void> add_tree(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    if (auto r = add_entry(".", folder, st); !r) return r;
    if (!S_ISDIR(st.st_mode)) return {};
    return add_children(folder, "");
  }

 private:
  utils::Result<void> add_children(const std::string& dir, const std::string& rel) {
    auto names = list_dir(dir);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      const std::string path = join(dir, name);
      const std::string entry_name = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      // Links below the folder are stored as links: what they point to may lie anywhere on this
      // machine and is not part of the folder.
      if (::lstat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
      if (auto r = add_entry(entry_name, path, st); !r) return r;
      if (S_ISDIR(st.st_mode)) {
        if (auto r = add_children(path, entry_name); !r) return r;
      }
    }
    return {};
  }

  utils::Error archive_error() const {
    if (out_.error()) return *out_.error();
    const char* text = archive_error_string(a_);
    return utils::Error(text ? text : "tar writer failed");
  }

  utils::Result<void> add_entry(const std::string& name, const std::string& path, const struct stat& st) {
    // Sockets have no tar form.
    if (S_ISSOCK(st.st_mode)) return {};
    Entry entry(archive_entry_new());
    archive_entry_copy_stat(entry.get(), &st);
    archive_entry_set_pathname(entry.get(), name.c_str());
    if (S_ISLNK(st.st_mode)) {
      auto target = link_target(path);
      if (!target) return std::unexpected(target.error());
      archive_entry_set_symlink(entry.get(), target->c_str());
    }
    const bool regular = S_ISREG(st.st_mode);
    // Only regular files carry contents; a fifo is never opened, so packing cannot hang on one.
    if (!regular) archive_entry_set_size(entry.get(), 0);
    FdCloser file;
    if (regular) {
      file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file.fd < 0) return std::unexpected(os_error(errno));
    }
    if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN) return std::unexpected(archive_error());
    if (regular) {
      std::vector<char> buffer(64 * 1024);
      for (;;) {
        const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno));
        if (n == 0) break;
        if (archive_write_data(a_, buffer.data(), static_cast<size_t>(n)) < 0) return std::unexpected(archive_error());
      }
    }
    if (archive_write_finish_entry(a_) < ARCHIVE_WARN) return std::unexpected(archive_error());
    return {};
  }

  static utils::Result<std::string> link_target(const std::string& path) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path, ec);
    if (ec) return utils::fail(ec.message());
    return target.string();
  }

  struct archive* a_;
  GzipProgressWriter& out_;
};

// ---- unpacking ----

class ProgressReader {
 public:
  ProgressReader(int fd, ProgressHook hook, std::uint64_t length) : fd_(fd), hook_(std::move(hook)), length_(length) {}

  static la_ssize_t on_read(struct archive* a, void* self, const void** buffer) {
    auto* r = static_cast<ProgressReader*>(self);
    ssize_t n;
    do {
      n = ::read(r->fd_, r->buffer_.data(), r->buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      archive_set_error(a, errno, "%s", std::system_category().message(errno).c_str());
      return -1;
    }
    r->read_ += static_cast<std::uint64_t>(n);
    if (r->hook_) r->hook_(r->read_, r->length_, percent_of(r->read_, r->length_));
    *buffer = r->buffer_.data();
    return n;
  }

 private:
  int fd_;
  ProgressHook hook_;
  std::uint64_t length_;
  std::uint64_t read_ = 0;
  std::vector<char> buffer_ = std::vector<char>(kReadBuffer);
};

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") out.push_back(part);
    pos = slash + 1;
  }
  return out;
}

// The member path relative to the destination, without "." and empty components, or nothing when
// it must be skipped: a leading "/" is dropped, and a ".." component anywhere would step out of
// the destination. An empty result names the destination itself.
std::optional<std::string> confined_relative(const char* raw) {
  if (!raw) return std::nullopt;
  std::string out;
  for (const auto part : components(raw)) {
    if (part == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Whether a symbolic link at `relative` (inside the destination) with `target` stays inside the
// destination: the target is relative, and its ".." components all come first and climb no
// higher than the link's own folder is deep. A ".." after a name would climb out of whatever that
// name is, and the name may itself be a link, so such a target is refused as well.
bool link_stays_inside(const std::string& relative, const char* target) {
  if (!target || *target == '\0' || *target == '/') return false;
  const std::size_t depth = components(relative).size() - 1;  // the link's own folder
  std::size_t climbs = 0;
  bool named = false;
  for (const auto part : components(target)) {
    if (part != "..") {
      named = true;
    } else if (named || ++climbs > depth) {
      return false;
    }
  }
  return true;
}

bool inside(const std::string& root, const std::string& path) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// A hard link may only point at something that already lies inside the destination, reached
// without passing through a link.
bool hard_link_target_inside(const std::string& root, const std::string& target) {
  char resolved[PATH_MAX];
  const std::string parent = std::filesystem::path(target).parent_path().string();
  if (!::realpath(parent.c_str(), resolved)) return false;
  if (!inside(root, resolved)) return false;
  struct stat st {};
  // The target itself must not be a link either (a hard link to a link is still that link).
  return ::lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
}

utils::Error reader_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return utils::Error(text ? text : "tar reader failed");
}

// One member's header and contents, from the archive onto the disk.
utils::Result<void> write_member(struct archive* in, struct archive* disk, archive_entry* entry) {
  if (archive_write_header(disk, entry) < ARCHIVE_WARN) return std::unexpected(reader_error(disk));
  if (archive_entry_size(entry) > 0) {
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(in, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return std::unexpected(reader_error(in));
      if (archive_write_data_block(disk, block, size, offset) < ARCHIVE_WARN) return std::unexpected(reader_error(disk));
    }
  }
  if (archive_write_finish_entry(disk) < ARCHIVE_WARN) return std::unexpected(reader_error(disk));
  return {};
}

}  // namespace

utils::Result<std::uint64_t> local_dir_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  return dir_size(path);
}

utils::Result<void> tar_local_folder(const std::string& archive_path, const std::string& folder, ProgressHook progress) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    return utils::fail("源文件夹不存在: " + folder + "，请确保该目录已创建并包含所需脚本文件");
  }
  const std::uint64_t total = local_dir_size(folder).value_or(0);

  const auto parent = std::filesystem::path(archive_path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return utils::fail(ec.message());
  }
  FdCloser file;
  file.fd = ::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file.fd < 0) return std::unexpected(os_error(errno));

  GzipProgressWriter out(file.fd, std::move(progress), total);
  if (!out.ready()) return utils::fail("gzip compression failed");
  WriteArchive a(archive_write_new());
  archive_write_set_format_gnutar(a.get());
  archive_write_add_filter_none(a.get());
  // The stream ends right after the two closing blocks, with no padding to a record size.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open2(a.get(), &out, nullptr, &GzipProgressWriter::on_write, nullptr, nullptr) != ARCHIVE_OK) {
    const char* text = archive_error_string(a.get());
    return utils::fail(text ? text : "tar writer failed");
  }

  TarPacker packer(a.get(), out);
  if (auto added = packer.add_tree(folder); !added) return added;

  // A failed trailer leaves an archive the other side cannot read: report it.
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    if (out.error()) return std::unexpected(*out.error());
    const char* text = archive_error_string(a.get());
    return utils::fail(text ? text : "tar writer failed");
  }
  if (!out.finish()) return std::unexpected(*out.error());
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

utils::Result<void> extract_local_targz(const std::string& archive_path, const std::string& folder,
                                        ProgressHook progress) {
  utils::log::info(kLogTarget, "folder_path [{}]", folder);
  utils::log::info(kLogTarget, "tar_path [{}]", archive_path);

  FdCloser file;
  file.fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(os_error(errno));

  // The stream must start as gzip; libarchive alone would also take plain tar or refuse with a
  // text that does not say what is wrong.
  unsigned char magic[2] = {0, 0};
  if (::pread(file.fd, magic, sizeof magic, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    return utils::fail("invalid gzip header");
  }

  ProgressReader reader(file.fd, std::move(progress), static_cast<std::uint64_t>(st.st_size));
  ReadArchive in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  if (archive_read_open(in.get(), &reader, nullptr, &ProgressReader::on_read, nullptr) != ARCHIVE_OK) {
    const char* text = archive_error_string(in.get());
    return utils::fail(text ? text : "tar reader failed");
  }
  if (archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) return utils::fail("invalid gzip header");

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return utils::fail(ec.message());
  // Members are placed under the resolved destination, so the only links on their way are ones
  // inside it, which the secure flags refuse to pass through.
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved)) return std::unexpected(os_error(errno));
  const std::string root = resolved;

  WriteArchive disk(archive_write_disk_new());
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT);


  std::size_t skipped_links = 0;
  auto log_skipped = [&] {
    if (skipped_links > 0) {
      utils::log::warn(kLogTarget, "skipped {} symbolic link(s) pointing outside {} or onto it", skipped_links, root);
    }
  };
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      log_skipped();
      return std::unexpected(reader_error(in.get()));
    }

    auto relative = confined_relative(archive_entry_pathname(entry));
    const auto type = archive_entry_filetype(entry);
    // The destination itself is the folder made for this download: no member replaces it, turns
    // it into a link or changes its mode. A link there is counted with the other refused links.
    if (!relative || relative->empty()) {
      if (relative && type == AE_IFLNK) ++skipped_links;
      continue;
    }
    if (type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK) continue;
    if (type == AE_IFLNK && !link_stays_inside(*relative, archive_entry_symlink(entry))) {
      ++skipped_links;
      continue;
    }
    if (const char* link = archive_entry_hardlink(entry)) {
      auto link_relative = confined_relative(link);
      if (!link_relative) continue;
      const std::string target = root + "/" + *link_relative;
      if (!hard_link_target_inside(root, target)) continue;
      archive_entry_set_hardlink(entry, target.c_str());
    }
    const std::string destination = root + "/" + *relative;
    archive_entry_set_pathname(entry, destination.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    if (auto written = write_member(in.get(), disk.get(), entry); !written) {
      log_skipped();
      return written;
    }
  }
  log_skipped();
  if (archive_write_close(disk.get()) < ARCHIVE_WARN) return std::unexpected(reader_error(disk.get()));
  return {};
}

utils::Result<std::string> unique_local_path(std::string path) {
  struct stat own {};
  // A dangling link still occupies the name, so existence is asked without following links.
  if (::lstat(path.c_str(), &own) != 0) return path;

  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  const std::string name(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
  if (name.empty() || name == "." || name == ".." || name == "/") return path;
  std::optional<std::string> parent;
  if (slash != std::string_view::npos) parent = std::string(trimmed.substr(0, slash == 0 ? 1 : slash));

  std::string base = name;
  std::optional<std::string> extension;
  struct stat followed {};
  const bool is_dir = ::stat(path.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
  if (!is_dir) {
    const std::size_t dot = name.rfind('.');
    // A leading dot with no other dot starts a hidden name, not an extension.
    if (dot != std::string::npos && dot != 0) {
      base = name.substr(0, dot);
      extension = name.substr(dot + 1);
    }
  }

  constexpr int kAttempts = 20;
  for (int n = 1; n <= kAttempts; ++n) {
    std::string candidate_name = fmt::format("{}({})", base, n);
    if (extension) candidate_name += "." + *extension;
    std::string candidate = parent ? join(*parent, candidate_name) : candidate_name;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
  return utils::fail(fmt::format("Could not find an available path name after {} attempts for path: {}", kAttempts, path));
}

}  // namespace core::archive
