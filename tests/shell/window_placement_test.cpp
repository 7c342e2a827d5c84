/*
 * Checks the arithmetic that keeps a window on its monitor, using plain numbers and no real
 * window. One group scales a size to the monitor's DPI, adds the frame and cuts the result to the
 * work area. Another tests the scaling and its rounding alone, and the last moves or shrinks a
 * placed rectangle until it lies inside a work area.
 */
#include "native/shell/window_placement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vediz::shell {

// gtest looks PrintTo up by the argument's type, and that lookup does not search the unnamed
// namespace for a type declared outside it, so these two stand before it.
void PrintTo(const PixelSize& size, std::ostream* out) {
  *out << size.width << "x" << size.height;
}
void PrintTo(const PixelRect& rect, std::ostream* out) {
  *out << "(" << rect.left << "," << rect.top << ")-(" << rect.right << "," << rect.bottom << ")";
}

namespace {

// Sizes at 96 DPI and without the frame; the expected sizes below include both scale and frame.
constexpr PixelSize packaged{1240, 960};
constexpr PixelSize packaged_minimum{800, 600};

// A monitor as the window meets it: its work area (the screen less the taskbar), its scale, and
// what the frame of an overlapped window adds there (Windows 10/11 frame, title bar included).
struct MonitorCase {
  const char* name;
  PixelSize work_area;
  unsigned dpi;
  PixelSize frame;
  PixelSize opens_at;
  PixelSize shrinks_to;
};

void PrintTo(const MonitorCase& monitor, std::ostream* out) {
  *out << monitor.name;
}

class WindowSizeWithin : public testing::TestWithParam<MonitorCase> {};

TEST_P(WindowSizeWithin, PackagedSizeAndMinimumStayOnTheMonitor) {
  const auto& monitor = GetParam();
  EXPECT_EQ(window_size_within(packaged, monitor.dpi, monitor.frame, monitor.work_area),
            monitor.opens_at)
      << monitor.name;
  EXPECT_EQ(window_size_within(packaged_minimum, monitor.dpi, monitor.frame, monitor.work_area),
            monitor.shrinks_to)
      << monitor.name;
}

// At 150 % (144 DPI) the width 1240 becomes 1860, plus 22 of frame is 1882. The height 960 becomes
// 1440, plus 54 is 1494, which fits a work area 2100 high but is cut to 1032 on the smaller one.
// Each direction is cut by itself, so the proportions may change.
INSTANTIATE_TEST_SUITE_P(
    Monitors, WindowSizeWithin,
    testing::Values(
        MonitorCase{"1366 x 768 at 100 %", {1366, 728}, 96, {16, 39}, {1256, 728}, {816, 639}},
        MonitorCase{"1280 x 720 at 100 %", {1280, 680}, 96, {16, 39}, {1256, 680}, {816, 639}},
        MonitorCase{"1920 x 1080 at 150 %", {1920, 1032}, 144, {22, 54}, {1882, 1032}, {1222, 954}},
        // Here even the minimum is taller than the work area.
        MonitorCase{
            "1920 x 1080 at 175 %", {1920, 1020}, 168, {26, 63}, {1920, 1020}, {1426, 1020}},
        MonitorCase{"3840 x 2160 at 150 %", {3840, 2100}, 144, {22, 54}, {1882, 1494}, {1222, 954}},
        MonitorCase{"2560 x 1440 at 100 %", {2560, 1400}, 96, {16, 39}, {1256, 999}, {816, 639}}));

TEST(ScaledToDpi, RoundsToTheNearestPixelAsTheSystemDoes) {
  EXPECT_EQ(scaled_to_dpi(1240, 96), 1240);
  EXPECT_EQ(scaled_to_dpi(1240, 168), 2170);
  EXPECT_EQ(scaled_to_dpi(600, 120), 750);
  // Cutting off the fraction instead of rounding would give 5 here and 3 on the next line.
  EXPECT_EQ(scaled_to_dpi(5, 115), 6);  // 5.99 rounds up
  EXPECT_EQ(scaled_to_dpi(3, 112), 4);  // 3.5 rounds away from zero
}

struct FitCase {
  const char* name;
  PixelRect window;
  PixelRect work_area;
  PixelRect fitted;
};

void PrintTo(const FitCase& fit, std::ostream* out) {
  *out << fit.name;
}

class FittedInto : public testing::TestWithParam<FitCase> {};

TEST_P(FittedInto, KeepsTheWholeFrameWithinReach) {
  EXPECT_EQ(fitted_into(GetParam().window, GetParam().work_area), GetParam().fitted)
      << GetParam().name;
}

// Moving comes before shrinking. A window from 800 to 1600 passes the right edge at 1366 by 234,
// so its left becomes 566 and its width stays 800. One 999 high cannot fit into 728, so it starts
// at the work area's top and is cut to that height, while its horizontal place, which already
// fits, is kept.
INSTANTIATE_TEST_SUITE_P(
    Placements, FittedInto,
    testing::Values(
        FitCase{"already inside", {100, 50, 900, 650}, {0, 0, 1366, 728}, {100, 50, 900, 650}},
        FitCase{"the system's default place runs off the bottom",
                {26, 26, 1282, 1025},
                {0, 0, 1366, 728},
                {26, 0, 1282, 728}},
        FitCase{"off the right and bottom edges",
                {800, 400, 1600, 1000},
                {0, 0, 1366, 728},
                {566, 128, 1366, 728}},
        FitCase{"above and left of the work area",
                {-50, -20, 750, 580},
                {0, 0, 1366, 728},
                {0, 0, 800, 600}},
        FitCase{"larger than the work area both ways",
                {10, 10, 2180, 1753},
                {0, 0, 1920, 1020},
                {0, 0, 1920, 1020}},
        // A second monitor left of the primary one has negative coordinates, and a taskbar on
        // top moves the work area's top down.
        FitCase{"on a monitor left of the primary",
                {-1500, 100, -200, 1100},
                {-1920, 40, 0, 1080},
                {-1500, 80, -200, 1080}},
        FitCase{"exactly the work area",
                {0, 40, 1920, 1080},
                {0, 40, 1920, 1080},
                {0, 40, 1920, 1080}}));

}  // namespace
}  // namespace vediz::shell
