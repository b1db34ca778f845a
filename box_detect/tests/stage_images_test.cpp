// SPDX-License-Identifier: MIT
#include "stage_images.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks the two stage writers against images made directly with OpenCV. write_stage must leave
// the same bytes on disk as cv::imwrite, so both files are read back whole and compared as
// strings. write_box_image must draw on the canvas it is given and also write it out, so its
// result is checked in memory and again after reading the file. The files go to a TempDir that
// lives as long as the test.
std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A stage file holds exactly what cv::imwrite makes of the image, for each type the stages
// have; the float map with values past 255 and on halves, which the conversion rounds.
TEST(WriteStage, WritesWhatImwriteWould)
{
    box_test::TempDir dir;
    cv::Mat distance(37, 53, CV_32FC1);
    cv::randu(distance, -3.0, 300.0);
    // Half to even turns 2.5 into 2 and 3.5 into 4. Rounding halves up would give 3 for the first
    // and truncation 3 for the second, so the pair tells the three apart.
    distance.at<float>(0, 0) = 2.5f;
    distance.at<float>(0, 1) = 3.5f;
    // reshape(1) views the 53 three-channel columns as 159 single-channel ones, which gives the
    // 8-bit one-channel case.
    const cv::Mat images[] = {box_test::random_image(53, 37, 0.5, true, 4).reshape(1),
                              distance, box_test::random_image(53, 37, 0.5, true, 5)};
    for (const cv::Mat& image : images) {
        StageImages stages{dir.path() + "/"};
        write_stage(stages, "stage.png", image);
        EXPECT_TRUE(stages.all_written);
        ASSERT_TRUE(cv::imwrite(dir.file("reference.png"), image));
        const std::string written = file_bytes(dir.file("stage.png"));
        // file_bytes gives an empty string for a file it cannot open, and two of those would
        // compare equal.
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(written == file_bytes(dir.file("reference.png"))) << image.type();
    }
}

struct BoxImageCase {
    const char* name;
    cv::RotatedRect box;
    std::vector<cv::Point> corners;  // as drawn: rounded half to even
    const char* captions[3];
};

void PrintTo(const BoxImageCase& c, std::ostream* os) { *os << c.name; }

class BoxImage : public testing::TestWithParam<BoxImageCase> {};

// The expected image is drawn from literal corners and captions, not from the box.
TEST_P(BoxImage, DrawsTheRoundedCornersAndTheCaptionsOntoTheCanvas)
{
    const BoxImageCase& c = GetParam();
    box_test::TempDir dir;
    const cv::Mat input = box_test::random_image(120, 110, 0.0, true, 3);
    cv::Mat canvas = input.clone();
    StageImages stages{dir.path() + "/"};
    write_box_image(stages, canvas, c.box);
    EXPECT_TRUE(stages.all_written);

    cv::Mat expected = input.clone();
    // The modulo joins the last corner to the first. With the single corner of two_decimals, (0 +
    // 1) % 1 is 0, so the line runs from (6, 7) to itself and sets one pixel.
    for (std::size_t k = 0; k < c.corners.size(); ++k)
        cv::line(expected, c.corners[k], c.corners[(k + 1) % c.corners.size()],
                 cv::Scalar(0, 255, 0), 1, cv::LINE_8);
    const cv::Point origins[3] = {{10, 20}, {10, 40}, {10, 60}};
    for (int i = 0; i < 3; ++i)
        cv::putText(expected, c.captions[i], origins[i], cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    cv::Scalar(0, 0, 255), 1, cv::LINE_8);

    EXPECT_EQ(cv::norm(canvas, expected, cv::NORM_INF), 0);
    const cv::Mat written = cv::imread(dir.file("06-box.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(cv::norm(written, canvas, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxImage,
    testing::Values(
        // Corners at x 14.5, 24.5 and y 87.5, 93.5: half to even gives 14, 24, 88, 94.
        BoxImageCase{"corners_on_halves",
                     {{19.5f, 90.5f}, {10, 6}, 0},
                     {{14, 94}, {14, 88}, {24, 88}, {24, 94}},
                     {"center: (19.50, 90.50)", "size: (10.00, 6.00)", "angle: (0.00)"}},
        BoxImageCase{"two_decimals",
                     {{5.5f, 7.25f}, {0, 0}, -45},
                     {{6, 7}},
                     {"center: (5.50, 7.25)", "size: (0.00, 0.00)", "angle: (-45.00)"}}),
    [](const testing::TestParamInfo<BoxImageCase>& info) { return info.param.name; });

}  // namespace
