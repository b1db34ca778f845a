#pragma once

#include "box_selection.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

// Stage images of the diagnostic mode. Write failures (a missing folder, no permission) are
// deliberately not reported: the images are a by-product and the report stands without them.

// The prefix used verbatim, then the fixed name: no separator, no directory is created.
std::string stage_path(const std::string& prefix, const char* name);

// "05-contours.png": the polygons in pale yellow on black.
void write_contour_image(const std::string& prefix, cv::Size size,
                         const std::vector<Contour>& polygons,
                         const std::vector<cv::Vec4i>& hierarchy);

// "06-box.png": the box and its three captions, drawn straight onto `canvas`.
void write_box_image(const std::string& prefix, cv::Mat& canvas, const cv::RotatedRect& box);
