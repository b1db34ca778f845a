#include "blob_isolation.h"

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
// radius 2 (the 5x5 diamond, centre included) is 255. That minimum is cv::erode with the
// diamond and the default border value, which lets pixels outside the image count as 255.
// Where the mask has no zero pixel at all both give 255 everywhere.
//
// The image is done in strips of rows on OpenCV's thread pool, each strip from the BGR rows to
// its rows of the core mask while they are in cache; no full-size HSV image, plane or hue mask
// is ever made. A strip's hue mask takes the 2 rows above and below that its diamond reaches.
cv::Mat core_mask(const cv::Mat& bgr)
{
    constexpr int kStripRows = 16;
    constexpr int kReach = 2;
    const cv::Mat diamond = (cv::Mat_<uchar>(5, 5) << 0, 0, 1, 0, 0,
                                                       0, 1, 1, 1, 0,
                                                       1, 1, 1, 1, 1,
                                                       0, 1, 1, 1, 0,
                                                       0, 0, 1, 0, 0);
    cv::Mat core(bgr.size(), CV_8UC1);
    const int strips = (bgr.rows + kStripRows - 1) / kStripRows;
    cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range& range) {
        cv::Mat hsv, hue_mask;
        for (int s = range.start; s < range.end; ++s) {
            const int top = s * kStripRows;
            const int bottom = std::min(top + kStripRows, bgr.rows);
            const int above = std::max(top - kReach, 0);
            const int below = std::min(bottom + kReach, bgr.rows);
            cv::cvtColor(bgr.rowRange(above, below), hsv, cv::COLOR_BGR2HSV, 0);
            cv::extractChannel(hsv, hue_mask, 0);
            cv::threshold(hue_mask, hue_mask, kHueLevel, 255.0, cv::THRESH_BINARY);
            // Eroding the strip's own rows as a view lets the erosion read the extra rows
            // around them as neighbours; only the image's own edges act as border.
            cv::Mat out = core.rowRange(top, bottom);
            cv::erode(hue_mask.rowRange(top - above, bottom - above), out, diamond);
        }
    });
    return core;
}
