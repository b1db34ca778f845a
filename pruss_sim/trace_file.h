/* SPDX-License-Identifier: MIT */
// The instruction trace of a run (`pruss-sim run --trace`, the Python module's board.trace):
// one line per executed instruction, in the cycle-by-cycle order, with the registers it changed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "core.h"

namespace pruss_sim {

class TraceFile {
public:
    // BoardError when `path` cannot be written. `failed` is called once, at the first write
    // that fails (a full disk), so that the run stops: nothing more is traced.
    explicit TraceFile(const std::string& path, std::function<void()> failed = {});
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // PRU0 cycle 12 pc 0x0003 add r2, r2, 1    r2=0x00000005
    void write(const pru_core::TraceRecord& record);
    // False when what was written did not all reach the file; error() says why.
    bool flush();
    int error() const { return error_; }

private:
    void fail();

    std::FILE* file_;
    std::function<void()> failed_;
    int error_ = 0;
};

}  // namespace pruss_sim
