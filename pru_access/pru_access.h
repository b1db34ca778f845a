/* SPDX-License-Identifier: MIT */
// PRU access shared by led-command and pru-runner: one UIO device per program, the standard
// interrupt controller set-up, the PRU memories as arrays of 32-bit words, and teardown.
//
// Call pru_access_open first and pru_access_close last, once each per run.
#pragma once

#include <prussdrv.h>
#include <pruss_intc_mapping.h>

#include <cstdint>

// Resets the library, opens the device of an event-out line and programs the interrupt
// controller. On failure prints "prussdrv_open open failed", and on standard error a line
// naming `tool` and pruss-check, and returns false; the caller then ends with status 255
// without calling anything else here.
bool pru_access_open(unsigned int event_out_line, const char* tool);

// Base of a PRU memory (PRUSS0_PRU0_DATARAM, PRUSS0_SHARED_DATARAM, ...) as PRU words.
// nullptr when the library cannot map it, as for the shared RAM off AM33XX.
// The memory is the device's: use aligned 32-bit accesses only, no memcpy or memset.
volatile uint32_t* pru_access_map(unsigned int memory_id);

// Halts a PRU (0 or 1).
void pru_access_halt(unsigned int pru_number);

// Unmaps the memories and closes the device. The PRUs keep running.
void pru_access_close();

// Flushes standard output. When it could not all be written (a pipe whose reader has gone, a
// full disk) says so on standard error, naming `tool`, the reason and `outcome` (what was done
// all the same), and returns false: the caller then ends with status 255.
bool pru_access_output_written(const char* tool, const char* outcome);
