// SPDX-License-Identifier: MIT
#include "instructions.h"

#include "assembler.h"

#include <map>

namespace pruss_asm {

namespace {

constexpr uint32_t kNop = 0x12E0E0E0;  // or r0, r0, r0
constexpr uint32_t kHalt = 0x2A000000;
constexpr unsigned kRegisterFileBytes = 128;
constexpr unsigned kTransferBytes = 124;  // the transfer bus stops before r31
constexpr uint32_t kFillDevice = 254, kZeroDevice = 255;
// call and ret keep the return address here; r30 would drive the output pins.
const Field kReturnField{3, 2, 16, "r3.w2"};

std::string ordinal(size_t index) { return "operand " + std::to_string(index + 1); }

// One instruction being encoded: its operands and the accessors that check them.
class Instruction {
public:
    Instruction(const std::string& mnemonic, const std::vector<Operand>& operands, uint32_t address,
                const SymbolLookup& lookup)
        : mnemonic_(mnemonic), operands_(operands), address_(address), lookup_(lookup) {}

    size_t count() const { return operands_.size(); }
    const Operand& at(size_t i) const { return operands_[i]; }
    uint32_t address() const { return address_; }
    const std::string& mnemonic() const { return mnemonic_; }

    bool is_field(size_t i) const { return at(i).kind == Operand::Kind::field; }
    bool is_bit(size_t i) const { return at(i).kind == Operand::Kind::bit; }
    bool is_value(size_t i) const { return at(i).kind == Operand::Kind::expression; }

    LineError error(size_t i, const std::string& reason) const
    {
        return LineError(mnemonic_ + " " + ordinal(i) + " '" + at(i).text + "': " + reason);
    }

    Field field(size_t i) const
    {
        if (!is_field(i)) throw error(i, "must be a register field such as r1, r1.w0 or r1.b2");
        return at(i).field;
    }

    Field whole_register(size_t i) const
    {
        const Field f = field(i);
        if (f.width != 32) throw error(i, "must be a whole register (r0 to r31), this form has no field");
        return f;
    }

    int64_t value(size_t i) const
    {
        if (!is_value(i)) throw error(i, "must be a number or a symbol");
        return evaluate(at(i).text, lookup_, address_);
    }

    uint32_t value_in(size_t i, int64_t lo, int64_t hi, const std::string& what) const
    {
        const int64_t v = value(i);
        if (v < lo || v > hi)
            throw error(i, std::to_string(v) + " does not fit " + what + " (" + std::to_string(lo) + " to " +
                               std::to_string(hi) + ")");
        return static_cast<uint32_t>(v);
    }

    // Second ALU-style operand, bits 24..16: a register field or an immediate 0..`max`.
    uint32_t second(size_t i, uint32_t max = 255) const
    {
        if (is_field(i)) return at(i).field.selector() << 21 | at(i).field.reg << 16;
        if (is_value(i)) return 1u << 24 | value_in(i, 0, max, "an immediate operand") << 16;
        throw error(i, "must be a register field or an immediate 0 to " + std::to_string(max));
    }

    // A jump or branch target as a word address in instruction RAM; +N and -N count from
    // the instruction itself.
    uint32_t target(size_t i) const
    {
        const int64_t v = value(i) + (at(i).relative ? address_ : 0);
        if (v < 0 || v >= kIramWords)
            throw error(i, "target " + std::to_string(v) + " is outside instruction RAM (words 0 to " +
                               std::to_string(kIramWords - 1) + ")");
        return static_cast<uint32_t>(v);
    }

    // A register named by its start byte, for bursts and transfers: r2, r2.b1, &r2.w1.
    unsigned start_byte(size_t i) const
    {
        const Operand& o = at(i);
        if (o.kind != Operand::Kind::field && o.kind != Operand::Kind::reg_address)
            throw error(i, "must be a register such as &r2 or r2.b1");
        return 4 * o.field.reg + o.field.first_byte;
    }

