// SPDX-License-Identifier: MIT
#include "memory_board.h"

#include <cstring>
#include <stdexcept>

#include "pruss_intc.h"

namespace pru_core::testing {

// Backs a complete two-core board with two heap buffers, so a test can load, start and inspect
// firmware through window offsets. The reset values go into the window before the cores and
// peripherals are built on it. From then on the helpers and the simulated hardware share that
// memory: a register written here is a plain store, which the cores pick up when they synchronise.
// view_ holds raw pointers into both vectors, so neither may be resized afterwards.
MemoryBoard::MemoryBoard() : window_(kWindowSize), ddr_(kDdrSize)
{
    view_.window = window_.data();
    view_.window_size = kWindowSize;
    view_.ddr = ddr_.data();
    view_.ddr_size = kDdrSize;
    view_.ddr_phys = kDdrPhys;
    write_word(kControl[0], kSoftResetN);
    write_word(kControl[1], kSoftResetN);
    write_word(kCfg + kRegRevid, kCfgRevidReset);
    write_word(kCfg + kRegSyscfg, kSyscfgReset);  // the OCP master port closed, as after a reset
    write_word(kCfg + kRegCgr, kCgrReset);
    write_word(kCfg + kRegMiiRt, kMiiRtReset);
    pruss_ = std::make_unique<Pruss>(view_);
    peripherals_ = std::make_unique<pru_periph::Peripherals>(view_.word(kIntc), view_.word(kCfg + kRegMiiRt));
    // Needs both objects: this puts the peripherals' devices on the buses that pruss_ owns.
    peripherals_->map(*pruss_);
}

uint32_t MemoryBoard::read_word(uint32_t offset) const
{
    if (offset % 4 != 0 || offset + 4 > window_.size())
        throw std::out_of_range("window offset");
    uint32_t value;
    std::memcpy(&value, window_.data() + offset, 4);
    return value;
}

void MemoryBoard::write_word(uint32_t offset, uint32_t value)
{
    if (offset % 4 != 0 || offset + 4 > window_.size())
        throw std::out_of_range("window offset");
    std::memcpy(window_.data() + offset, &value, 4);
}

std::vector<uint8_t> MemoryBoard::read_bytes(uint32_t offset, size_t count) const
{
    if (offset + count > window_.size())
        throw std::out_of_range("window offset");
    return std::vector<uint8_t>(window_.begin() + offset, window_.begin() + offset + count);
}

void MemoryBoard::write_bytes(uint32_t offset, const std::vector<uint8_t>& bytes)
{
    if (offset + bytes.size() > window_.size())
        throw std::out_of_range("window offset");
    std::memcpy(window_.data() + offset, bytes.data(), bytes.size());
}

void MemoryBoard::load_text(unsigned n, const std::vector<uint32_t>& words)
{
    if (words.size() > kIramWords)
        throw std::length_error("more than 2048 instruction words");
    for (size_t i = 0; i < words.size(); ++i)
        write_word(kIram[n & 1] + 4 * static_cast<uint32_t>(i), words[i]);
}

void MemoryBoard::load_data(unsigned n, const std::vector<uint8_t>& bytes)
{
    // write_bytes checks only against the whole window, so without this limit a longer image would
    // spill into whatever follows the data RAM.
    if (bytes.size() > kDataRamSize)
        throw std::length_error("more than 8 KB of data");
    write_bytes(kDataRam[n & 1], bytes);
}

uint32_t MemoryBoard::control(unsigned n) const
{
    return read_word(kControl[n & 1]);
}

void MemoryBoard::write_control(unsigned n, uint32_t value)
{
    write_word(kControl[n & 1], value);
}

bool MemoryBoard::run_until_stopped(unsigned n, uint64_t max_cycles)
{
    // Takes in a CONTROL value written since the last run; otherwise a core just started would
    // still look disabled and the loop would return at once.
    pruss_->sync();
    // The budget is rounded up to whole steps of 16: max_cycles = 100 allows 7 steps, 112 cycles.
    // Both cores advance, so the other one may run a few cycles past the stop.
    for (uint64_t done = 0; done < max_cycles; done += 16) {
        if (!core(n).enabled())
            return true;
        pruss_->run(16);
    }
    // Catches a stop during the last step, which the check at the top of the loop no longer sees.
    return !core(n).enabled();
}

void MemoryBoard::standard_intc()
{
    volatile uint32_t* intc = view_.word(kIntc);
    struct Route {
        unsigned event, channel;
    };
    const Route routes[] = {{16, 0}, {17, 1}, {18, 0}, {19, 2}, {20, 3}, {21, 0}, {22, 1}, {23, 1}};
    for (const Route& route : routes) {
        // Each map word holds four events, one per byte: event 22 lands in word 5 of the map at
        // shift 16, where its channel 1 replaces the low four bits of that byte.
        const unsigned word = PRUSS_INTC_CMR0 / 4 + route.event / 4;
        const unsigned shift = 8 * (route.event % 4);
        intc[word] = (intc[word] & ~(0xFu << shift)) | route.channel << shift;
        pruss_intc_write(intc, PRUSS_INTC_EISR, route.event);
    }
    intc[PRUSS_INTC_HMR0 / 4] = 0x03020100;  // channel c to host c, for channels 0..3
    for (unsigned host = 0; host < 4; ++host)
        pruss_intc_write(intc, PRUSS_INTC_HIEISR, host);
    // The global enable comes last, once routes and hosts are in place.
    intc[PRUSS_INTC_GER / 4] = 1;
}

void MemoryBoard::raise_event(unsigned event)
{
    pruss_intc_write(view_.word(kIntc), PRUSS_INTC_SISR, event);
}

void MemoryBoard::open_ocp_port()
{
    // Read-modify-write keeps the other SYSCFG bits; the buses' port gate was given this same
    // word.
    write_word(kCfg + kRegSyscfg, read_word(kCfg + kRegSyscfg) & ~kSyscfgStandbyInit);
}

bool MemoryBoard::event_pending(unsigned event) const
{
    // One bit per event, 32 to a word: event 40 is bit 8 of the second word.
    return (read_word(kIntc + PRUSS_INTC_SRSR0 + 4 * (event / 32)) >> (event % 32)) & 1;
}

}  // namespace pru_core::testing
