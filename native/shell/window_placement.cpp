/*
 * Integer arithmetic on window sizes and rectangles, with no state and no system calls. Sizes go
 * from logical to physical pixels and are capped by the monitor's work area; rectangles are shrunk
 * first and moved afterwards.
 */
#include "native/shell/window_placement.h"

#include <algorithm>

namespace vediz::shell {

namespace {

constexpr int default_dpi = 96;

// The start that puts [start, start + length) inside [low, high), moving it as little as can be.
int moved_inside(int start, int length, int low, int high) {
  // `low` is applied last, so it wins when `length` exceeds the range. For 800 pixels at 1500
  // inside 0 to 1920, min(1500, 1120) gives 1120.
  return std::max(low, std::min(start, high - length));
}

}  // namespace

int scaled_to_dpi(int logical, unsigned dpi) {
  // Adding half the divisor rounds to nearest: 101 at 144 dpi is (14544 + 48) / 96 = 152. The
  // 64-bit product cannot overflow where an `int` one could.
  return static_cast<int>((static_cast<long long>(logical) * dpi + default_dpi / 2) / default_dpi);
}

PixelSize window_size_within(PixelSize client, unsigned dpi, PixelSize frame, PixelSize work_area) {
  // Only the client area is scaled; `frame` is already in physical pixels and is added afterwards.
  return {std::min(scaled_to_dpi(client.width, dpi) + frame.width, work_area.width),
          std::min(scaled_to_dpi(client.height, dpi) + frame.height, work_area.height)};
}

PixelRect fitted_into(PixelRect window, PixelRect work_area) {
  const int width = std::min(window.width(), work_area.width());
  const int height = std::min(window.height(), work_area.height());
  // Uses the reduced width, not the window's own, so the range always has room for it.
  const int left = moved_inside(window.left, width, work_area.left, work_area.right);
  const int top = moved_inside(window.top, height, work_area.top, work_area.bottom);
  return {left, top, left + width, top + height};
}

}  // namespace vediz::shell