    // The 7-bit length code: 1..`room` bytes as a number, or b0..b3 for a count in r0.
    uint32_t length_code(size_t i, size_t reg, unsigned room, const char* end) const
    {
        if (at(i).kind == Operand::Kind::byte_count) return 124 + at(i).index;
        const uint32_t bytes = value_in(i, 1, 124, "a byte count");
        if (bytes > room)
            throw error(i, std::to_string(bytes) + " bytes from " + at(reg).text + " run past " + end +
                               " (at most " + std::to_string(room) + " fit)");
        return bytes - 1;
    }

private:
    const std::string& mnemonic_;
    const std::vector<Operand>& operands_;
    uint32_t address_;
    const SymbolLookup& lookup_;
};

uint32_t destination(const Field& f) { return f.selector() << 5 | f.reg; }
uint32_t source1(const Field& f) { return f.selector() << 13 | f.reg << 8; }

uint32_t ldi(const Field& f, uint32_t value) { return 0x24000000 | (value & 0xFFFF) << 8 | destination(f); }

// Quick branches: a signed 10-bit word offset split over bits 26..25 and 7..0.
uint32_t branch_offset(const Instruction& in, size_t i)
{
    const int64_t offset = static_cast<int64_t>(in.target(i)) - in.address();
    if (offset < -512 || offset > 511)
        throw in.error(i, "is " + std::to_string(offset) +
                              " words away; a quick branch reaches -512 to +511 (jump with jmp instead)");
    const uint32_t bits = static_cast<uint32_t>(offset) & 0x3FF;
    return (bits >> 8) << 25 | (bits & 0xFF);
}

// The length code of bursts and transfers, as format 6 splits it: bits 6..4 to 27..25,
// bits 3..1 to 15..13, bit 0 to bit 7.
uint32_t burst_length(uint32_t code) { return (code >> 4 & 7) << 25 | (code >> 1 & 7) << 13 | (code & 1) << 7; }

using Encode = void (*)(const Instruction&, uint32_t base, std::vector<uint32_t>& out);

void expect_operands(const Instruction& in, size_t min, size_t max, const char* syntax)
{
    if (in.count() < min || in.count() > max)
        throw LineError(in.mnemonic() + " takes " +
                        (min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max)) +
                        (max == 1 ? " operand" : " operands") + " (" + syntax + "), not " + std::to_string(in.count()));
}

void alu(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 3, 3, "rD, rS, rT or 0..255");
    out.push_back(base | in.second(2) | source1(in.field(1)) | destination(in.field(0)));
}

void not_(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "rD, rS");
    out.push_back(base | 1u << 24 | source1(in.field(1)) | destination(in.field(0)));
}

// clr/set rD, rS, n | rD, rS, rT | rD, n | rD, rS.tN | rS.tN
void bit_op(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 3, "rD, rS, bit | rD, bit | rD, rS.tN | rS.tN");
    auto bit_number = [&](size_t i) { return 1u << 24 | in.value_in(i, 0, 31, "a bit number") << 16; };
    Field dest, src;
    uint32_t op2 = 0;
    if (in.count() == 1) {
        if (!in.is_bit(0)) throw in.error(0, "must be a bit such as r1.t3 when it is the only operand");
        dest = src = in.at(0).field;
        op2 = 1u << 24 | in.at(0).bit << 16;
    } else if (in.count() == 2 && in.is_bit(1)) {
        dest = in.field(0);
        src = in.at(1).field;
        op2 = 1u << 24 | in.at(1).bit << 16;
    } else if (in.count() == 2) {
        dest = src = in.field(0);
        op2 = bit_number(1);
    } else {
        dest = in.field(0);
        src = in.field(1);
        op2 = in.is_field(2) ? in.second(2) : bit_number(2);
    }
    out.push_back(base | op2 | source1(src) | destination(dest));
}

void ldi_(const Instruction& in, uint32_t, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "rD, 0..65535");
    const Field f = in.field(0);
    out.push_back(ldi(f, in.value_in(1, 0, std::min<uint32_t>(f.max_value(), 0xFFFF), "the field " + f.text)));
}

void ldi32(const Instruction& in, uint32_t, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "rD, 32-bit value");
    const Field f = in.whole_register(0);
    const uint32_t v = static_cast<uint32_t>(in.value_in(1, INT32_MIN, UINT32_MAX, "32 bits"));
    out.push_back(ldi(Field{f.reg, 2, 16, ""}, v >> 16));
    out.push_back(ldi(Field{f.reg, 0, 16, ""}, v & 0xFFFF));
}

// mov rD, rS is `and rD, rS, rS`; mov rD, value one LDI, or two for a whole register and a
// value above 16 bits (upper half first).
void mov(const Instruction& in, uint32_t, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "rD, rS | rD, value");
    const Field dest = in.field(0);
    if (in.is_field(1)) {
        const Field src = in.at(1).field;
        out.push_back(0x10000000 | src.selector() << 21 | src.reg << 16 | source1(src) | destination(dest));
        return;
    }
    const int64_t signed_min = -(int64_t{1} << (dest.width - 1));
    const uint32_t v = in.value_in(1, signed_min, dest.max_value(), "the field " + dest.text) & dest.max_value();
    if (v <= 0xFFFF) {
        out.push_back(ldi(dest, v));
        return;
    }
    out.push_back(ldi(Field{dest.reg, 2, 16, ""}, v >> 16));
    out.push_back(ldi(Field{dest.reg, 0, 16, ""}, v & 0xFFFF));
}

