// SPDX-License-Identifier: MIT
#include "box_selection.h"

#include <opencv2/imgproc.hpp>

// Simplifies each contour into a closed polygon, then picks the largest one clear of the border;
// positions match across both lists, so the returned index also finds the unsimplified contour.
std::vector<Contour> approximate_polygons(const std::vector<Contour>& contours)
{
    std::vector<Contour> polygons(contours.size());
    for (std::size_t i = 0; i < contours.size(); ++i)
        cv::approxPolyDP(contours[i], polygons[i], 3.0, true);
    return polygons;
}

std::size_t select_polygon(const std::vector<Contour>& polygons, int cols, int rows)
{
    std::size_t selected = 0;
    double best_area = 0.0;
    for (std::size_t j = 0; j < polygons.size(); ++j) {
        const cv::Rect r = cv::boundingRect(polygons[j]);
        // boundingRect counts both end pixels, so this keeps every point in columns
        // 10..cols-11 and rows 10..rows-11.
        const bool clear_of_band = r.x > 9 && r.y > 9 && r.x + r.width <= cols - 10 &&
                                   r.y + r.height <= rows - 10;
        if (!clear_of_band)
            continue;
        const double area = cv::contourArea(polygons[j], false);
        // Starting from 0, the strict test passes over polygons collapsed to a point or line,
        // whose area is 0.
        if (area > best_area) {
            best_area = area;
            selected = j;
        }
    }
    // An empty list also gives 0, so check for emptiness before indexing.
    return selected;
}
