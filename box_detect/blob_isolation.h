/* SPDX-License-Identifier: MIT */
#pragma once

#include "stage_images.h"

#include <opencv2/core/mat.hpp>

// Both return the 8-bit contour input (0/255): the pixels whose hue is above 100 and that lie at
// least 3 city-block steps from every pixel whose hue is not.

// The documented chain of calls (HSV, split, threshold, L1 distance transform, threshold,
// convertTo), writing the stage images 01 to 04 on the way.
cv::Mat core_mask_with_stage_images(const cv::Mat& bgr, StageImages& stages);

// The same mask, byte for byte, computed more cheaply for the normal mode: the widest row
// kernels this CPU runs, or the given ones (the tests compare every set). Takes CV_8UC3 only
// (cv::Exception otherwise); an empty image gives an empty mask.
struct RowKernels;
cv::Mat core_mask(const cv::Mat& bgr);
cv::Mat core_mask(const cv::Mat& bgr, const RowKernels& kernels);
