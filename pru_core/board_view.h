/* SPDX-License-Identifier: MIT */
// What the cores see of the board: the PRU-ICSS window (global layout) and the DDR pool,
// both plain memory that a host may map and write at any time.
#pragma once

#include <cstdint>

namespace pru_core {

// Window offsets (the host's layout of the PRU-ICSS, AM33XX).
constexpr uint32_t kDataRam[2] = {0x00000, 0x02000};
constexpr uint32_t kDataRamSize = 0x2000;
constexpr uint32_t kSharedRam = 0x10000, kSharedRamSize = 0x3000;
constexpr uint32_t kIntc = 0x20000;
constexpr uint32_t kControl[2] = {0x22000, 0x24000};
constexpr uint32_t kCfg = 0x26000;
constexpr uint32_t kIram[2] = {0x34000, 0x38000};
constexpr uint32_t kIramWords = 2048;
constexpr uint32_t kWindowGlobal = 0x4A300000;  // where the window sits in the SoC's map
constexpr uint32_t kMinimumWindow = 0x3A000;    // must reach PRU1's instruction RAM

// Control-block registers, offsets from kControl[n].
enum : uint32_t {
    kRegControl = 0x00, kRegStatus = 0x04, kRegWakeupEn = 0x08, kRegCycle = 0x0C, kRegStall = 0x10,
    kRegCtbir0 = 0x20, kRegCtbir1 = 0x24, kRegCtppr0 = 0x28, kRegCtppr1 = 0x2C,
    kControlBlockSize = 0x30,
    kDebugBlock = 0x400, kDebugBlockSize = 0x100,  // GPREG0..31, CT_REG0..31: the host's view only
};
// In the debug block: GPREG0..31 (R0..R31) at kDebugBlock, then CT_REG0..31, read-only.
constexpr uint32_t kDebugCtReg = kDebugBlock + 0x80;

// CFG registers, offsets from kCfg, with the reset values of those a fresh board sets.
enum : uint32_t { kRegRevid = 0x00, kRegSyscfg = 0x04, kRegCgr = 0x10, kRegMiiRt = 0x2C, kRegSpp = 0x34 };
constexpr uint32_t kSyscfgStandbyInit = 1u << 4;  // 1: the OCP master port is closed
constexpr uint32_t kCfgRevidReset = 0x47000000, kSyscfgReset = 0x1A, kCgrReset = 0x24924, kMiiRtReset = 1;

// CONTROL bits.
enum : uint32_t {
    kSoftResetN = 1u << 0, kEnable = 1u << 1, kSleeping = 1u << 2, kCounterEnable = 1u << 3,
    kSingleStep = 1u << 8, kRunState = 1u << 15,
};

struct BoardView {
    uint8_t* window = nullptr;
    uint32_t window_size = 0;  // at least kMinimumWindow
    uint8_t* ddr = nullptr;    // may be null: no DDR pool
    uint32_t ddr_size = 0;
    uint32_t ddr_phys = 0;     // the pool's address as firmware sees it (sysfs map1/addr)

    volatile uint32_t* word(uint32_t offset) const
    {
        return reinterpret_cast<volatile uint32_t*>(window + offset);
    }
};

// The three scratch-pad banks, shared by both cores. Each holds images of R0..R29.
struct Scratchpad {
    uint8_t bank[3][120] = {};
    // The cycle of PRU0's last access to each bank: PRU1 touching it in that same
    // cycle loses the collision and stalls one cycle.
    uint64_t pru0_cycle[3] = {~0ull, ~0ull, ~0ull};
};

}  // namespace pru_core
