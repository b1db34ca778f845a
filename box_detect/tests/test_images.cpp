// SPDX-License-Identifier: MIT
#include "test_images.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace box_test {

// Builds 8-bit BGR test pictures and gives a test its own folder. colour_of_hue holds blue at 255
// and tries green and red values until cv::cvtColor gives the wanted hue: 100 lies near green 170
// with red 0, since 120 - 30 * 170 / 255 = 100, while a hue such as 30 is out of reach and throws.
// The with_ helpers paint the matrix passed in and return it.
cv::Scalar colour_of_hue(int hue)
{
    for (int g = 0; g < 256; ++g) {
        for (int r = 0; r < 256; ++r) {
            cv::Mat bgr(1, 1, CV_8UC3, cv::Scalar(255, g, r)), hsv;
            cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
            if (hsv.at<cv::Vec3b>(0, 0)[0] == hue)
                return cv::Scalar(255, g, r);
        }
    }
    throw std::runtime_error("no colour of hue " + std::to_string(hue));
}

cv::Mat red_image(int cols, int rows)
{
    return cv::Mat(rows, cols, CV_8UC3, kRed);
}

cv::Mat with_rect(cv::Mat image, int x0, int y0, int x1, int y1, const cv::Scalar& fill)
{
    // The by-value Mat shares its pixels with the caller's, so the caller's image is painted too.
    // Both ends count: x0 = 2 and x1 = 4 give a width of 3.
    image(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1)).setTo(fill);
    return image;
}

cv::Mat with_rotated_rect(cv::Mat image, const cv::RotatedRect& rect, const cv::Scalar& fill)
{
    cv::Point2f corners[4];
    rect.points(corners);
    cv::Point pixels[4];
    for (int k = 0; k < 4; ++k)
        pixels[k] = cv::Point(cvRound(corners[k].x), cvRound(corners[k].y));
    cv::fillConvexPoly(image, pixels, 4, fill, cv::LINE_8);
    return image;
}

cv::Mat random_image(int cols, int rows, double kept_share, bool random_colours, unsigned seed)
{
    cv::RNG rng(seed);
    cv::Mat image(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            cv::Vec3b& p = image.at<cv::Vec3b>(y, x);
            if (random_colours)
                p = cv::Vec3b(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
            else
                p = rng.uniform(0.0, 1.0) < kept_share ? cv::Vec3b(255, 0, 0) : cv::Vec3b(0, 0, 255);
        }
    }
    return image;
}

TempDir::TempDir()
{
    // mkdtemp replaces the six X in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "box-detect-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace box_test
