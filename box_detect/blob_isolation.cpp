// SPDX-License-Identifier: MIT
#include "blob_isolation.h"

#include "row_kernels.h"
#include "stage_images.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace {

constexpr double kHueLevel = 100.0;
constexpr double kCoreDistance = 2.0;

}  // namespace

cv::Mat core_mask_with_stage_images(const cv::Mat& bgr, StageImages& stages)
{
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV, 0);
    std::vector<cv::Mat> planes;
    cv::split(hsv, planes);
    // Plane 0 is the hue; the file name is historical.
    write_stage(stages, "01-value.png", planes[0]);

    cv::Mat hue_mask;
    cv::threshold(planes[0], hue_mask, kHueLevel, 255.0, cv::THRESH_BINARY);
    write_stage(stages, "02-threshold.png", hue_mask);

    cv::Mat distance;
    cv::distanceTransform(hue_mask, distance, cv::DIST_L1, cv::DIST_MASK_3, CV_32F);
    cv::Mat core;
    cv::threshold(distance, core, kCoreDistance, 255.0, cv::THRESH_BINARY);
    write_stage(stages, "03-distance.png", distance);
    write_stage(stages, "04-threshold.png", core);

    cv::Mat contour_input;
    core.convertTo(contour_input, CV_8U, 1.0, 0.0);
    return contour_input;
}

// Why an erosion gives the same mask: the L1 distance transform (mask 3 is exact for L1, and
// the image border is not a zero pixel) exceeds 2 exactly where no zero pixel of the hue mask
// lies within city-block distance 2, i.e. where the minimum of the mask over the L1 ball of
// radius 2 (the 5x5 diamond, centre included) is 255, pixels outside the image counting as 255.
// That diamond is the 3x3 cross applied twice; near the edges too, since a monotone path between
// two pixels of the image stays inside it. Where the mask has no zero pixel both give 255.
//
// Rows top..bottom-1 are made as a stream: at step j the hue row j, the once-eroded row j - 1
// and the core row j - 2, so three rows of each stage are kept, each with a 255 column on either
// side. A range of rows needs the 2 hue rows above and below that the diamond reaches.
static void core_rows(const cv::Mat& bgr, cv::Mat& core, int top, int bottom,
                      const RowKernels& kernels)
{
    const int rows = bgr.rows, cols = bgr.cols;
    const std::size_t stride = static_cast<std::size_t>(cols) + 2;
    std::vector<uchar> buffer(7 * stride, 255);
    // Row j of a stage in its ring of three (j >= top - 2 keeps the index non-negative).
    const auto ring = [&](int stage, int j) {
        return &buffer[(3 * stage + (j - top + 3) % 3) * stride + 1];
    };
    const uchar* const outside = &buffer[6 * stride + 1];
    const auto hue = [&](int j) -> const uchar* {
        return j < 0 || j >= rows ? outside : ring(0, j);
    };
    const auto once = [&](int j) -> const uchar* {
        return j < 0 || j >= rows ? outside : ring(1, j);
    };

    for (int j = top - 2; j < bottom + 2; ++j) {
        if (j >= 0 && j < rows)
            kernels.hue_mask(bgr.ptr<uchar>(j), ring(0, j), cols);
        const int m = j - 1;
        if (m >= top - 1 && m >= 0 && m < rows)
            kernels.erode_cross(hue(m - 1), hue(m), hue(m + 1), ring(1, m), cols);
        const int o = j - 2;
        if (o >= top)
            kernels.erode_cross(once(o - 1), once(o), once(o + 1), core.ptr<uchar>(o), cols);
    }
}

cv::Mat core_mask(const cv::Mat& bgr)
{
    return core_mask(bgr, row_kernels());
}

// Strips of 16 rows on OpenCV's thread pool, handed out in one run of strips per thread (of
// 64 rows at least): each run is one stream, so only 4 hue rows per run are made twice, and on
// one thread (the board's single core) none.
cv::Mat core_mask(const cv::Mat& bgr, const RowKernels& kernels)
{
    if (bgr.empty())
        return cv::Mat(bgr.size(), CV_8UC1);
    CV_Assert(bgr.type() == CV_8UC3);  // the row kernels read 3 bytes a pixel
    constexpr int kStripRows = 16;
    constexpr int kLeastRunRows = 64;
    cv::Mat core(bgr.size(), CV_8UC1);
    const int strips = (bgr.rows + kStripRows - 1) / kStripRows;
    const int runs = std::max(1, std::min(cv::getNumThreads(), bgr.rows / kLeastRunRows));
    if (runs == 1) {
        core_rows(bgr, core, 0, bgr.rows, kernels);
        return core;
    }
    cv::parallel_for_(
        cv::Range(0, strips),
        [&](const cv::Range& range) {
            core_rows(bgr, core, range.start * kStripRows,
                      std::min(range.end * kStripRows, bgr.rows), kernels);
        },
        runs);
    return core;
}
