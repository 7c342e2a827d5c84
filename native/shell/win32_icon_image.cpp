/*
 * Turns square RGBA pixels into a Win32 icon. The pixels are copied into a 32-bit colour bitmap,
 * which is joined with an all-zero mask. The caller owns the returned icon and frees it with
 * DestroyIcon.
 */
#include "native/shell/win32_icon_image.h"

#include <cstdint>
#include <string>
#include <vector>

#include "native/platform/error.h"

namespace vediz::shell {

namespace {

Failure os_failure(const std::string& what) {
  return Failure{what + ": " + platform::last_os_error_text()};
}

}  // namespace

Result<HICON> icon_handle_from(const IconImage& image) {
  const int size = image.size;
  const auto side = static_cast<std::size_t>(size > 0 ? size : 0);
  // This match keeps the copy loop inside both buffers: a 16 x 16 image must hold 1024 bytes.
  if (size <= 0 || image.rgba.size() != side * side * 4) {
    return Failure{"the image is not " + std::to_string(size) + " x " + std::to_string(size) +
                   " RGBA pixels"};
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // rows top to bottom, as the image holds them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                     DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr) {
    return os_failure("cannot make the icon's image");
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  // The masks above put blue in the lowest byte, so red and blue trade places. Rows of 32-bit
  // pixels have no padding, so one index runs through the whole image.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i + 0] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i + 0];
    out[i + 3] = image.rgba[i + 3];
  }
  // Monochrome rows are padded to 16 bits.
  const std::vector<std::uint8_t> mask_bits((side + 15) / 16 * 2 * side, 0);
  // With side 17 a mask row takes (17 + 15) / 16 * 2 = 4 bytes, 68 in all.
  HBITMAP mask = ::CreateBitmap(size, size, 1, 1, mask_bits.data());
  if (mask == nullptr) {
    auto failure = os_failure("cannot make the icon's mask");
    ::DeleteObject(color);
    return failure;
  }
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = ::CreateIconIndirect(&info);
  // The error text is taken before the deletes, which could replace it. The icon has its own
  // copies of both bitmaps, so they go either way.
  auto failure = icon == nullptr ? os_failure("cannot make the icon") : Failure{};
  ::DeleteObject(color);
  ::DeleteObject(mask);
  if (icon == nullptr) {
    return failure;
  }
  return icon;
}

}  // namespace vediz::shell