void lmbd(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    // Only bit 0 of the operand is searched for; the field takes 0 to 255 like any other.
    expect_operands(in, 3, 3, "rD, rS, 0|1|rT");
    out.push_back(base | in.second(2) | source1(in.field(1)) | destination(in.field(0)));
}

// The target of jmp, jal and call: a word address (IMM16, IO set) or a register field.
uint32_t jump_target(const Instruction& in, size_t i)
{
    if (in.is_field(i)) return in.at(i).field.selector() << 21 | in.at(i).field.reg << 16;
    return 1u << 24 | in.target(i) << 8;
}

void jmp(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 1, "label | rS");
    out.push_back(base | jump_target(in, 0));
}

void jal(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "rD, label | rD, rS");
    out.push_back(base | jump_target(in, 1) | destination(in.field(0)));
}

void call(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 1, "label | rS");
    out.push_back(base | jump_target(in, 0) | destination(kReturnField));
}

void ret(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 0, 0, "no operands");
    out.push_back(base | kReturnField.selector() << 21 | kReturnField.reg << 16);
}

void plain(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 0, 0, "no operands");
    out.push_back(base);
}

void slp(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 1, "0 | 1 (wake on an event)");
    out.push_back(base | in.value_in(0, 0, 1, "the wake-on-event flag") << 23);
}

// loop END, count: the body runs from the next instruction up to END, not including it.
void loop(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "end_label, 1..256 | end_label, rS");
    const int64_t offset = static_cast<int64_t>(in.target(0)) - in.address();
    if (offset < 2 || offset > 255)
        throw in.error(0, "the loop end must be 2 to 255 words after the loop (a body of 1 to 254 "
                          "instructions), not " + std::to_string(offset));
    const uint32_t count = in.is_field(1) ? in.second(1) : 1u << 24 | (in.value_in(1, 1, 256, "a loop count") - 1) << 16;
    out.push_back(base | count | static_cast<uint32_t>(offset));
}

void quick_branch(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 3, 3, "label, rS, rT or 0..255");
    out.push_back(base | branch_offset(in, 0) | in.second(2) | source1(in.field(1)));
}

void qba(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 1, "label");
    out.push_back(base | branch_offset(in, 0));
}

// qbbs/qbbc label, rS, bit | label, rS, rT | label, rS.tN; wbs/wbc are the same with the
// branch to itself, and `target` is the index of the first register operand (0 or 1).
uint32_t bit_test(const Instruction& in, size_t reg)
{
    if (in.count() == reg + 1) {
        if (!in.is_bit(reg)) throw in.error(reg, "must be a bit such as r31.t30, or give the bit number after it");
        return source1(in.at(reg).field) | 1u << 24 | in.at(reg).bit << 16;
    }
    const Field f = in.field(reg);
    if (in.is_field(reg + 1)) return source1(f) | in.second(reg + 1);
    return source1(f) | 1u << 24 | in.value_in(reg + 1, 0, 31, "a bit number") << 16;
}

void bit_branch(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 3, "label, rS, bit | label, rS.tN");
    out.push_back(base | branch_offset(in, 0) | bit_test(in, 1));
}

void bit_wait(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 2, "rS, bit | rS.tN");
    out.push_back(base | bit_test(in, 0));
}

// lbbo/sbbo &rD, rB, offset, length; lbco/sbco &rD, cN, offset, length.
void burst(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    const bool constant = (base >> 29) == 4;
    expect_operands(in, 4, 4, constant ? "&rD, cN, offset, length" : "&rD, rB, offset, length");
    const unsigned start = in.start_byte(0);
    uint32_t address_base = 0;
    if (constant) {
        if (in.at(1).kind != Operand::Kind::constant) throw in.error(1, "must be a constant-table entry c0 to c31");
        address_base = in.at(1).index << 8;
    } else {
        address_base = in.whole_register(1).reg << 8;
    }
    const uint32_t code = in.length_code(3, 0, kRegisterFileBytes - start, "the register file");
    out.push_back(base | burst_length(code) | in.second(2) | address_base | (start % 4) << 5 | start / 4);
}

// The transfer bus carries r0 to r30.
unsigned transfer_start(const Instruction& in, size_t i)
{
    const unsigned start = in.is_value(i) ? in.value_in(i, 0, kTransferBytes - 1, "the register file (bytes 0 to 123)")
                                          : in.start_byte(i);
    if (start >= kTransferBytes) throw in.error(i, "r31 cannot take part in a transfer (r0 to r30)");
    return start;
}

// xin/xout/xchg device, &rD, length
void transfer(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 3, 3, "device, &rD, length");
    if (in.is_value(0) && in.value(0) >= kFillDevice && in.value(0) <= kZeroDevice)
        throw in.error(0, "devices 254 and 255 are the fill and zero sources: write fill or zero");
    const uint32_t device = in.value_in(0, 0, 253, "a transfer device number");
    const unsigned start = transfer_start(in, 1);
    const uint32_t code = in.length_code(2, 1, kTransferBytes - start, "r30");
    out.push_back(base | device << 15 | code << 7 | (start % 4) << 5 | start / 4);
}

