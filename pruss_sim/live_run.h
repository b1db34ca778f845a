/* SPDX-License-Identifier: MIT */
/*
 * Whether a `pruss-sim run` executes a simulated board: the one answer that the simulation
 * library, pruss-sim's commands and the board tools (pruss-check, pru-runner) all give.
 * A run names itself in DIR/run.status while it lives; a run that was killed leaves the file
 * behind with a process that is gone, and then nothing executes the board's cores.
 */
#ifndef PRUSS_SIM_LIVE_RUN_H
#define PRUSS_SIM_LIVE_RUN_H

#ifdef __cplusplus
extern "C" {
#endif

/* The process id of the live run executing the board in `dir`, or 0 when none does. */
long pruss_sim_live_run(const char *dir);

#ifdef __cplusplus
}
#endif

#endif
