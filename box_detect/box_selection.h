/* SPDX-License-Identifier: MIT */
#pragma once

#include <opencv2/core/types.hpp>

#include <cstddef>
#include <vector>

using Contour = std::vector<cv::Point>;

// One polygon per contour, in the same order (cv::approxPolyDP, epsilon 3 px, closed).
std::vector<Contour> approximate_polygons(const std::vector<Contour>& contours);

// Index of the polygon of largest positive area whose points all keep out of the 10-pixel
// band along every edge of a cols x rows image; an equal area keeps the earlier polygon.
// 0 when none qualifies, so the first contour stands in.
std::size_t select_polygon(const std::vector<Contour>& polygons, int cols, int rows);
