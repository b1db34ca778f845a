/* SPDX-License-Identifier: MIT */
// The per-row pixel work of box-detect's normal mode, compiled once for the baseline instruction
// set (SSE2 on x86-64, NEON on armhf) and, on x86-64, once more for AVX2, chosen at run time.
#pragma once

#include <opencv2/core/hal/interface.h>

#include <vector>

struct RowKernels {
    const char* instruction_set;  // "AVX2", "SSE2", "NEON" or "scalar"

    // mask[x] = 255 where the 8-bit BGR2HSV hue of bgr[3x..3x+2] is above 100, else 0; exactly
    // what cv::cvtColor(COLOR_BGR2HSV) then cv::threshold(100) give.
    void (*hue_mask)(const uchar* bgr, uchar* mask, int cols);

    // out[x] = the minimum of above[x], below[x] and row[x - 1..x + 1]: the erosion by the 3x3
    // cross. row[-1] and row[cols] must be readable (255 where the image ends).
    void (*erode_cross)(const uchar* above, const uchar* row, const uchar* below, uchar* out,
                        int cols);
};

// Every kernel set that this build has and this CPU can run, the widest first. Honours
// OPENCV_CPU_DISABLE (e.g. OPENCV_CPU_DISABLE=AVX2 leaves the baseline set only).
std::vector<RowKernels> available_row_kernels();

// The widest of them, chosen once.
const RowKernels& row_kernels();
