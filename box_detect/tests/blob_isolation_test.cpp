// SPDX-License-Identifier: MIT
#include "blob_isolation.h"
#include "row_kernels.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>

using box_test::TempDir;

namespace {

struct MaskCase {
    int cols, rows;
    double kept_share;
    int block;  // side of the random squares the mask is made of; 1 = pixel noise
    bool random_colours;
};

void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << c.cols << "x" << c.rows << " kept " << c.kept_share << " block " << c.block
        << (c.random_colours ? " random colours" : "");
}

cv::Mat blocky(const MaskCase& c, unsigned seed)
{
    const int cols = (c.cols + c.block - 1) / c.block, rows = (c.rows + c.block - 1) / c.block;
    cv::Mat coarse = box_test::random_image(cols, rows, c.kept_share, c.random_colours, seed);
    cv::Mat image;
    cv::resize(coarse, image, cv::Size(cols * c.block, rows * c.block), 0, 0, cv::INTER_NEAREST);
    return image(cv::Rect(0, 0, c.cols, c.rows)).clone();
}

class CoreMaskEquality : public testing::TestWithParam<MaskCase> {};

// Restores OpenCV's thread count when a test has changed it.
class ThreadCount {
public:
    explicit ThreadCount(int threads) : saved_(cv::getNumThreads()) { cv::setNumThreads(threads); }
    ~ThreadCount() { cv::setNumThreads(saved_); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int saved_;
};

// The normal mode's erosion must give the documented distance-transform result on every input,
// with every kernel set, both as one stream of rows (one thread) and in strips (many).
TEST_P(CoreMaskEquality, ErosionEqualsThresholdedDistanceTransform)
{
    TempDir dir;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const cv::Mat image = blocky(GetParam(), seed);
        StageImages stages{dir.path() + "/"};
        const cv::Mat expected = core_mask_with_stage_images(image, stages);
        for (const RowKernels& kernels : available_row_kernels()) {
            for (int threads : {1, 4}) {
                const ThreadCount thread_count(threads);
                const cv::Mat actual = core_mask(image, kernels);
                ASSERT_EQ(actual.type(), CV_8UC1);
                ASSERT_EQ(actual.size(), image.size());
                EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0)
                    << "seed " << seed << ", " << kernels.instruction_set << ", " << threads
                    << " threads";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RandomMasks, CoreMaskEquality,
    testing::Values(MaskCase{1, 1, 1.0, 1, false}, MaskCase{1, 1, 0.0, 1, false},
                    MaskCase{7, 1, 1.0, 1, false}, MaskCase{1, 9, 1.0, 1, false},
                    MaskCase{5, 3, 0.9, 1, false}, MaskCase{37, 23, 0.95, 1, false},
                    MaskCase{64, 40, 1.0, 1, false},  // no zero pixel at all
                    MaskCase{64, 40, 0.0, 1, false}, MaskCase{131, 97, 0.5, 1, false},
                    MaskCase{131, 97, 0.9, 1, false}, MaskCase{200, 150, 0.6, 3, false},
                    MaskCase{203, 157, 0.5, 5, false}, MaskCase{333, 65, 0.7, 2, false},
                    MaskCase{257, 129, 0.0, 1, true}, MaskCase{100, 300, 0.0, 4, true},
                    // widths around the vector widths, heights around the 16-row strips
                    MaskCase{15, 16, 0.9, 1, false}, MaskCase{16, 17, 0.9, 1, false},
                    MaskCase{17, 15, 0.9, 1, false}, MaskCase{31, 33, 0.95, 1, false},
                    MaskCase{32, 32, 0.95, 1, false}, MaskCase{33, 31, 0.95, 1, false},
                    MaskCase{65, 2, 1.0, 1, false}, MaskCase{2, 65, 1.0, 1, false},
                    MaskCase{64, 48, 0.8, 2, false}, MaskCase{97, 49, 0.0, 1, true},
                    // narrow: many rows with nothing kept next to rows with something
                    MaskCase{1, 40, 0.6, 1, false}, MaskCase{3, 70, 0.5, 1, false},
                    MaskCase{40, 90, 0.3, 6, false}));

// A view into a larger image has rows that are not back to back: each row must be read where
// the view says, in one stream and in strips.
TEST(CoreMask, ViewIntoALargerImageGivesTheMaskOfItsOwnPixels)
{
    TempDir dir;
    const cv::Mat whole = box_test::random_image(301, 330, 0.85, false, 11);
    const cv::Mat view = whole(cv::Rect(3, 7, 250, 300));
    ASSERT_FALSE(view.isContinuous());
    StageImages stages{dir.path() + "/"};
    const cv::Mat expected = core_mask_with_stage_images(view.clone(), stages);
    for (const RowKernels& kernels : available_row_kernels())
        for (int threads : {1, 4}) {
            const ThreadCount thread_count(threads);
            EXPECT_EQ(cv::norm(core_mask(view, kernels), expected, cv::NORM_INF), 0)
                << kernels.instruction_set << ", " << threads << " threads";
        }
}

TEST(CoreMask, EmptyImageGivesEmptyMaskAndOtherTypesAreRefused)
{
    EXPECT_TRUE(core_mask(cv::Mat()).empty());
    EXPECT_THROW(core_mask(cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(0))), cv::Exception);
    EXPECT_THROW(core_mask(cv::Mat(4, 4, CV_8UC1, cv::Scalar::all(0))), cv::Exception);
}

TEST(CoreMask, KeepsHueAboveOneHundredOnly)
{
    // The comparison is strict: hue 100 is dropped, 101 kept.
    for (int hue : {99, 100, 101, 102, 150}) {
        cv::Mat image(20, 20, CV_8UC3, box_test::colour_of_hue(hue));
        EXPECT_EQ(cv::countNonZero(core_mask(image)), hue > 100 ? 400 : 0) << "hue " << hue;
    }
}

}  // namespace
