/* SPDX-License-Identifier: MIT */
#pragma once

#include "box_selection.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

// Stage images of the diagnostic mode. An image that cannot be written (a missing folder, no
// permission, a full disk) is named on standard error with the reason and the run goes on: the
// report stands without it, but the run then ends with a failure status.
struct StageImages {
    std::string prefix;
    bool all_written = true;
};

// The prefix used verbatim, then the fixed name: no separator, no directory is created.
std::string stage_path(const std::string& prefix, const char* name);

// Writes `image` as PNG under the prefix; on failure prints
// "box-detect: cannot write PATH: REASON" and clears `all_written`.
void write_stage(StageImages& stages, const char* name, const cv::Mat& image);

// "05-contours.png": the polygons in pale yellow on black.
void write_contour_image(StageImages& stages, cv::Size size,
                         const std::vector<Contour>& polygons,
                         const std::vector<cv::Vec4i>& hierarchy);

// "06-box.png": the box and its three captions, drawn straight onto `canvas`.
void write_box_image(StageImages& stages, cv::Mat& canvas, const cv::RotatedRect& box);
