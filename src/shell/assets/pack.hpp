#pragma once
// Build-time side of the asset table: compress every file of the built UI, find the perfect hash
// and write the sources that carry the table into the executable. Used by the asset_packer tool
// and by tests (which build tables in memory).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets/asset_table.hpp"
#include "utils/error.hpp"

namespace shell::assets {

struct PackedFile {
  std::string key;
  std::string content_type;
  std::vector<std::uint8_t> compressed;
  std::size_t original_size = 0;
};

struct Packed {
  std::vector<PackedFile> files;  // sorted by key
  std::uint32_t seed = 0;
  std::vector<std::int32_t> slots;
  std::vector<std::string> script_hashes;  // one per script, in key order
};

struct PerfectHash {
  std::uint32_t seed = 0;
  std::vector<std::int32_t> slots;
};

// Tries seeds for growing table sizes until slot_hash(seed, key) % size puts every key in a slot
// of its own. Nothing for duplicate keys.
std::optional<PerfectHash> find_perfect_hash(const std::vector<std::string>& keys);

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string script_hash(const std::vector<std::uint8_t>& bytes);

bool is_script(std::string_view key);

// Compresses each file; `files` are (key, bytes). Quality is Brotli's 0..11.
utils::Result<Packed> pack_files(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files, int quality);

// Every regular file below `dir`, keyed "/" + its relative path.
utils::Result<Packed> pack_directory(const std::filesystem::path& dir, int quality);

// A table over `packed` (which must outlive it), as the generated sources would give.
class TableView {
 public:
  explicit TableView(const Packed& packed);
  const AssetTable& table() const { return table_; }

 private:
  std::vector<AssetRecord> records_;
  std::vector<std::string_view> hashes_;
  AssetTable table_;
};

// Writes `blob` (every compressed file, concatenated) and `source` (the C++ table that includes
// the blob with .incbin, plus the window icon's bytes).
utils::Result<void> write_sources(const Packed& packed, const std::filesystem::path& blob,
                                  const std::filesystem::path& source, const std::filesystem::path& icon);

}  // namespace shell::assets
