// SPDX-License-Identifier: MIT
#include "pru_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool pru_access_open(unsigned int event_out_line, const char* tool) {
    // Both tools program the same routing, so a second tool running beside the first
    // only sets the controller again to the values it already has.
    tpruss_intc_initdata intc_setup = PRUSS_INTC_INITDATA;

    prussdrv_init();
    if (prussdrv_open(event_out_line) != 0) {
        std::puts("prussdrv_open open failed");
        // Standard output keeps its one documented line; the way on goes beside it.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: run pruss-check to see why\n", tool);
        return false;
    }
    prussdrv_pruintc_init(&intc_setup);
    return true;
}

volatile uint32_t* pru_access_map(unsigned int memory_id) {
    void* base = nullptr;
    if (prussdrv_map_prumem(memory_id, &base) != 0) return nullptr;
    return static_cast<volatile uint32_t*>(base);
}

void pru_access_halt(unsigned int pru_number) { prussdrv_pru_disable(pru_number); }

void pru_access_close() { prussdrv_exit(); }

bool pru_access_output_written(const char* tool, const char* outcome) {
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return true;
    // The flush's errno is this failure's; after an earlier failed write it may be anything.
    const char* reason = flushed ? "output error" : std::strerror(errno);
    std::fprintf(stderr, "%s: cannot write to standard output: %s; %s\n", tool, reason, outcome);
    return false;
}
