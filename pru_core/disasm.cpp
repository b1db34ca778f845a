// SPDX-License-Identifier: MIT
#include "disasm.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace pru_core {
namespace {

std::string number(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, value < 256 ? "%u" : "0x%x", value);
    return text;
}

std::string field(uint8_t reg, uint8_t sel)
{
    static const char* const suffix[8] = {".b0", ".b1", ".b2", ".b3", ".w0", ".w1", ".w2", ""};
    return "r" + std::to_string(reg) + suffix[sel & 7];
}

// Bursts and transfers name only a register and its starting byte.
std::string address(uint8_t reg, uint8_t start_byte)
{
    std::string text = "&r" + std::to_string(reg);
    if (start_byte != 0)
        text += ".b" + std::to_string(start_byte);
    return text;
}

// One side of an indirect move: a pointer byte of r1 in its mode, or a field.
std::string mvi_side(uint8_t mode, uint8_t reg, uint8_t sel)
{
    const std::string pointer = "r1.b" + std::to_string(sel & 3);
    switch (mode) {
    case kMviPointer: return "*" + pointer;
    case kMviPostIncrement: return "*" + pointer + "++";
    case kMviPreDecrement: return "*--" + pointer;
    default: return field(reg, sel);
    }
}

std::string length(uint8_t code)
{
    if (code >= kLengthFromR0)
        return "b" + std::to_string(code - kLengthFromR0);
    return std::to_string(code + 1);
}

std::string op2(const Decoded& d)
{
    return d.io ? number(d.imm) : field(d.rs2, d.rs2_sel);
}

std::string comment(uint32_t pc, uint32_t word)
{
    char text[32];
    std::snprintf(text, sizeof text, "// %04x: %08x", pc, word);
    return text;
}

std::string word_directive(uint32_t word)
{
    char text[24];
    std::snprintf(text, sizeof text, ".word 0x%08x", word);
    return text;
}

}  // namespace

std::optional<uint32_t> static_target(const Decoded& d, uint32_t pc)
{
    switch (d.op) {
    case Op::jmp:
    case Op::jal:
        if (d.io)
            return d.imm;
        return std::nullopt;
    case Op::qb:
    case Op::qbbs:
    case Op::qbbc:
    case Op::loop:
    case Op::iloop:
        return static_cast<uint32_t>(static_cast<int64_t>(pc) + d.offset) & 0xFFFF;
    default:
        return std::nullopt;
    }
}

std::string label(uint32_t word_address)
{
    char text[16];
    std::snprintf(text, sizeof text, "L%04X", word_address & 0xFFFF);
    return text;
}

std::string disassemble(uint32_t word, uint32_t pc)
{
    const Decoded d = decode(word);
    const std::string name = mnemonic(d);
    auto target = [&] { return label(static_target(d, pc).value_or(0)); };
    switch (d.op) {
    case Op::illegal:
        return word_directive(word);
    case Op::not_:
        return name + " " + field(d.rd, d.rd_sel) + ", " + field(d.rs1, d.rs1_sel);
    case Op::ldi:
        return name + " " + field(d.rd, d.rd_sel) + ", " + number(d.imm);
    case Op::jmp:
        return name + " " + (d.io ? target() : field(d.rs2, d.rs2_sel));
    case Op::jal:
        return name + " " + field(d.rd, d.rd_sel) + ", " + (d.io ? target() : field(d.rs2, d.rs2_sel));
    case Op::halt:
        return name;
    case Op::mvi:
        return name + " " + mvi_side(d.dst_mode, d.rd, d.rd_sel) + ", " + mvi_side(d.src_mode, d.rs1, d.rs1_sel);
    case Op::slp:
        return name + (d.wake ? " 1" : " 0");
    case Op::xin:
    case Op::xout:
    case Op::xchg:
        if (d.op == Op::xin && (d.device == kDeviceZero || d.device == kDeviceFill))
            return name + " " + address(d.rd, d.rd_sel) + ", " + length(d.length);
        return name + " " + std::to_string(d.device) + ", " + address(d.rd, d.rd_sel) + ", " +
               length(d.length);
    case Op::loop:
    case Op::iloop:
        return name + " " + target() + ", " +
               (d.io ? number(d.imm + 1) : field(d.rs2, d.rs2_sel));
    case Op::qb:
        if (d.cond == 7)
            return name + " " + target();
        return name + " " + target() + ", " + field(d.rs1, d.rs1_sel) + ", " + op2(d);
    case Op::qbbs:
    case Op::qbbc:
        return name + " " + target() + ", " + field(d.rs1, d.rs1_sel) + ", " + op2(d);
    case Op::sbbo:
    case Op::lbbo:
        return name + " " + address(d.rd, d.rd_sel) + ", " + field(d.rs1, kSelWhole) + ", " + op2(d) +
               ", " + length(d.length);
    case Op::sbco:
    case Op::lbco:
        return name + " " + address(d.rd, d.rd_sel) + ", c" + std::to_string(d.rs1) + ", " + op2(d) +
               ", " + length(d.length);
    default:
        return name + " " + field(d.rd, d.rd_sel) + ", " + field(d.rs1, d.rs1_sel) + ", " + op2(d);
    }
}

