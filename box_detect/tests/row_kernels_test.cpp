// SPDX-License-Identifier: MIT
#include "blob_isolation.h"
#include "row_kernels.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> kernel_set_names()
{
    std::vector<std::string> names;
    for (const RowKernels& k : available_row_kernels())
        names.push_back(k.instruction_set);
    return names;
}

RowKernels kernels_named(const std::string& name)
{
    for (const RowKernels& k : available_row_kernels())
        if (name == k.instruction_set)
            return k;
    throw std::runtime_error("no kernel set " + name);
}

std::string set_name(const testing::TestParamInfo<std::string>& info) { return info.param; }

// What the documented calls give: hue plane of cvtColor, then threshold(100).
cv::Mat reference_hue_mask(const cv::Mat& bgr)
{
    cv::Mat hsv, hue;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV, 0);
    cv::extractChannel(hsv, hue, 0);
    cv::threshold(hue, hue, 100.0, 255.0, cv::THRESH_BINARY);
    return hue;
}

cv::Mat hue_mask_of(const cv::Mat& bgr, const RowKernels& kernels)
{
    cv::Mat mask(bgr.size(), CV_8UC1);
    for (int y = 0; y < bgr.rows; ++y)
        kernels.hue_mask(bgr.ptr<uchar>(y), mask.ptr<uchar>(y), bgr.cols);
    return mask;
}

// The first pixel where two masks differ, as "x,y BGR(b,g,r)", or "" when they are equal.
std::string first_difference(const cv::Mat& bgr, const cv::Mat& actual, const cv::Mat& expected)
{
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            if (actual.at<uchar>(y, x) != expected.at<uchar>(y, x)) {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                return std::to_string(x) + "," + std::to_string(y) + " BGR(" +
                       std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                       std::to_string(p[2]) + ")";
            }
    return "";
}

class HueMask : public testing::TestWithParam<std::string> {};

// Every one of the 2^24 colours, one image row per (red, green high nibble) pair.
const cv::Mat& all_colours()
{
    static const cv::Mat image = [] {
        cv::Mat colours(4096, 4096, CV_8UC3);
        uchar* p = colours.data;
        for (int colour = 0; colour < (1 << 24); ++colour, p += 3) {
            p[0] = static_cast<uchar>(colour);
            p[1] = static_cast<uchar>(colour >> 8);
            p[2] = static_cast<uchar>(colour >> 16);
        }
        return colours;
    }();
    return image;
}

const cv::Mat& all_colours_expected()
{
    static const cv::Mat expected = reference_hue_mask(all_colours());
    return expected;
}

TEST_P(HueMask, EqualsConvertAndThresholdOnEveryColour)
{
    const cv::Mat actual = hue_mask_of(all_colours(), kernels_named(GetParam()));
    EXPECT_EQ(first_difference(all_colours(), actual, all_colours_expected()), "");
}

// The rows above are whole vectors, so the per-pixel code that ends every row of other widths
// needs its own pass over every colour: pieces of 15 pixels are shorter than any vector.
TEST_P(HueMask, RowEndsEqualConvertAndThresholdOnEveryColour)
{
    const RowKernels kernels = kernels_named(GetParam());
    const cv::Mat& colours = all_colours();
    cv::Mat actual(colours.size(), CV_8UC1);
    for (int y = 0; y < colours.rows; ++y)
        for (int x = 0; x < colours.cols; x += 15)
            kernels.hue_mask(colours.ptr<uchar>(y, x), actual.ptr<uchar>(y, x),
                             std::min(15, colours.cols - x));
    EXPECT_EQ(first_difference(colours, actual, all_colours_expected()), "");
}

// Rows of every width up to past four AVX2 vectors, so each vector-loop and tail split is met,
// of random colours and of colours on both sides of hue 100.
TEST_P(HueMask, EqualsConvertAndThresholdAtEveryWidth)
{
    const RowKernels kernels = kernels_named(GetParam());
    const cv::Scalar hue100 = box_test::colour_of_hue(100), hue101 = box_test::colour_of_hue(101);
    cv::RNG rng(5);
    for (int cols = 1; cols <= 130; ++cols) {
        cv::Mat image(3, cols, CV_8UC3);
        rng.fill(image.row(0), cv::RNG::UNIFORM, 0, 256);
        for (int x = 0; x < cols; ++x) {
            image.at<cv::Vec3b>(1, x) = cv::Vec3b(rng.uniform(0, 256), rng.uniform(0, 256), 0);
            const cv::Scalar& c = rng.uniform(0, 2) ? hue100 : hue101;
            image.at<cv::Vec3b>(2, x) = cv::Vec3b(c[0], c[1], c[2]);
        }
        const cv::Mat expected = reference_hue_mask(image);
        EXPECT_EQ(first_difference(image, hue_mask_of(image, kernels), expected), "")
            << cols << " columns";
    }
}

// The cross erosion against cv::erode with the 3x3 cross, outside pixels counting as 255.
TEST_P(HueMask, CrossErosionEqualsErodeAtEveryWidth)
{
    const RowKernels kernels = kernels_named(GetParam());
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    cv::RNG rng(9);
    for (int cols = 1; cols <= 130; ++cols) {
        cv::Mat mask(3, cols, CV_8UC1);
        rng.fill(mask, cv::RNG::UNIFORM, 0, 2);
        mask *= 255;
        cv::Mat expected;
        cv::erode(mask, expected, cross);
        std::vector<std::vector<uchar>> padded(3, std::vector<uchar>(cols + 2, 255));
        for (int y = 0; y < 3; ++y)
            std::copy(mask.ptr<uchar>(y), mask.ptr<uchar>(y) + cols, padded[y].data() + 1);
        std::vector<uchar> out(cols);
        kernels.erode_cross(padded[0].data() + 1, padded[1].data() + 1, padded[2].data() + 1,
                            out.data(), cols);
        EXPECT_EQ(std::vector<uchar>(expected.ptr<uchar>(1), expected.ptr<uchar>(1) + cols), out)
            << cols << " columns";
    }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, HueMask, testing::ValuesIn(kernel_set_names()), set_name);

TEST(RowKernels, WidestSetComesFirst)
{
    const std::vector<RowKernels> sets = available_row_kernels();
    ASSERT_FALSE(sets.empty());
    EXPECT_STREQ(row_kernels().instruction_set, sets.front().instruction_set);
#if defined(__x86_64__)
    EXPECT_STREQ(sets.back().instruction_set, "SSE2");
    EXPECT_EQ(sets.size(), cv::checkHardwareSupport(CV_CPU_AVX2) ? 2U : 1U);
#elif defined(__arm__)
    EXPECT_STREQ(sets.back().instruction_set, "NEON");
#endif
}

}  // namespace
