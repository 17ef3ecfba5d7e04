#pragma once
// QR codes as PNG images, for the UI's "scan with your phone" views.
#include "utils/error.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace service::system {

// Encodes `data` (its bytes, NUL included) at level M in the smallest version that holds it, and
// renders it as an 8-bit grey PNG: black modules on white, a 4-module quiet zone, square modules of
// max(1, ⌈512 / (n + 8)⌉) pixels for a symbol n modules wide, so the image is never under 512 pixels.
utils::Result<std::vector<std::uint8_t>> qr_png(std::string_view data);

// Grey 8-bit PNG of a `width` × `height` image given row by row; exposed for its failure path.
utils::Result<std::vector<std::uint8_t>> encode_grey_png(const std::vector<std::uint8_t>& pixels,
                                                         std::uint32_t width, std::uint32_t height);

}  // namespace service::system
