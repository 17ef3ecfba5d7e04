#pragma once
// The web UI's files, compressed with Brotli and compiled into the executable. The table is a
// perfect hash from key ("/" + path relative to the built UI directory) to record, found at build
// time, so a lookup costs one hash and one key comparison.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace shell::assets {

struct AssetRecord {
  std::string_view key;
  std::string_view content_type;
  const std::uint8_t* data;  // Brotli stream
  std::size_t size;          // compressed bytes
  std::size_t original_size;
};

struct AssetTable {
  std::span<const AssetRecord> records;
  std::span<const std::int32_t> slots;  // record index per slot, -1 when empty
  std::uint32_t seed = 0;
  // "'sha256-<Base64>'" per script, in key order; identical scripts give identical entries.
  std::span<const std::string_view> script_hashes;

  const AssetRecord* find(std::string_view key) const;
};

// The seeded 32-bit FNV-1a the table is built with: the seed's four bytes (little end first),
// then the key's bytes.
std::uint32_t slot_hash(std::uint32_t seed, std::string_view key);

// The content type served for a key, by its extension.
std::string_view content_type_for(std::string_view key);

// The record that serves a request path (percent-encoded, without query or fragment):
//   "" → "index.html"; one leading "/" removed; the key, then key + ".html", then
//   key + "/index.html", else the entry page. A path with "..", NUL or bad percent-encoding goes
//   straight to the entry page. Null only when the table has no entry page.
struct Resolved {
  const AssetRecord* record = nullptr;
  bool fell_back = false;  // served by a fallback rather than the exact key
};
Resolved resolve(const AssetTable& table, std::string_view request_path);

// The path of a norvik:// URI: what lies between the authority and any query or fragment.
std::string_view uri_path(std::string_view uri);

// The record's bytes.
utils::Result<std::vector<std::uint8_t>> decompress(const AssetRecord& record);

// The table compiled into the executable and the window icon (a 256x256 RGBA PNG), both generated
// at build time and linked only into `norvik`.
const AssetTable& embedded_table();
std::span<const std::uint8_t> window_icon_png();

}  // namespace shell::assets
