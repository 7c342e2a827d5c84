#pragma once

namespace vediz::shell {

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// `logical` pixels (not negative) in physical ones at `dpi` (96 is 100 %), rounded to the nearest
// as the system scales.
int scaled_to_dpi(int logical, unsigned dpi);

// The outer size of a window whose client area is `client` logical pixels at `dpi`, whose frame
// adds `frame` physical pixels, held within the monitor's `work_area`: the packaged 1240 × 960,
// and even the 800 × 600 minimum, outgrow a 1366 × 768 screen or a 1080p one scaled 150 %.
PixelSize window_size_within(PixelSize client, unsigned dpi, PixelSize frame, PixelSize work_area);

// `window` cut to the size of `work_area` where larger, then moved the least distance that puts
// it inside, so its title bar and borders stay within reach.
PixelRect fitted_into(PixelRect window, PixelRect work_area);

}  // namespace vediz::shell