// What an assembler refuses although the word decodes: a fixed byte count running past the
// register file (bursts) or past R30.b3 (transfers), a transfer starting at R31, a CLR/SET
// bit number above 31, an LDI value wider than its field (which the core would truncate), a
// loop ending one word after it, and indirect moves it would write otherwise.
static bool assembler_accepts(const Decoded& d)
{
    const unsigned first = 4u * d.rd + d.rd_sel;
    switch (d.op) {
    case Op::sbbo:
    case Op::lbbo:
    case Op::sbco:
    case Op::lbco:
        return d.length >= kLengthFromR0 || first + d.length + 1 <= 128;
    case Op::xin:
    case Op::xout:
    case Op::xchg:
        if ((d.device == kDeviceZero || d.device == kDeviceFill) && (d.op != Op::xin || d.length >= kLengthFromR0))
            return false;  // zero and fill take a byte count, not R0.bN
        if (first >= 124)
            return false;  // r31 is not on the transfer bus
        return d.length >= kLengthFromR0 || first + d.length + 1 <= 124;
    case Op::loop:
    case Op::iloop:
        return d.offset >= 2;
    case Op::mvi:
        // Without a pointer the assembler writes AND; a direct source wider than the move is
        // narrowed to its low bytes.
        if (d.dst_mode == kMviDirect && d.src_mode == kMviDirect)
            return false;
        return d.src_mode != kMviDirect || field_width(d.rs1_sel) <= 8u << d.length;
    case Op::clr:
    case Op::set:
        return !d.io || d.imm < 32;
    case Op::ldi:
        return field_width(d.rd_sel) > 16 || d.imm < (1u << field_width(d.rd_sel));
    default:
        return true;
    }
}

std::string listing(const std::vector<uint32_t>& words, uint32_t origin)
{
    // Labels only inside the image and the instruction RAM (0..2047).
    const uint64_t end = static_cast<uint64_t>(origin) + words.size();
    auto inside = [&](uint32_t target) { return target >= origin && target <= end && target < 2048; };

    // An instruction is listed as such only when the assembler gives back the same word
    // for its text: canonical encoding, and every target a label of this listing.
    std::vector<bool> as_instruction(words.size());
    std::set<uint32_t> labels;
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t pc = static_cast<uint32_t>(origin + i);
        const Decoded d = decode(words[i]);
        if (d.op == Op::illegal || encode(d) != words[i] || !assembler_accepts(d))
            continue;
        std::optional<uint32_t> target = static_target(d, pc);
        if (target && (!inside(*target) || (d.op != Op::jmp && d.op != Op::jal &&
                                            static_cast<int64_t>(pc) + d.offset != *target)))
            continue;
        as_instruction[i] = true;
        if (target)
            labels.insert(*target);
    }

    std::string out;
    if (origin != 0)
        out += ".origin " + std::to_string(origin) + "\n";
    for (size_t i = 0; i <= words.size(); ++i) {
        const uint32_t pc = static_cast<uint32_t>(origin + i);
        if (labels.count(pc))
            out += label(pc) + ":\n";
        if (i == words.size())
            break;
        std::string text = as_instruction[i] ? disassemble(words[i], pc) : word_directive(words[i]);
        std::string line = "    " + text;
        line.resize(std::max<size_t>(line.size() + 1, 36), ' ');
        line += comment(pc, words[i]);
        const Decoded d = decode(words[i]);
        if (!as_instruction[i])
            line += d.op == Op::illegal ? std::string(" (") + d.why + ")"
                                        : " (" + disassemble(words[i], pc) + ")";
        out += line + "\n";
    }
    return out;
}

}  // namespace pru_core
