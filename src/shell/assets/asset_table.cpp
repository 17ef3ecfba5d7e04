#include "shell/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace shell::assets {
namespace {

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex(text[i + 1]), low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool has_dot_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::uint32_t slot_hash(std::uint32_t seed, std::string_view key) {
  std::uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char byte) {
    h ^= byte;
    h *= 16777619u;
  };
  for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(seed >> (8 * i)));
  for (char c : key) mix(static_cast<unsigned char>(c));
  return h;
}

const AssetRecord* AssetTable::find(std::string_view key) const {
  if (slots.empty()) return nullptr;
  const std::int32_t index = slots[slot_hash(seed, key) % slots.size()];
  if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return nullptr;
  const AssetRecord& record = records[static_cast<std::size_t>(index)];
  return record.key == key ? &record : nullptr;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      // Module scripts are refused under any other type.
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
  }};
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string extension(key.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

std::string_view uri_path(std::string_view uri) {
  auto scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  if (scheme_end != std::string_view::npos) {
    auto path_start = rest.find_first_of("/?#");
    rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  }
  auto end = rest.find_first_of("?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

Resolved resolve(const AssetTable& table, std::string_view request_path) {
  const AssetRecord* entry = table.find("/index.html");
  auto decoded = percent_decode(request_path);
  if (!decoded || decoded->find('\0') != std::string::npos || has_dot_dot_segment(*decoded)) {
    return {entry, true};
  }
  std::string path = decoded->empty() ? std::string("index.html") : *decoded;
  if (path.front() == '/') path.erase(0, 1);
  const std::string key = "/" + path;
  if (const auto* exact = table.find(key)) return {exact, false};
  if (const auto* html = table.find(key + ".html")) return {html, true};
  if (const auto* index = table.find(key + (key.back() == '/' ? "" : "/") + "index.html")) return {index, true};
  return {entry, true};
}

utils::Result<std::vector<std::uint8_t>> decompress(const AssetRecord& record) {
  std::vector<std::uint8_t> out(record.original_size);
  std::size_t produced = out.size();
  auto result = BrotliDecoderDecompress(record.size, record.data, &produced, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || produced != record.original_size) {
    return utils::fail("the embedded asset " + std::string(record.key) + " is damaged");
  }
  return out;
}

}  // namespace shell::assets
