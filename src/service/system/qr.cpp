/*
 * Turns bytes into a QR symbol with libqrencode, paints it into a grey pixel buffer and compresses
 * that to PNG in memory. qr_png picks the encoder call, scales each module to a square block and
 * passes the buffer to encode_grey_png, which checks its size and runs write_png. libpng's
 * callbacks share one PngSink: output bytes gather in it, and an error leaves its text there
 * before jumping back into write_png.
 */
#include "service/system/qr.hpp"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <csetjmp>
#include <memory>
#include <string>
#include <system_error>

namespace service::system {
namespace {

constexpr int kQuietZone = 4;
constexpr int kMinimumImage = 512;

struct QrDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// State the libpng callbacks reach. libpng reports errors by longjmp, so everything with a
// destructor lives here, outside the frame that calls setjmp.
struct PngSink {
  std::vector<std::uint8_t> bytes;
  std::string error;
  std::jmp_buf jump;
};

// libpng requires that an error handler not return, hence the longjmp; the message is stored first
// because write_png itself reports failure only as false.
void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  sink->error = message != nullptr ? message : "unknown error";
  std::longjmp(sink->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + length);
}

// A vector has nothing to flush. The function is still passed, because libpng would otherwise use
// its stdio flush and take the sink for a FILE.
void on_png_flush(png_structp) {}

// Only trivially destructible locals below the setjmp: a longjmp skips destructors.
bool write_png(PngSink& sink, const std::uint8_t* pixels, png_uint_32 width, png_uint_32 height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (png == nullptr) {
    sink.error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    sink.error = "out of memory";
    return false;
  }
  if (setjmp(sink.jump) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, on_png_write, on_png_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < height; ++y) {
    // Rows are packed at width bytes each, with no padding between them.
    png_write_row(png, pixels + static_cast<std::size_t>(y) * width);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

utils::Result<std::vector<std::uint8_t>> encode_grey_png(const std::vector<std::uint8_t>& pixels,
                                                         std::uint32_t width, std::uint32_t height) {
  // A zero width or height with an empty buffer passes this check; libpng then rejects the header,
  // and the failure arrives through on_png_error.
  if (pixels.size() != static_cast<std::size_t>(width) * height) {
    return utils::fail("PNG 编码失败: image data does not match its size");
  }
  PngSink sink;
  if (!write_png(sink, pixels.data(), width, height)) return utils::fail("PNG 编码失败: " + sink.error);
  return std::move(sink.bytes);
}

utils::Result<std::vector<std::uint8_t>> qr_png(std::string_view data) {
  // The text form splits the data into the most compact segments but stops at the first NUL, so a
  // text holding one is encoded whole as bytes instead.
  errno = 0;
  std::unique_ptr<QRcode, QrDeleter> code;
  if (data.find('\0') == std::string_view::npos) {
    const std::string text(data);
    code.reset(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  } else {
    code.reset(QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()),
                                 0, QR_ECLEVEL_M));
  }
  if (!code) {
    const int err = errno;
    if (err == ERANGE) return utils::fail("二维码生成失败: data too long");
    return utils::fail("二维码生成失败: " + std::system_category().message(err));
  }

  const int n = code->width;
  const int modules = n + 2 * kQuietZone;
  // Rounded-up division. A 21-module symbol gives modules = 29 and scale = 540 / 29 = 18, so side
  // is 522; rounding down would give 17 and 493, below the minimum.
  const int scale = std::max(1, (kMinimumImage + modules - 1) / modules);
  const auto side = static_cast<std::uint32_t>(modules * scale);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side, 255);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Bit 0 is the module's colour, 1 for black; the higher bits describe its role in the
      // symbol. White is already there from the fill with 255.
      if ((code->data[y * n + x] & 1) == 0) continue;
      for (int dy = 0; dy < scale; ++dy) {
        auto row = static_cast<std::size_t>((y + kQuietZone) * scale + dy) * side;
        auto start = pixels.begin() + static_cast<std::ptrdiff_t>(row + static_cast<std::size_t>((x + kQuietZone) * scale));
        std::fill(start, start + scale, 0);
      }
    }
  }
  return encode_grey_png(pixels, side, side);
}

}  // namespace service::system
