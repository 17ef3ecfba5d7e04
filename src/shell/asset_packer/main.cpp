// asset_packer: compresses the built UI into the sources of the embedded asset table.
//
//   asset_packer --dist DIR --blob OUT.bin --source OUT.cpp --icon ICON.png [--quality 0..11]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/assets/pack.hpp"

int main(int argc, char** argv) {
  std::filesystem::path dist, blob, source, icon;
  int quality = 11;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--dist") dist = value;
    else if (flag == "--blob") blob = value;
    else if (flag == "--source") source = value;
    else if (flag == "--icon") icon = value;
    else if (flag == "--quality") quality = std::atoi(value);
    else {
      std::fprintf(stderr, "asset_packer: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (dist.empty() || blob.empty() || source.empty() || icon.empty()) {
    std::fprintf(stderr, "usage: asset_packer --dist DIR --blob OUT.bin --source OUT.cpp --icon ICON.png [--quality N]\n");
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dist / "index.html", ec)) {
    std::fprintf(stderr, "asset_packer: %s has no index.html: build the UI first (npm run build in ui/)\n",
                 dist.string().c_str());
    return 1;
  }
  if (!std::filesystem::is_regular_file(icon, ec)) {
    std::fprintf(stderr, "asset_packer: the window icon %s is missing\n", icon.string().c_str());
    return 1;
  }
  auto packed = shell::assets::pack_directory(dist, quality);
  if (!packed) {
    std::fprintf(stderr, "asset_packer: %s\n", packed.error().message.c_str());
    return 1;
  }
  if (auto written = shell::assets::write_sources(*packed, blob, source, icon); !written) {
    std::fprintf(stderr, "asset_packer: %s\n", written.error().message.c_str());
    return 1;
  }
  std::size_t original = 0, compressed = 0;
  for (const auto& file : packed->files) {
    original += file.original_size;
    compressed += file.compressed.size();
  }
  std::printf("asset_packer: %zu files, %zu bytes, %zu compressed, %zu slots\n", packed->files.size(), original,
              compressed, packed->slots.size());
  return 0;
}
