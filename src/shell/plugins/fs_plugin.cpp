// The file-system built-ins over whole paths, each confined to the application's directories.
// They run on the runtime: a slow disk must not hold up the window.
#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

#include "shell/plugins/plugins.hpp"
#include "utils/json/writer.hpp"
#include "utils/runtime.hpp"

namespace shell::plugins {
namespace {

namespace fsys = std::filesystem;

using Handler = std::function<utils::Result<Json>(const BuiltinCall&, const FsScope&)>;

utils::Result<fsys::path> scoped(const BuiltinCall& call, const FsScope& scope, const char* key) {
  auto given = call.text(key);
  if (!given) return std::unexpected(given.error());
  return scope.resolve(*given);
}

std::string failure(const char* what, const fsys::path& path, const std::error_code& ec) {
  return fmt::format("{} {}: {}", what, path.string(), ec.message());
}

Json entry_kinds(const fsys::file_status& status, const fsys::file_status& link_status) {
  return Json{{"isFile", fsys::is_regular_file(status)},
              {"isDirectory", fsys::is_directory(status)},
              {"isSymlink", fsys::is_symlink(link_status)}};
}

utils::Result<Json> exists(const BuiltinCall& call, const FsScope& scope) {
  auto path = scoped(call, scope, "path");
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  return Json(fsys::exists(*path, ec));
}

utils::Result<Json> stat(const BuiltinCall& call, const FsScope& scope) {
  auto path = scoped(call, scope, "path");
  if (!path) return std::unexpected(path.error());
  struct ::stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    return utils::fail(failure("cannot stat", *path, std::error_code(errno, std::generic_category())));
  }
  std::error_code ec;
  Json out = entry_kinds(fsys::status(*path, ec), fsys::symlink_status(*path, ec));
  out["size"] = static_cast<std::uint64_t>(st.st_size);
  out["mtime"] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  out["readonly"] = (st.st_mode & 0222) == 0;
  return out;
}

utils::Result<Json> read_dir(const BuiltinCall& call, const FsScope& scope) {
  auto path = scoped(call, scope, "path");
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  Json entries = Json::array();
  for (fsys::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    Json entry = entry_kinds(it->status(ignored), it->symlink_status(ignored));
    entry["name"] = utils::json::to_valid_utf8(it->path().filename().string());
    entries.push_back(std::move(entry));
  }
  if (ec) return utils::fail(failure("cannot read the directory", *path, ec));
  return entries;
}

utils::Result<std::string> read_whole(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return utils::fail(fmt::format("cannot read {}", path.string()));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

utils::Result<Json> read_file(const BuiltinCall& call, const FsScope& scope) {
  auto path = scoped(call, scope, "path");
  if (!path) return std::unexpected(path.error());
  auto bytes = read_whole(*path);
  if (!bytes) return std::unexpected(bytes.error());
  Json out = Json::array();
  for (unsigned char c : *bytes) out.push_back(c);
  return out;
}

utils::Result<Json> read_text_file(const BuiltinCall& call, const FsScope& scope) {
  auto path = scoped(call, scope, "path");
  if (!path) return std::unexpected(path.error());
  auto bytes = read_whole(*path);
  if (!bytes) return std::unexpected(bytes.error());
  return Json(utils::json::to_valid_utf8(*bytes));
}

utils::Result<Json> write_file(const BuiltinCall& call, const FsScope& scope) {
  auto path = scoped(call, scope, "path");
  if (!path) return std::unexpected(path.error());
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
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return utils::fail(fmt::format("cannot write {}", path->string()));
  return Json();
}

utils::Result<Json> mkdir(const BuiltinCall& call, const FsScope& scope) {
  auto path = scoped(call, scope, "path");
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (call.optional_bool("recursive").value_or(false)) fsys::create_directories(*path, ec);
  else fsys::create_directory(*path, ec);
  if (ec) return utils::fail(failure("cannot create the directory", *path, ec));
  return Json();
}

utils::Result<Json> remove(const BuiltinCall& call, const FsScope& scope) {
  auto path = scoped(call, scope, "path");
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (call.optional_bool("recursive").value_or(false)) fsys::remove_all(*path, ec);
  else fsys::remove(*path, ec);
  if (ec) return utils::fail(failure("cannot remove", *path, ec));
  return Json();
}

utils::Result<Json> rename(const BuiltinCall& call, const FsScope& scope) {
  auto from = scoped(call, scope, "oldPath");
  if (!from) return std::unexpected(from.error());
  auto to = scoped(call, scope, "newPath");
  if (!to) return std::unexpected(to.error());
  std::error_code ec;
  fsys::rename(*from, *to, ec);
  if (ec) return utils::fail(failure("cannot rename", *from, ec));
  return Json();
}

utils::Result<Json> copy_file(const BuiltinCall& call, const FsScope& scope) {
  auto from = scoped(call, scope, "fromPath");
  if (!from) return std::unexpected(from.error());
  auto to = scoped(call, scope, "toPath");
  if (!to) return std::unexpected(to.error());
  std::error_code ec;
  fsys::copy_file(*from, *to, fsys::copy_options::overwrite_existing, ec);
  if (ec) return utils::fail(failure("cannot copy", *from, ec));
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
              host.builtins().add(std::string("plugin:fs|") + name, [scope, handler = handler](BuiltinCall& call) {
                auto box = std::make_shared<BuiltinCall>(std::move(call));
                utils::runtime::post([scope, handler, box] {
                  run_builtin(
                      [&](BuiltinCall& call) {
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
