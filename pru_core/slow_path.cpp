// SPDX-License-Identifier: MIT
// The slow path: the rare instructions, program errors, HALT and SLP, and the work around the
// plain path (R31's inputs, R30's observer, event strobes, tracing).
#include "core.h"

#include "core_internal.h"
#include "operations.h"
#include "pruss_intc.h"

namespace pru_core {

void Core::slow(uint8_t kind, const Decoded& d)
{
    switch (kind) {
    case kHalt:
        return halt();
    case kSlp:
        return sleep(d.wake);
    case kXfr:
        return transfer(d);
    case kLoop:
        return start_loop(d);
    case kLoad:
    case kStore:
        return burst(d);
    case kMvi: {
        // A pointer is a register-file byte address held in r1.bN; --p and p++ step by the size.
        const unsigned size = 1u << d.length;
        if (time_ >= sync_until_) {
            // An event strobe waits for the other core; a pointer may reach R31.b0.
            const unsigned to = 4u * d.rd + field_byte(d.rd_sel);
            if (d.dst_mode != kMviDirect || (destination_flags(to, to + field_width(d.rd_sel) / 8) & kWritesR31))
                return block();
        }
        auto locate = [&](uint8_t mode, uint8_t sel, unsigned& at) {
            uint8_t& pointer = regs_.bytes[4 + sel];
            if (mode == kMviPreDecrement)
                pointer = static_cast<uint8_t>(pointer - size);
            at = pointer;
            if (mode == kMviPostIncrement)
                pointer = static_cast<uint8_t>(pointer + size);
            return at + size <= kRegisterBytes;
        };
        uint32_t value = 0;
        unsigned from = 0, to = 0;
        if (d.src_mode == kMviDirect) {
            if (d.rs1 == 31)
                store32(regs_.bytes, kR31Byte, r31_status());
            value = regs_.field(d.rs1, d.rs1_sel);
        } else {
            if (!locate(d.src_mode, d.rs1_sel, from))
                return fail(std::string(mnemonic(d)) + " reads past the register file from byte " + std::to_string(from));
            if (overlaps(from, from + size, kR31Byte, kRegisterBytes))
                store32(regs_.bytes, kR31Byte, r31_status());
            for (unsigned i = 0; i < size; ++i)
                value |= uint32_t{regs_.bytes[from + i]} << (8 * i);
        }
        if (size < 4)
            value &= (1u << (8 * size)) - 1;
        unsigned width = size;  // a direct destination takes its whole field, zero-extended
        if (d.dst_mode == kMviDirect) {
            to = 4u * d.rd + field_byte(d.rd_sel);
            width = field_width(d.rd_sel) / 8;
        } else if (!locate(d.dst_mode, d.rd_sel, to)) {
            return fail(std::string(mnemonic(d)) + " writes past the register file from byte " + std::to_string(to));
        }
        const uint8_t flags = destination_flags(to, to + width);
        if (flags & kWritesMacOperand)
            note_mac_operands();
        for (unsigned i = 0; i < width; ++i)
            regs_.bytes[to + i] = static_cast<uint8_t>(value >> (8 * i));
        return after_register_write(flags, time_);
    }
    case kBadTarget:
        next_pc_ = pc_;
        return fail("jump to word " + std::to_string(d.imm) + ", outside the instruction RAM (0..2047)");
    case kBadBranch: {
        // R31, if tested, was refreshed at the fetch.
        const uint32_t a = regs_.field(d.rs1, d.rs1_sel);
        const uint32_t b = d.io ? d.imm : regs_.field(d.rs2, d.rs2_sel);
        if (!branch_taken(branch_kind(d), a, b))
            return;
        next_pc_ = pc_;
        return fail("branch to word " + std::to_string(static_cast<int64_t>(pc_) + d.offset) +
                    ", outside the instruction RAM (0..2047)");
    }
    case kOutside:
        next_pc_ = pc_;
        return fail("PC outside the instruction RAM (0..2047)");
    default:
        next_pc_ = pc_;
        return fail(std::string("illegal instruction: ") + (d.why ? d.why : "unknown"));
    }
}

void Core::trace(const RegisterFile& before, uint64_t cycle, uint32_t pc, unsigned cost)
{
    if (!cost)
        return;  // a program error: nothing executed
    TraceRecord record{index_, cycle, pc, decoded_[pc].word, {}};
    for (unsigned n = 0; n < 32; ++n) {
        if (regs_.reg(n) != before.reg(n))
            record.changed.emplace_back(n, regs_.reg(n));
    }
    trace_observer_(record);
}

// The flags-driven checks after an instruction: a change of R30 goes to the pin observer;
// a write of R31.b0 with bit 5 set pulses event output 16 + bits 3..0.
void Core::after_register_write(uint8_t flags, uint64_t cycle)
{
    if (flags & kWritesR30) {
        const uint32_t r30 = regs_.reg(30);
        if (r30 != last_r30_) {
            last_r30_ = r30;
            if (pin_observer_)
                pin_observer_(cycle, r30);
        }
    }
    if (flags & kWritesR31) {
        const uint8_t strobe = regs_.bytes[kR31Byte];
        if (strobe & 0x20)
            pruss_intc_raise(board_.word(kIntc), 16u + (strobe & 0xFu));
    }
}

void Core::note_mac_operands()
{
    mac_before_[0] = regs_.reg(28);
    mac_before_[1] = regs_.reg(29);
    mac_written_at_ = retired_;
}

void Core::fail(const std::string& text)
{
    // The PC stays on the faulting instruction, as on a HALT: STATUS and pc() name it, not the
    // instruction after it that a memory instruction had already set up as the next.
    next_pc_ = pc_;
    error_ = ProgramError{index_, pc_, pc_ < kIramWords ? decoded_[pc_].word : 0u, text};
    cost_ = 0;
    halt_core();
}

void Core::halt()
{
    next_pc_ = pc_;  // the PC stays on the HALT
    halt_core();
}

void Core::halt_core()
{
    enabled_ = false;
    until_ = 0;
    // STATUS first: a host that sees RUNSTATE drop reads where the core stopped.
    __atomic_store_n(board_.word(kControl[index_] + kRegStatus), pc_ & 0xFFFF, __ATOMIC_RELEASE);
    publish_debug();
    if (!update_control(kEnable | kRunState, 0))
        resync_ = true;
}

void Core::sleep(bool wake_on_event)
{
    sleeping_ = true;
    wake_on_event_ = wake_on_event;
    until_ = 0;
    if (!update_control(0, kSleeping))
        resync_ = true;
}

uint32_t Core::r31_status() const
{
    const volatile uint32_t* intc = board_.word(kIntc);
    return static_cast<uint32_t>(pruss_intc_host_asserted(intc, 1)) << 31 |
           static_cast<uint32_t>(pruss_intc_host_asserted(intc, 0)) << 30 | gpi_;
}

}  // namespace pru_core
