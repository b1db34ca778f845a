// SPDX-License-Identifier: MIT
// The row kernels for AVX2, built with -mavx2 and run only where the CPU has it. OpenCV's public
// headers give code outside OpenCV's own build the baseline intrinsics only; these macros turn
// on the 256-bit ones, and CV_CPU_DISPATCH_MODE puts them in a namespace of their own so that
// they cannot be mistaken at link time for the baseline ones.
#ifndef __AVX2__
#error "row_kernels_avx2.cpp must be compiled with -mavx2"
#endif
#include <immintrin.h>
#define CV_CPU_DISPATCH_MODE AVX2
#define CV_AVX 1
#define CV_AVX2 1

#define ROW_KERNELS_NAMESPACE row_kernels_avx2
#include "row_kernels_impl.hpp"
