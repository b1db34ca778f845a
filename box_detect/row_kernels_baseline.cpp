// SPDX-License-Identifier: MIT
// The row kernels in the instruction set the whole program is built for (SSE2 on x86-64, NEON
// on armhf, where this file alone gets -mfpu=neon).
#define ROW_KERNELS_NAMESPACE row_kernels_baseline
#include "row_kernels_impl.hpp"
