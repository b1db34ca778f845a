// SPDX-License-Identifier: MIT
// Prints which instruction sets box-detect's parts can take on this CPU, as this process sees it
// (run it under valgrind to see valgrind's CPU): one-core.sh puts the lines into its report.
#include "row_kernels.h"

#include <opencv2/core/utility.hpp>

#include <cstdio>

int main()
{
    std::printf("row kernels (hue mask, erosion): %s\n", row_kernels().instruction_set);
    std::printf("OpenCV dispatch: %s\n", cv::checkHardwareSupport(CV_CPU_AVX2)   ? "AVX2"
                                         : cv::checkHardwareSupport(CV_CPU_SSE4_1) ? "SSE4.1"
                                                                                   : "baseline");
    std::printf("OpenCV CPU features: %s\n", cv::getCPUFeaturesLine().c_str());
#if defined(__x86_64__)
    // libjpeg-turbo and libpng choose their SIMD code from the same CPUID bits.
    __builtin_cpu_init();
    std::printf("CPU: avx2 %s, avx512f %s\n", __builtin_cpu_supports("avx2") ? "yes" : "no",
                __builtin_cpu_supports("avx512f") ? "yes" : "no");
#endif
    return 0;
}
