/* SPDX-License-Identifier: MIT */
// The LED command block in the PRU shared data RAM and the command line that fills it. Kept out
// of main so the argument reading can be exercised in-process, against a simulated board.
#pragma once

#include <cstdint>

struct LedParameters {
    int32_t red = 33;
    int32_t green = 33;
    int32_t blue = 33;
    int32_t time = 10000;
    int32_t animation = 3;
};

// Option-value pairs, left to right, a later one overriding an earlier one. Anything else is
// reported on standard output and skipped, so a typo costs one setting, not the command.
LedParameters read_arguments(int argc, char** argv);

// The word the firmware reads the colour from: red<<24 | green<<16 | blue<<8.
uint32_t colour_word(const LedParameters& parameters);

// Stores the block through the open PRU access, the command word last; false when the shared
// data RAM cannot be mapped (it exists on AM33XX only). While PRU1 runs and the previous command
// is still posted, first waits a few frames for the firmware to take it, then says on standard
// error that it was not taken and posts all the same.
bool post_led_command(const LedParameters& parameters);