// zero/fill &rD, length | byte offset, length: a transfer from the zero or ones device.
void zero_fill(const Instruction& in, uint32_t base, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "&rD, length | register-file byte, length");
    const uint32_t device = base == 0 ? kZeroDevice : kFillDevice;
    const unsigned start = transfer_start(in, 0);
    const uint32_t code = in.length_code(1, 0, kTransferBytes - start, "r30");
    out.push_back(0x2E800000 | device << 15 | code << 7 | (start % 4) << 5 | start / 4);
}

struct Mnemonic {
    Encode encode;
    uint32_t base;
};

const std::map<std::string, Mnemonic>& mnemonics()
{
    static const std::map<std::string, Mnemonic> table = {
        {"add", {alu, 0x00000000}},  {"adc", {alu, 0x02000000}},  {"sub", {alu, 0x04000000}},
        {"suc", {alu, 0x06000000}},  {"lsl", {alu, 0x08000000}},  {"lsr", {alu, 0x0A000000}},
        {"rsb", {alu, 0x0C000000}},  {"rsc", {alu, 0x0E000000}},  {"and", {alu, 0x10000000}},
        {"or", {alu, 0x12000000}},   {"xor", {alu, 0x14000000}},  {"not", {not_, 0x16000000}},
        {"min", {alu, 0x18000000}},  {"max", {alu, 0x1A000000}},  {"clr", {bit_op, 0x1C000000}},
        {"set", {bit_op, 0x1E000000}},
        {"jmp", {jmp, 0x20000000}},  {"jal", {jal, 0x22000000}},  {"ldi", {ldi_, 0x24000000}},
        {"lmbd", {lmbd, 0x26000000}}, {"halt", {plain, kHalt}},
        {"xin", {transfer, 0x2E800000}}, {"xout", {transfer, 0x2F000000}}, {"xchg", {transfer, 0x2F800000}},
        {"loop", {loop, 0x30000000}}, {"iloop", {loop, 0x30008000}}, {"slp", {slp, 0x3E000000}},
        {"qbgt", {quick_branch, 0x60000000}}, {"qbge", {quick_branch, 0x70000000}},
        {"qblt", {quick_branch, 0x48000000}}, {"qble", {quick_branch, 0x58000000}},
        {"qbeq", {quick_branch, 0x50000000}}, {"qbne", {quick_branch, 0x68000000}},
        {"qba", {qba, 0x79000000}},
        {"qbbs", {bit_branch, 0xD0000000}}, {"qbbc", {bit_branch, 0xC8000000}},
        {"wbs", {bit_wait, 0xC8000000}},    {"wbc", {bit_wait, 0xD0000000}},
        {"sbbo", {burst, 0xE0000000}}, {"lbbo", {burst, 0xF0000000}},
        {"sbco", {burst, 0x80000000}}, {"lbco", {burst, 0x90000000}},
        {"nop", {plain, kNop}}, {"mov", {mov, 0}}, {"ldi32", {ldi32, 0}},
        {"call", {call, 0x22000000}}, {"ret", {ret, 0x20000000}},
        {"zero", {zero_fill, 0}}, {"fill", {zero_fill, 1}},
    };
    return table;
}

}  // namespace

bool is_mnemonic(const std::string& mnemonic) { return mnemonics().count(mnemonic) != 0; }

unsigned instruction_size(const std::string& mnemonic, const std::vector<Operand>& operands, uint32_t address,
                          const SymbolLookup& known)
{
    if (mnemonic == "ldi32") return 2;
    if (mnemonic != "mov" || operands.size() != 2 || operands[0].kind != Operand::Kind::field ||
        operands[0].field.width != 32 || operands[1].kind != Operand::Kind::expression)
        return 1;
    try {
        const int64_t v = evaluate(operands[1].text, known, address);
        return (static_cast<uint64_t>(v) & 0xFFFFFFFF) > 0xFFFF ? 2 : 1;
    } catch (const LineError&) {
        return 1;  // not known yet; encode_instruction reports a value that then needs two words
    }
}

void encode_instruction(const std::string& mnemonic, const std::vector<Operand>& operands, uint32_t address,
                        const SymbolLookup& lookup, std::vector<uint32_t>& out)
{
    const auto entry = mnemonics().find(mnemonic);
    if (entry == mnemonics().end()) throw LineError("unknown instruction '" + mnemonic + "'");
    const Instruction in(mnemonic, operands, address, lookup);
    entry->second.encode(in, entry->second.base, out);
}

}  // namespace pruss_asm
