/* SPDX-License-Identifier: MIT */
#pragma once

#include <opencv2/core/types.hpp>

// Restates a box from cv::minAreaRect in the OpenCV 3.1 convention, whatever release produced
// it (4.5.1 to 4.12 report the same box from its other side, with the angle in [0, 90]):
// - a point (both sides 0): angle 0;
// - a segment (one side 0): width is its length, height 0, angle in (-90, 90] along it;
// - otherwise: angle in [-90, 0) and width the side along that angle, so an axis-aligned box
//   reads angle -90 with width = its vertical extent.
// The rectangle covers the same pixels before and after; an angle is never -0.
cv::RotatedRect to_box_convention(const cv::RotatedRect& box);
