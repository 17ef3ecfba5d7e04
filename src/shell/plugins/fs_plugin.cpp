// The file-system built-ins over whole paths, each confined to the application's directories.
// They run on the runtime: a slow disk must not hold up the window. Each works on the entry the
// scope judged, through the directory it holds open (see FsScope::open).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <memory>

#include "shell/plugins/plugins.hpp"
#include "utils/json/writer.hpp"
#include "utils/runtime.hpp"

namespace shell::plugins {
namespace {

namespace fsys = std::filesystem;

using Handler = std::function<utils::Result<Json>(const BuiltinCall&, const FsScope&)>;

// Common first step of the handlers: fetch the path argument named `key`, then let the scope judge
// and open it. The result pairs an open directory with a single entry name, and the `*at` calls
// below take both, so they do not walk the whole path again. `make_parents` is passed on for
// recursive `mkdir`.
utils::Result<ScopedEntry> scoped(const BuiltinCall& call, const FsScope& scope, const char* key, const char* what,
                                  bool make_parents = false) {
  auto given = call.text(key);
  if (!given) return std::unexpected(given.error());
  return scope.open(*given, what, make_parents);
}

// Takes the error number as an argument, so a caller can save `errno` before a later call
// overwrites it.
utils::Error system_failure(const char* what, const fsys::path& path, int error) {
  return utils::Error(fmt::format("{} {}: {}", what, path.string(), std::generic_category().message(error)));
}

utils::Error root_refused(const ScopedEntry& entry) {
  return utils::Error(fmt::format("cannot remove {}: it is one of the application's directories", entry.path.string()));
}

// The entry itself, never what a link there points to.
bool stat_entry(const ScopedEntry& entry, struct ::stat& st) {
  // On failure `errno` is left as `fstatat` set it, and `stat` reports it from there.
  return ::fstatat(entry.dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The three flags exclude one another, and a link counts just as a link. A socket or device, or a
// mode of 0, gives false for all three.
Json entry_kinds(mode_t mode) {
  return Json{{"isFile", S_ISREG(mode)}, {"isDirectory", S_ISDIR(mode)}, {"isSymlink", S_ISLNK(mode)}};
}

// O_NOFOLLOW makes the open fail when the entry itself is a link, so reads and writes cannot be
// led to a file elsewhere. `mode` matters when O_CREAT is among the flags.
OwnedFd open_in(const ScopedEntry& entry, int flags, mode_t mode = 0) {
  return OwnedFd(::openat(entry.dir.get(), entry.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

utils::Result<std::string> read_all(int fd) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal may interrupt the read before any data arrives; that is no failure, so the read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return utils::fail(std::generic_category().message(errno));
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // `write` may take fewer bytes than offered. If it takes 4 of 10, the next round offers the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A refusal is told from other failures by the start of its message, so this test depends on the
// scope's wording. Other failures answer false.
utils::Result<Json> exists(const BuiltinCall& call, const FsScope& scope) {
  auto entry = scoped(call, scope, "path", "cannot look up");
  if (!entry) {
    // A missing directory on the way means a missing entry; only the scope's refusal is an error.
    if (entry.error().message.starts_with("path not allowed: ")) return std::unexpected(entry.error());
    return Json(false);
  }
  struct ::stat st {};
  // A link whose target is gone still exists here, because the entry itself is looked at.
  return Json(stat_entry(*entry, st));
}

utils::Result<Json> stat(const BuiltinCall& call, const FsScope& scope) {
  auto entry = scoped(call, scope, "path", "cannot stat");
  if (!entry) return std::unexpected(entry.error());
  struct ::stat st {};
  if (!stat_entry(*entry, st)) return std::unexpected(system_failure("cannot stat", entry->path, errno));
  Json out = entry_kinds(st.st_mode);
  out["size"] = static_cast<std::uint64_t>(st.st_size);
  // Milliseconds since the epoch: 12 s and 345678901 ns give 12000 + 345 = 12345.
  out["mtime"] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  // True when no write bit is set for owner, group or others: 0444 is readonly, 0644 is not. It
  // describes the mode bits, not what this process may do.
  out["readonly"] = (st.st_mode & 0222) == 0;
  return out;
}

utils::Result<Json> read_dir(const BuiltinCall& call, const FsScope& scope) {
  auto entry = scoped(call, scope, "path", "cannot read the directory");
  if (!entry) return std::unexpected(entry.error());
  OwnedFd fd = open_in(*entry, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(system_failure("cannot read the directory", entry->path, errno));
  // `closedir` closes the descriptor its stream was given, so the stream gets a duplicate. `fd`
  // stays open for the `fstatat` calls in the loop and is closed by its owner.
  DIR* dir = ::fdopendir(::dup(fd.get()));
  if (dir == nullptr) return std::unexpected(system_failure("cannot read the directory", entry->path, errno));
  Json entries = Json::array();
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    struct ::stat st {};
    // An entry may vanish between being listed and being looked at. It stays in the result with
    // all kinds false, and the listing goes on.
    if (::fstatat(fd.get(), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) st.st_mode = 0;
    Json listed = entry_kinds(st.st_mode);
    // A Linux file name may hold arbitrary bytes, but JSON text must be valid Unicode.
    listed["name"] = utils::json::to_valid_utf8(std::string(name));
    entries.push_back(std::move(listed));
  }
  ::closedir(dir);
  return entries;
}

// Failures name the path without the system's reason, unlike the handlers that use
// `system_failure`.
utils::Result<std::string> read_whole(const ScopedEntry& entry) {
  OwnedFd fd = open_in(entry, O_RDONLY);
  if (!fd) return utils::fail(fmt::format("cannot read {}", entry.path.string()));
  auto bytes = read_all(fd.get());
  if (!bytes) return utils::fail(fmt::format("cannot read {}", entry.path.string()));
  return bytes;
}

utils::Result<Json> read_file(const BuiltinCall& call, const FsScope& scope) {
  auto entry = scoped(call, scope, "path", "cannot read");
  if (!entry) return std::unexpected(entry.error());
  auto bytes = read_whole(*entry);
  if (!bytes) return std::unexpected(bytes.error());
  Json out = Json::array();
  // Going through `unsigned char` keeps each element within 0 to 255; a plain `char` could turn
  // byte 0xFF into -1.
  for (unsigned char c : *bytes) out.push_back(c);
  return out;
}

utils::Result<Json> read_text_file(const BuiltinCall& call, const FsScope& scope) {
  auto entry = scoped(call, scope, "path", "cannot read");
  if (!entry) return std::unexpected(entry.error());
  auto bytes = read_whole(*entry);
  if (!bytes) return std::unexpected(bytes.error());
  return Json(utils::json::to_valid_utf8(*bytes));
}

// Accepts a text, written as its own bytes, or an array of byte values. The data is checked in
// full before the file is opened, because O_TRUNC empties an existing file at once: an array with
// 256 in it is refused with the old content intact.
utils::Result<Json> write_file(const BuiltinCall& call, const FsScope& scope) {
  std::string bytes;
  auto data = call.arguments.find("data");
  if (data != call.arguments.end() && data->is_string()) {
    bytes = data->get<std::string>();
  } else if (data != call.arguments.end() && data->is_array()) {
    for (const auto& b : *data) {
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
        return utils::fail(fmt::format("invalid args `data` for command `{}`: expected bytes", call.key));
      }
      bytes += static_cast<char>(b.get<unsigned>());
    }
  } else {
    return utils::fail(fmt::format("invalid args `data` for command `{}`: expected bytes or a text", call.key));
  }
  auto entry = scoped(call, scope, "path", "cannot write");
  if (!entry) return std::unexpected(entry.error());
  // Mode 0600 applies to a newly created file; an existing one keeps its permissions.
  OwnedFd fd = open_in(*entry, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd || !write_all(fd.get(), bytes)) return utils::fail(fmt::format("cannot write {}", entry->path.string()));
  return Json();
}

// Tries to create first and looks at what is there only after a failure, which leaves no gap
// between a check and the creation. Parents are made by the scope's open when `recursive` is set.
utils::Result<Json> mkdir(const BuiltinCall& call, const FsScope& scope) {
  const bool recursive = call.optional_bool("recursive").value_or(false);
  auto entry = scoped(call, scope, "path", "cannot create the directory", recursive);
  if (!entry) return std::unexpected(entry.error());
  if (::mkdirat(entry->dir.get(), entry->name.c_str(), 0700) == 0) return Json();
  // Saved at once, since `stat_entry` below may change `errno`.
  const int error = errno;
  struct ::stat st {};
  // Like `mkdir -p`: an existing directory is success when asked to be recursive.
  if (error == EEXIST && recursive && stat_entry(*entry, st) && S_ISDIR(st.st_mode)) return Json();
  return std::unexpected(system_failure("cannot create the directory", entry->path, error));
}

// Removes `name` below `dir` and, for a directory, everything in it, never through a link.
int remove_tree(int dir, const char* name) {
  // Tried first as a non-directory, which also removes a link without touching its target. For a
  // holding x and b/y: unlinking a fails, x goes, b is entered, y goes, then b and finally a are
  // removed as empty directories.
  if (::unlinkat(dir, name, 0) == 0) return 0;
  // A directory answers EISDIR on Linux, while POSIX names EPERM; both lead on to the directory
  // path. An entry already gone counts as removed.
  if (errno != EISDIR && errno != EPERM) return errno == ENOENT ? 0 : errno;
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // From here the stream owns `fd` and `closedir` closes it; only when `fdopendir` fails must it
  // be closed by hand. Each level keeps its directory open while its children are removed, so
  // descriptor use grows with depth.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  int error = 0;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view child = item->d_name;
    if (child == "." || child == "..") continue;
    // The first error is kept, but the remaining siblings are still removed, so a failed call may
    // leave a partly emptied tree.
    if (int failed = remove_tree(::dirfd(listing), item->d_name); failed != 0 && error == 0) error = failed;
  }
  ::closedir(listing);
  // Some child could not be removed, so its error is more telling than the "not empty" that
  // removing this directory would give.
  if (error != 0) return error;
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// Roots are refused before either way of removing starts. Without `recursive`, a file, a link or
// an empty directory can go, while a directory with content is reported as an error. Removing a
// missing entry succeeds, so repeating the call does no harm.
utils::Result<Json> remove(const BuiltinCall& call, const FsScope& scope) {
  auto entry = scoped(call, scope, "path", "cannot remove");
  if (!entry) return std::unexpected(entry.error());
  if (entry->is_root) return std::unexpected(root_refused(*entry));
  if (call.optional_bool("recursive").value_or(false)) {
    if (int error = remove_tree(entry->dir.get(), entry->name.c_str()); error != 0)
      return std::unexpected(system_failure("cannot remove", entry->path, error));
    return Json();
  }
  if (::unlinkat(entry->dir.get(), entry->name.c_str(), 0) == 0) return Json();
  int error = errno;
  if (error == EISDIR || error == EPERM) {
    if (::unlinkat(entry->dir.get(), entry->name.c_str(), AT_REMOVEDIR) == 0) return Json();
    error = errno;
  }
  if (error == ENOENT) return Json();
  return std::unexpected(system_failure("cannot remove", entry->path, error));
}

// Both ends must pass the scope before anything moves. An existing file at the new path is
// replaced, as `renameat` does, and a move between file systems fails because there is no fallback
// to copying.
utils::Result<Json> rename(const BuiltinCall& call, const FsScope& scope) {
  auto from = scoped(call, scope, "oldPath", "cannot rename");
  if (!from) return std::unexpected(from.error());
  auto to = scoped(call, scope, "newPath", "cannot rename");
  if (!to) return std::unexpected(to.error());
  // Moving a root away, or another entry over it, removes the root.
  if (from->is_root) return std::unexpected(root_refused(*from));
  if (to->is_root) return std::unexpected(root_refused(*to));
  if (::renameat(from->dir.get(), from->name.c_str(), to->dir.get(), to->name.c_str()) != 0)
    return std::unexpected(system_failure("cannot rename", from->path, errno));
  return Json();
}

utils::Result<Json> copy_file(const BuiltinCall& call, const FsScope& scope) {
  auto from = scoped(call, scope, "fromPath", "cannot copy");
  if (!from) return std::unexpected(from.error());
  auto to = scoped(call, scope, "toPath", "cannot copy");
  if (!to) return std::unexpected(to.error());
  OwnedFd in = open_in(*from, O_RDONLY);
  if (!in) return std::unexpected(system_failure("cannot copy", from->path, errno));
  struct ::stat st {};
  // Checked on the open descriptor, so the file tested is the one read. `st` starts zeroed, so a
  // failed `fstat` is reported as EINVAL.
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(system_failure("cannot copy", from->path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  // The whole source is in memory before the destination is opened and emptied, so copying a file
  // onto itself keeps its content.
  auto bytes = read_all(in.get());
  if (!bytes) return utils::fail(fmt::format("cannot copy {}: {}", from->path.string(), bytes.error().message));
  // Only the permission bits carry over: a set-user-ID source of mode 04755 offers 0755, which the
  // umask may narrow further. An existing destination keeps its own mode.
  OwnedFd out = open_in(*to, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 0777);
  if (!out) return std::unexpected(system_failure("cannot copy", from->path, errno));
  if (!write_all(out.get(), *bytes)) return std::unexpected(system_failure("cannot copy", from->path, errno));
  return Json();
}

}  // namespace

Plugin fs(std::function<FsScope()> scope) {
  return {"fs", [scope](PluginHost& host) -> utils::Result<void> {
            const std::pair<const char*, Handler> commands[] = {
                {"exists", exists},       {"stat", stat},         {"read_dir", read_dir},
                {"read_file", read_file}, {"read_text_file", read_text_file}, {"write_file", write_file},
                {"mkdir", mkdir},         {"remove", remove},     {"rename", rename},
                {"copy_file", copy_file},
            };
            for (const auto& [name, handler] : commands) {
              // Copies `handler`, because the `commands` array is gone once setup returns, while
              // the built-in stays registered.
              host.builtins().add(std::string("plugin:fs|") + name, [scope, handler = handler](BuiltinCall& call) {
                // The task runs later, so the call is moved out of the caller's reference into a
                // shared box, which the copyable lambda can hold.
                auto box = std::make_shared<BuiltinCall>(std::move(call));
                utils::runtime::post([scope, handler, box] {
                  run_builtin(
                      [&](BuiltinCall& call) {
                        // `scope()` is asked anew for each call, inside the task, so a call is
                        // judged by the scope as it is when the work runs, not as it was at setup.
                        auto result = handler(call, scope());
                        if (!result) return call.responder.reject(result.error().message);
                        call.responder.resolve(std::move(*result));
                      },
                      *box);
                });
              });
            }
            return {};
          }};
}

}  // namespace shell::plugins
