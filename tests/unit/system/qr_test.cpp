#include "service/system/qr.hpp"
#include "unit/system/helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {

using norvik_test::args;
using plugin::Json;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::vector<std::uint8_t> grey;
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return grey[static_cast<std::size_t>(y) * width + x]; }
};

// Decodes the PNG with libpng and keeps the header's colour format, to check what was written.
Image decode(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) throw std::runtime_error(image.message);
  Image out{image.width, image.height, image.format, {}};
  image.format = PNG_FORMAT_GRAY;
  out.grey.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.grey.data(), 0, nullptr)) throw std::runtime_error(image.message);
  return out;
}

std::vector<std::uint8_t> qr_command(const std::string& data) {
  auto answer = norvik_test::call_system("utils_native_qr", args({{"data", data}}));
  if (!answer || !answer->resolved()) throw std::runtime_error("utils_native_qr failed");
  return answer->value.get<std::vector<std::uint8_t>>();
}

// What a phone would read from the image, through zbar.
std::string scan(const std::vector<std::uint8_t>& png) {
  norvik_test::TempDir dir;
  auto file = dir.write("qr.png", std::string(png.begin(), png.end()));
  const std::string command = "zbarimg --quiet --raw -Sbinary '" + file.string() + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("zbarimg did not start");
  std::string out;
  std::array<char, 4096> buffer;
  while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), got);
  return out;
}

TEST(NativeQr, OneCharacterIsAVersionOneSymbolWithItsQuietZone) {
  const auto png = qr_command("a");
  const auto image = decode(png);
  EXPECT_EQ(image.width, 522u);
  EXPECT_EQ(image.height, 522u);
  EXPECT_EQ(image.format, static_cast<std::uint32_t>(PNG_FORMAT_GRAY)) << "8-bit grey without alpha";
  for (std::uint32_t i = 0; i < 72; ++i) {
    for (std::uint32_t j = 0; j < 522; ++j) {
      ASSERT_EQ(image.at(j, i), 255) << "row " << i;
      ASSERT_EQ(image.at(i, j), 255) << "column " << i;
      ASSERT_EQ(image.at(j, 521 - i), 255) << "row " << 521 - i;
      ASSERT_EQ(image.at(521 - i, j), 255) << "column " << 521 - i;
    }
  }
  EXPECT_EQ(image.at(72, 72), 0) << "the finder pattern starts right after the quiet zone";
  EXPECT_EQ(scan(png), "a");
}

TEST(NativeQr, ImageSizeFollowsTheVersion) {
  struct Case {
    std::size_t length;
    std::uint32_t side;
  };
  const Case cases[] = {
      {200, 520},   // version 10: 8-pixel modules
      {2331, 555},  // version 40, the most level M holds: 3-pixel modules
  };
  for (const auto& c : cases) {
    const std::string data(c.length, 'a');
    const auto png = qr_command(data);
    EXPECT_EQ(decode(png).width, c.side) << c.length;
    EXPECT_EQ(scan(png), data);
  }
}

TEST(NativeQr, DataTooLongForAnyVersion) {
  auto answer = norvik_test::call_system("utils_native_qr", args({{"data", std::string(2332, 'a')}}));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->rejected());
  EXPECT_EQ(answer->value, Json("二维码生成失败: data too long"));
}

TEST(NativeQr, TextRoundTripsThroughAScanner) {
  for (const std::string& data : {std::string("中文二维码 测试"), std::string("ssh://root@10.0.0.1:22?q=A%20b"), std::string("a\0b", 3)}) {
    EXPECT_EQ(scan(qr_command(data)), data);
  }
}

TEST(NativeQr, PngEncoderFailuresCarryTheEncodersText) {
  auto failed = service::system::encode_grey_png({}, 0, 0);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message, ::testing::StartsWith("PNG 编码失败: "));
  EXPECT_GT(failed.error().message.size(), std::string("PNG 编码失败: ").size());
}

}  // namespace
