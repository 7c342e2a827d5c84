#pragma once

#include <cstdint>
#include <span>

namespace vediz::shell {

// A square 8-bit RGBA image, rows top to bottom; no pixels means no image.
struct IconImage {
  int size = 0;
  std::span<const std::uint8_t> rgba;

  bool empty() const { return rgba.empty(); }
};

}  // namespace vediz::shell
