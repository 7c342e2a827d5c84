#include "native/shell/win32_icon_image.h"

#include <cstdint>
#include <cstring>

namespace vediz::shell {

HICON icon_handle_from(const IconImage& image) {
  const auto pixels = static_cast<std::size_t>(image.size) * static_cast<std::size_t>(image.size);
  if (image.empty() || image.rgba.size() != pixels * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = image.size;
  header.bV5Height = -image.size;  // rows top to bottom, as the image stores them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;

  HDC screen = GetDC(nullptr);
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) {
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
    const auto* in = image.rgba.data() + pixel * 4;
    const std::uint8_t bgra[4] = {in[2], in[1], in[0], in[3]};
    std::memcpy(out + pixel * 4, bgra, 4);
  }
  // With an alpha channel in the colour bitmap the mask is not used, but it must exist.
  HBITMAP mask = CreateBitmap(image.size, image.size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) {
    DeleteObject(mask);
  }
  return icon;
}

}  // namespace vediz::shell
