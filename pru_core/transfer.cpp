// SPDX-License-Identifier: MIT
// Transfers: bursts to and from memory; XIN, XOUT and XCHG with the multiplier and the
// scratch pad.
#include "core.h"

#include <algorithm>

#include "core_internal.h"

namespace pru_core {

unsigned Core::byte_count(const Decoded& d) const
{
    return d.length < kLengthFromR0 ? d.length + 1u : regs_.bytes[d.length - kLengthFromR0];
}

void Core::burst(const Decoded& d)
{
    const bool load = d.op == Op::lbbo || d.op == Op::lbco;
    const unsigned length = byte_count(d);
    const unsigned first = 4u * d.rd + d.rd_sel;
    if (length == 0)
        return fail(std::string(mnemonic(d)) + " with a byte count of 0 in r0.b" +
                    std::to_string(d.length - kLengthFromR0));
    if (first + length > kRegisterBytes)
        return fail(std::string(mnemonic(d)) + " of " + std::to_string(length) + " bytes from r" +
                    std::to_string(d.rd) + ".b" + std::to_string(d.rd_sel) +
                    " runs past the end of the register file");
    const uint32_t base = d.op == Op::lbco || d.op == Op::sbco ? constants_.entry[d.rs1] : regs_.reg(d.rs1);
    const uint32_t offset = d.io ? d.imm : regs_.field(d.rs2, d.rs2_sel);
    const uint32_t address = base + offset;  // wraps at 32 bits
    if (time_ >= sync_until_) {
        // Plain memory changes only through stores, which the other core's horizon covers.
        // Devices see their accesses in the order of the cycle-by-cycle run (they bring their
        // state forward to each access); the other core's control block shows its every step.
        const Device* device = bus_.device_at(address);
        if (device && !(load && device == own_block_))
            return block();
    }
    if (load) {
        uint8_t data[kRegisterBytes];
        unsigned cycles = 0;
        if (!access(address, data, length, false, cycles))
            return;
        const uint8_t flags = destination_flags(first, first + length);
        if (flags & kWritesMacOperand)
            note_mac_operands();
        std::memcpy(regs_.bytes + first, data, length);
        cost_ = cycles;
        if (counting_)
            stall_ += cycles - 1;  // cycles in which no instruction was fetched
        after_register_write(flags, time_);
        return;
    }
    if (overlaps(first, first + length, kR31Byte, kRegisterBytes))
        store32(regs_.bytes, kR31Byte, r31_status());
    unsigned cycles = 0;
    access(address, regs_.bytes + first, length, true, cycles);
}

void Core::transfer(const Decoded& d)
{
    const unsigned length = byte_count(d);
    const unsigned first = 4u * d.rd + d.rd_sel;
    const std::string name = mnemonic(d);
    if (length == 0)
        return fail(name + " with a byte count of 0 in r0.b" + std::to_string(d.length - kLengthFromR0));
    if (first + length > kR31Byte)
        return fail(name + " of " + std::to_string(length) + " bytes from r" + std::to_string(d.rd) +
                    ".b" + std::to_string(d.rd_sel) + " runs past r30.b3");
    const unsigned end = first + length;
    const uint8_t flags = destination_flags(first, end);
    switch (d.device) {
    case kDeviceZero:
    case kDeviceFill:
        if (d.op != Op::xin)
            return fail(name + " to device " + std::to_string(d.device) + ", which can only be read");
        if (flags & kWritesMacOperand)
            note_mac_operands();
        std::memset(regs_.bytes + first, d.device == kDeviceFill ? 0xFF : 0x00, length);
        after_register_write(flags, time_);
        return;
    case kDeviceMac:
        transfer_mac(d, first, end);
        return;
    case 10:
    case 11:
    case 12:
        transfer_scratchpad(d, first, end);
        return;
    case 14:
        return fail(name + " to device 14 (direct connection to the other PRU), which is not modelled");
    default:
        return fail(name + " to device " + std::to_string(d.device) + ", which does not exist");
    }
}

// The multiplier: R25 is MAC_CTRL_STATUS, R26/R27 the 64-bit result.
void Core::transfer_mac(const Decoded& d, unsigned first, unsigned end)
{
    constexpr unsigned kR25Byte = 100, kR28End = 112;
    if (first < kR25Byte || end > kR28End)
        return fail(std::string(mnemonic(d)) + " 0 outside r25..r27, the multiplier's registers");
    if (d.op == Op::xchg)
        return fail("xchg with the multiplier, which only takes xin and xout");
    uint8_t device[12];
    // In multiply mode the product is of the operands as they were when the previous
    // instruction started: one instruction must pass between an operand write and XIN.
    uint32_t r28 = regs_.reg(28), r29 = regs_.reg(29);
    if (mac_written_at_ + 1 == retired_) {
        r28 = mac_before_[0];
        r29 = mac_before_[1];
    }
    const uint64_t result = mac_.accumulate ? mac_.accumulator : static_cast<uint64_t>(r28) * r29;
    const uint32_t status = (mac_.accumulate ? 1u : 0u) | (mac_.carry ? 2u : 0u);
    store32(device, 0, status);
    store32(device, 4, static_cast<uint32_t>(result));
    store32(device, 8, static_cast<uint32_t>(result >> 32));
    if (d.op == Op::xin) {
        const uint8_t flags = destination_flags(first, end);
        std::memcpy(regs_.bytes + first, device + (first - kR25Byte), end - first);
        after_register_write(flags, time_);
        return;
    }
    if (first >= kR25Byte + 4)
        return;  // only MAC_CTRL_STATUS takes writes
    std::memcpy(device + (first - kR25Byte), regs_.bytes + first, std::min(end, kR25Byte + 4) - first);
    const uint32_t control = load32(device, 0);
    // A write with the mode bit set accumulates the current operands, then bit 1 clears
    // the accumulator and its carry (so 3 leaves a cleared accumulator).
    if (control & 1) {
        const uint64_t product = static_cast<uint64_t>(regs_.reg(28)) * regs_.reg(29);
        const uint64_t sum = mac_.accumulator + product;
        if (sum < mac_.accumulator)
            mac_.carry = true;
        mac_.accumulator = sum;
    }
    if (control & 2) {
        mac_.accumulator = 0;
        mac_.carry = false;
    }
    mac_.accumulate = control & 1;
}

void Core::transfer_scratchpad(const Decoded& d, unsigned first, unsigned end)
{
    const unsigned bank = d.device - 10u;
    if (end > kR30Byte)
        return fail(std::string(mnemonic(d)) + " of r30 or r31: a scratch-pad bank holds r0..r29");
    if (time_ >= sync_until_)
        return block();  // the banks and their collisions are shared with the other core
    // Two cores on one bank in the same cycle: PRU0 wins, PRU1 waits a cycle.
    if (index_ == 0) {
        scratchpad_.pru0_cycle[bank] = time_;
    } else if (scratchpad_.pru0_cycle[bank] == time_) {
        cost_ += 1;
        if (counting_)
            stall_ += 1;
    }
    // CFG SPP bit 1: register r moves to bank register (r + R0[4:0]) mod 30.
    const uint32_t spp = __atomic_load_n(board_.word(kCfg + kRegSpp), __ATOMIC_ACQUIRE);
    const unsigned shift = (spp & 2) ? regs_.bytes[0] & 0x1F : 0;
    auto bank_byte = [&](unsigned k) { return ((k / 4 + shift) % 30) * 4 + k % 4; };
    const uint8_t flags = d.op == Op::xout ? 0 : destination_flags(first, end);
    if (flags & kWritesMacOperand)
        note_mac_operands();
    uint8_t* image = scratchpad_.bank[bank];
    for (unsigned k = first; k < end; ++k) {
        uint8_t& cell = image[bank_byte(k)];
        const uint8_t reg = regs_.bytes[k];
        if (d.op != Op::xout)
            regs_.bytes[k] = cell;
        if (d.op != Op::xin)
            cell = reg;
    }
    after_register_write(flags, time_);
}

// Through the bus, in this core's local map; a refusal is the core's program error.
bool Core::access(uint32_t address, uint8_t* data, unsigned length, bool store, unsigned& cycles)
{
    if (!bus_.access(address, data, length, store, AccessContext{time_, index_}, cycles, bus_error_)) {
        fail(bus_error_);
        return false;
    }
    if (bus_.deadline_moved()) {
        moved_at_ = time_;
        yield_now();
    }
    return true;
}

}  // namespace pru_core
