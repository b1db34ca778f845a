// SPDX-License-Identifier: MIT
// ti_example.c built as C++: programs of TI's library are often C++ ones.
#define TI_EXAMPLE ti_example_cxx
#include "ti_example.c"
