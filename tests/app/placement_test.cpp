/*
 * Checks where the main window goes: the top right corner of its monitor, inset by a margin that
 * grows with the scale factor, all in physical pixels. A table of monitors and window widths runs
 * through one parameterised test, and a second test pins down the conversion from double to a
 * 32-bit integer at its edges.
 */
#include "app/placement.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

struct PlacementCase {
    const char* name;
    MonitorGeometry monitor;
    std::int32_t outer_width;
    Position expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.name;
}

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, TopRightCornerInPhysicalPixels) {
    const auto& c = GetParam();
    EXPECT_EQ(main_window_position(c.monitor, c.outer_width), c.expected);
}

constexpr auto int_max = std::numeric_limits<std::int32_t>::max();

// The expected values follow from margins of 16 across and 38 down, times the scale and truncated:
// at 1.25 that gives 20 and 47 (from 47.5), so x is 1440 - 775 - 20 = 645.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    testing::Values(
        PlacementCase{"retina", {0, 0, 2880, 1800, 2.0}, 1240, {1608, 76}},
        PlacementCase{"scale_1_25_truncates", {0, 0, 1440, 900, 1.25}, 775, {645, 47}},
        PlacementCase{"monitor_left_of_main", {-1920, 0, 1920, 1080, 1.0}, 620, {-636, 38}},
        PlacementCase{"monitor_below_and_right", {1920, 1080, 1280, 1024, 1.0}, 620, {2564, 1118}},
        PlacementCase{"window_wider_than_monitor", {0, 0, 400, 300, 1.0}, 620, {-236, 38}},
        // A broken scale factor must not move the window anywhere strange.
        PlacementCase{"nan_scale_gives_no_margin", {0, 0, 1000, 800, std::nan("")}, 600, {400, 0}},
        // t() saturates at the 32-bit limit; the subtraction then wraps like 32-bit arithmetic.
        PlacementCase{
            "huge_scale_saturates", {0, 0, 1000, 800, 1e12}, 0, {1000 - int_max, int_max}}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(TruncateToI32, TowardZeroSaturatingAndNanIsZero) {
    struct Case {
        double in;
        std::int32_t out;
    } cases[] = {
        {47.5, 47},
        {-47.5, -47},
        {20.0, 20},
        {0.999, 0},
        {3e9, std::numeric_limits<std::int32_t>::max()},
        {-3e9, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::min()},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncate_to_i32(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace kelvo
