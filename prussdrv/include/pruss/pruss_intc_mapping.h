/* SPDX-License-Identifier: MIT */
/*
 * <pruss/pruss_intc_mapping.h>: the spelling that builds written for TI's package use. The
 * header itself is the one in the directory above; this name only leads there.
 */
#include "../pruss_intc_mapping.h"
