/* SPDX-License-Identifier: MIT */
#ifndef TI_EXAMPLE_H
#define TI_EXAMPLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The same program built as C and as C++. Returns 0, or the number of the step that failed. */
int ti_example_c(const char *firmware);
int ti_example_cxx(const char *firmware);

#ifdef __cplusplus
}
#endif

#endif
