/* SPDX-License-Identifier: MIT */
#ifndef C_API_SCENARIO_H
#define C_API_SCENARIO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets up a line, writes `value` to shared RAM word 0, halts PRU1, exits.
 * Returns 0, or the number of the step that failed. */
int c_api_scenario(unsigned int line, unsigned int value);

#ifdef __cplusplus
}
#endif

#endif
