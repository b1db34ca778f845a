// SPDX-License-Identifier: MIT
#include "row_kernels.h"

#include <opencv2/core/utility.hpp>

namespace row_kernels_baseline {
// Collects the row kernel sets as function pointers into one namespace per instruction set, and
// keeps the front set for the rest of the run. The declarations repeat the signatures of the
// shared implementation, which is compiled once into each namespace, so the three must change
// together.
const char* instruction_set();
void hue_mask(const uchar* bgr, uchar* mask, int cols);
void erode_cross(const uchar* above, const uchar* row, const uchar* below, uchar* out, int cols);
}  // namespace row_kernels_baseline

#ifdef BOX_DETECT_AVX2_KERNELS
namespace row_kernels_avx2 {
void hue_mask(const uchar* bgr, uchar* mask, int cols);
void erode_cross(const uchar* above, const uchar* row, const uchar* below, uchar* out, int cols);
}  // namespace row_kernels_avx2
#endif

std::vector<RowKernels> available_row_kernels()
{
    std::vector<RowKernels> sets;
#ifdef BOX_DETECT_AVX2_KERNELS
    // cv::checkHardwareSupport leaves out what OPENCV_CPU_DISABLE names.
    if (cv::checkHardwareSupport(CV_CPU_AVX2))
        sets.push_back({"AVX2", row_kernels_avx2::hue_mask, row_kernels_avx2::erode_cross});
#endif
    // Added unconditionally and last, so the list is not empty and its front is the widest set.
    sets.push_back({row_kernels_baseline::instruction_set(), row_kernels_baseline::hue_mask,
                    row_kernels_baseline::erode_cross});
    return sets;
}

const RowKernels& row_kernels()
{
    // Initialised on the first call only.
    static const RowKernels widest = available_row_kernels().front();
    return widest;
}
