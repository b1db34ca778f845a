// SPDX-License-Identifier: MIT
#include "box_convention.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

// Checks to_box_convention first on hand-written boxes and then on what cv::minAreaRect returns
// for known shapes. The table cases share one parameterised test that compares centre, sides,
// angle and the sign of zero. The later tests check the two functions together, so they hold
// whichever of the equivalent descriptions minAreaRect picks for a shape.
struct ConventionCase {
    const char* name;
    cv::RotatedRect in;
    cv::RotatedRect expected;
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the case name instead of
// raw bytes.
void PrintTo(const ConventionCase& c, std::ostream* os) { *os << c.name; }

class BoxConvention : public testing::TestWithParam<ConventionCase> {};

TEST_P(BoxConvention, RestatesTheBoxInThe31Convention)
{
    const ConventionCase& c = GetParam();
    const cv::RotatedRect out = to_box_convention(c.in);
    // Compared exactly: restating a box may swap its sides and turn its angle, but must not touch
    // the centre.
    EXPECT_EQ(out.center, c.in.center);
    EXPECT_FLOAT_EQ(out.size.width, c.expected.size.width);
    EXPECT_FLOAT_EQ(out.size.height, c.expected.size.height);
    EXPECT_NEAR(out.angle, c.expected.angle, 1e-4);
    // The comparison above takes -0 for 0, so the sign needs a check of its own.
    EXPECT_FALSE(std::signbit(out.angle) && out.angle == 0) << "angle is -0";
}

const cv::Point2f kC(50.5f, 20.0f);

// A box with two non-zero sides ends in [-90, 0), and each quarter turn swaps its sides: 390 to
// -60 is five turns, so 40 x 10 becomes 10 x 40, while 90 to -90 is two and swaps nothing. A
// segment instead gets its length as width and an angle in (-90, 90], so -135 becomes 45. A point
// gets angle 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxConvention,
    testing::Values(
        // 4.6 reports an axis-aligned box with angle 90 (or +-0) from the other side.
        ConventionCase{"axis_aligned_90", {kC, {30, 80}, 90}, {kC, {30, 80}, -90}},
        ConventionCase{"axis_aligned_0", {kC, {30, 80}, 0}, {kC, {80, 30}, -90}},
        ConventionCase{"axis_aligned_minus_0", {kC, {30, 80}, -0.0f}, {kC, {80, 30}, -90}},
        ConventionCase{"already_31", {kC, {30, 80}, -90}, {kC, {30, 80}, -90}},
        ConventionCase{"rotated_46", {kC, {40, 10}, 30}, {kC, {10, 40}, -60}},
        ConventionCase{"rotated_31_kept", {kC, {40, 10}, -60}, {kC, {40, 10}, -60}},
        ConventionCase{"rotated_below_range", {kC, {40, 10}, -120}, {kC, {10, 40}, -30}},
        ConventionCase{"rotated_full_turn", {kC, {40, 10}, 390}, {kC, {10, 40}, -60}},
        ConventionCase{"square_45", {kC, {20, 20}, 45}, {kC, {20, 20}, -45}},
        ConventionCase{"square_90", {kC, {20, 20}, 90}, {kC, {20, 20}, -90}},
        ConventionCase{"segment_along_width", {kC, {25, 0}, 30}, {kC, {25, 0}, 30}},
        ConventionCase{"segment_along_height", {kC, {0, 25}, 30}, {kC, {25, 0}, -60}},
        ConventionCase{"segment_vertical", {kC, {0, 25}, 0}, {kC, {25, 0}, 90}},
        ConventionCase{"segment_reversed", {kC, {25, 0}, -135}, {kC, {25, 0}, 45}},
        ConventionCase{"segment_horizontal_minus_0", {kC, {25, 0}, -0.0f}, {kC, {25, 0}, 0}},
        ConventionCase{"segment_minus_90", {kC, {25, 0}, -90}, {kC, {25, 0}, 90}},
        ConventionCase{"point", {kC, {0, 0}, 90}, {kC, {0, 0}, 0}}),
    [](const testing::TestParamInfo<ConventionCase>& info) { return info.param.name; });

// The installed cv::minAreaRect on drawn geometry, restated: the 3.1 reading of each shape.
TEST(BoxConventionOfMinAreaRect, AxisAlignedRectangleReadsMinus90WithWidthVertical)
{
    const std::vector<cv::Point> corners{{10, 20}, {110, 20}, {110, 60}, {10, 60}};
    const cv::RotatedRect box = to_box_convention(cv::minAreaRect(corners));
    EXPECT_FLOAT_EQ(box.angle, -90);
    // At -90 the width runs vertically: 60 - 20 = 40, and the height is 110 - 10 = 100.
    EXPECT_FLOAT_EQ(box.size.width, 40);
    EXPECT_FLOAT_EQ(box.size.height, 100);
    EXPECT_FLOAT_EQ(box.center.x, 60);
    EXPECT_FLOAT_EQ(box.center.y, 40);
}

TEST(BoxConventionOfMinAreaRect, RotatedRectangleGivesTheWidthAlongTheAngle)
{
    // No angle is a multiple of 90, so -90 itself is not expected here. Up to 80 the long side
    // comes out as the height, from 100 on as the width, which covers both branches below.
    for (float angle : {10.0f, 30.0f, 60.0f, 80.0f, 100.0f, 150.0f}) {
        cv::Point2f corners[4];
        cv::RotatedRect(cv::Point2f(200, 200), cv::Size2f(120, 40), angle).points(corners);
        const cv::RotatedRect box =
            to_box_convention(cv::minAreaRect(std::vector<cv::Point2f>(corners, corners + 4)));
        ASSERT_GE(box.angle, -90) << angle;
        ASSERT_LT(box.angle, 0) << angle;
        // The long side lies at `angle` modulo 180 degrees.
        const float long_side_angle = box.size.width > box.size.height ? box.angle : box.angle + 90;
        // Adding 720, a multiple of 180, keeps the dividend positive. For 150 the box reads -30
        // with the long side as width: -30 - 150 + 720 = 540, remainder 0.
        EXPECT_NEAR(std::fmod(long_side_angle - angle + 720, 180), 0, 1e-3) << angle;
        EXPECT_NEAR(std::max(box.size.width, box.size.height), 120, 1e-3) << angle;
        EXPECT_NEAR(std::min(box.size.width, box.size.height), 40, 1e-3) << angle;
    }
}

TEST(BoxConventionOfMinAreaRect, SegmentAndPoint)
{
    const cv::RotatedRect vertical =
        to_box_convention(cv::minAreaRect(std::vector<cv::Point>{{5, 5}, {5, 8}, {5, 30}}));
    // The middle point lies on the segment and adds nothing: 30 - 5 = 25.
    EXPECT_FLOAT_EQ(vertical.size.width, 25);
    EXPECT_FLOAT_EQ(vertical.size.height, 0);
    EXPECT_FLOAT_EQ(vertical.angle, 90);

    const cv::RotatedRect point = to_box_convention(cv::minAreaRect(std::vector<cv::Point>{{7, 9}}));
    EXPECT_EQ(point.size, cv::Size2f(0, 0));
    EXPECT_FLOAT_EQ(point.angle, 0);
    EXPECT_FALSE(std::signbit(point.angle));
}

}  // namespace
