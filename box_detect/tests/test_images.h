/* SPDX-License-Identifier: MIT */
// Images with known geometry for the box-detect tests, and a temporary folder per test.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace box_test {

// Pure blue has hue 120 (kept), pure red hue 0 (dropped).
inline const cv::Scalar kBlue(255, 0, 0);
inline const cv::Scalar kRed(0, 0, 255);

// A BGR colour whose 8-bit OpenCV hue is exactly `hue` (found through cv::cvtColor).
cv::Scalar colour_of_hue(int hue);

// An image of `background` with the pixels x0..x1, y0..y1 (inclusive) set to `fill`.
cv::Mat with_rect(cv::Mat image, int x0, int y0, int x1, int y1, const cv::Scalar& fill = kBlue);
cv::Mat red_image(int cols, int rows);

// A filled rotated rectangle (cv::RotatedRect conventions).
cv::Mat with_rotated_rect(cv::Mat image, const cv::RotatedRect& rect, const cv::Scalar& fill = kBlue);

// A random image whose hue mask is random with the given share of kept pixels; with
// random_colours every pixel gets an arbitrary colour instead.
cv::Mat random_image(int cols, int rows, double kept_share, bool random_colours, unsigned seed);

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace box_test
