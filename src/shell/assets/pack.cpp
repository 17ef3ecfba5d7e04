#include "shell/assets/pack.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace shell::assets {
namespace {

std::string cpp_literal(std::string_view text) {
  // Octal escapes for everything but plain printable ASCII: never ambiguous with what follows.
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string asm_path(const std::filesystem::path& path) {
  std::string out;
  for (char c : std::filesystem::absolute(path).string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

utils::Result<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return utils::fail("cannot read " + path.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BrotliEncoderMode mode_for(std::string_view content_type) {
  if (content_type.starts_with("text/") || content_type.starts_with("application/json") ||
      content_type == "image/svg+xml") {
    return BROTLI_MODE_TEXT;
  }
  if (content_type.starts_with("font/")) return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

}  // namespace

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

std::string script_hash(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  unsigned char encoded[64];
  int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

std::optional<PerfectHash> find_perfect_hash(const std::vector<std::string>& keys) {
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) return std::nullopt;
  const std::size_t count = std::max<std::size_t>(keys.size(), 1);
  for (std::size_t size = count; size <= count * 4096; size = size * 2 + 1) {
    for (std::uint32_t seed = 0; seed < 20000; ++seed) {
      std::vector<std::int32_t> slots(size, -1);
      bool clash = false;
      for (std::size_t i = 0; i < keys.size() && !clash; ++i) {
        auto& slot = slots[slot_hash(seed, keys[i]) % size];
        if (slot >= 0) clash = true;
        else slot = static_cast<std::int32_t>(i);
      }
      if (!clash) return PerfectHash{seed, std::move(slots)};
    }
  }
  return std::nullopt;
}

utils::Result<Packed> pack_files(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files, int quality) {
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Packed packed;
  packed.files.resize(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      const auto& [key, bytes] = files[i];
      PackedFile& out = packed.files[i];
      out.key = key;
      out.content_type = std::string(content_type_for(key));
      out.original_size = bytes.size();
      std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
      if (size == 0) size = bytes.size() + 1024;
      out.compressed.resize(size);
      if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode_for(out.content_type), bytes.size(),
                                 bytes.data(), &size, out.compressed.data())) {
        failed = true;
        return;
      }
      out.compressed.resize(size);
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (failed) return utils::fail("brotli could not compress an asset");

  std::vector<std::string> keys;
  for (const auto& [key, bytes] : files) {
    keys.push_back(key);
    if (is_script(key)) packed.script_hashes.push_back(script_hash(bytes));
  }
  auto hash = find_perfect_hash(keys);
  if (!hash) return utils::fail("no perfect hash found for the asset keys");
  packed.seed = hash->seed;
  packed.slots = std::move(hash->slots);
  return packed;
}

utils::Result<Packed> pack_directory(const std::filesystem::path& dir, int quality) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return utils::fail(dir.string() + " is not a directory");
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto bytes = read_bytes(it->path());
    if (!bytes) return std::unexpected(bytes.error());
    files.emplace_back("/" + it->path().lexically_relative(dir).generic_string(), std::move(*bytes));
  }
  if (ec) return utils::fail("cannot list " + dir.string() + ": " + ec.message());
  return pack_files(std::move(files), quality);
}

TableView::TableView(const Packed& packed) {
  for (const auto& file : packed.files) {
    records_.push_back({file.key, file.content_type, file.compressed.data(), file.compressed.size(), file.original_size});
  }
  for (const auto& hash : packed.script_hashes) hashes_.push_back(hash);
  table_.records = records_;
  table_.slots = packed.slots;
  table_.seed = packed.seed;
  table_.script_hashes = hashes_;
}

utils::Result<void> write_sources(const Packed& packed, const std::filesystem::path& blob,
                                  const std::filesystem::path& source, const std::filesystem::path& icon) {
  {
    std::ofstream out(blob, std::ios::binary | std::ios::trunc);
    for (const auto& file : packed.files) {
      out.write(reinterpret_cast<const char*>(file.compressed.data()), static_cast<std::streamsize>(file.compressed.size()));
    }
    if (!out) return utils::fail("cannot write " + blob.string());
  }
  std::ostringstream cpp;
  cpp << "// Generated by asset_packer; do not edit.\n"
      << "#include \"shell/assets/asset_table.hpp\"\n\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      // Megabytes as a C array make the compiler crawl; the assembler includes the bytes as they are.
      << "__asm__(\".section .rodata,\\\"a\\\"\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".hidden norvik_asset_blob\\n\"\n"
      << "        \"norvik_asset_blob:\\n\"\n"
      << "        \".incbin \\\"" << asm_path(blob) << "\\\"\\n\"\n"
      << "        \".byte 0\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".hidden norvik_window_icon\\n\"\n"
      << "        \"norvik_window_icon:\\n\"\n"
      << "        \".incbin \\\"" << asm_path(icon) << "\\\"\\n\"\n"
      << "        \"norvik_window_icon_end:\\n\"\n"
      << "        \".hidden norvik_window_icon_end\\n\"\n"
      << "        \".byte 0\\n\"\n"
      << "        \".previous\\n\");\n\n"
      << "extern \"C\" const std::uint8_t norvik_asset_blob[];\n"
      << "extern \"C\" const std::uint8_t norvik_window_icon[];\n"
      << "extern \"C\" const std::uint8_t norvik_window_icon_end[];\n\n"
      << "namespace shell::assets {\nnamespace {\n\n"
      << "const AssetRecord kRecords[] = {\n";
  std::size_t offset = 0;
  for (const auto& file : packed.files) {
    cpp << "    {" << cpp_literal(file.key) << ", " << cpp_literal(file.content_type) << ", norvik_asset_blob + "
        << offset << ", " << file.compressed.size() << ", " << file.original_size << "},\n";
    offset += file.compressed.size();
  }
  cpp << "};\n\nconst std::int32_t kSlots[] = {";
  for (std::size_t i = 0; i < packed.slots.size(); ++i) cpp << (i % 16 == 0 ? "\n    " : " ") << packed.slots[i] << ",";
  cpp << "\n};\n\nconst std::string_view kScriptHashes[] = {\n";
  for (const auto& hash : packed.script_hashes) cpp << "    " << cpp_literal(hash) << ",\n";
  if (packed.script_hashes.empty()) cpp << "    \"\",\n";
  cpp << "};\n\nconst AssetTable kTable{kRecords, kSlots, " << packed.seed << "u, std::span<const std::string_view>(kScriptHashes, "
      << packed.script_hashes.size() << ")};\n\n}  // namespace\n\n"
      << "const AssetTable& embedded_table() { return kTable; }\n\n"
      << "std::span<const std::uint8_t> window_icon_png() {\n"
      << "  return {norvik_window_icon, static_cast<std::size_t>(norvik_window_icon_end - norvik_window_icon)};\n}\n\n"
      << "}  // namespace shell::assets\n";
  std::ofstream out(source, std::ios::trunc);
  out << cpp.str();
  if (!out) return utils::fail("cannot write " + source.string());
  return {};
}

}  // namespace shell::assets
