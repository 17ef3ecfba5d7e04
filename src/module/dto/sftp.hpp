#pragma once
// The records of the SFTP panel: one listed entry and the three permission classes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"

namespace module {

// Each class lists the rights it has, from "read", "write", "exec", in that order. Read from an
// object with the three keys or an array of exactly three lists in the order other, group, owner.
struct FilePermissions {
  std::vector<std::string> other;
  std::vector<std::string> group;
  std::vector<std::string> owner;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("FilePermissions", field("other", &FilePermissions::other),
                               field("group", &FilePermissions::group), field("owner", &FilePermissions::owner));
  }
};

struct FileInfo {
  std::optional<std::string> path;
  std::optional<std::string> name;
  std::optional<std::uint64_t> size;
  std::string type;  // "dir", "file", "symlink" or "other"
  std::optional<std::string> modify_date;
  FilePermissions permissions;
  std::string permissions_str;
  bool collection = false;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("FileInfo", field("path", &FileInfo::path), field("name", &FileInfo::name),
                               field("size", &FileInfo::size), field("type", &FileInfo::type),
                               field("modifyDate", &FileInfo::modify_date),
                               field("permissions", &FileInfo::permissions),
                               field("permissionsStr", &FileInfo::permissions_str),
                               field("collection", &FileInfo::collection));
  }
};

// One entry copied in a panel, as its listing gave it. Only a `type` of exactly "dir" is a folder.
// Read from an object or from `[path, type]`.
struct ReceiveFileDto {
  std::string path;
  std::string type;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("ReceiveFileDto", field("path", &ReceiveFileDto::path),
                               field("type", &ReceiveFileDto::type));
  }
};

// One file uploaded from memory. `content_type` and `metadata` are accepted and not used. Read
// from an object or from an array in field order.
struct FileUploadData {
  std::string filename;
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> data;
  std::optional<std::map<std::string, std::string>> metadata;

  static constexpr auto json_record() {
    using utils::json::field;
    using T = FileUploadData;
    return utils::json::record("FileUploadData", field("filename", &T::filename),
                               field("content_type", &T::content_type), field("data", &T::data),
                               field("metadata", &T::metadata));
  }
};

}  // namespace module
