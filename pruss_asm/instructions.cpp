// SPDX-License-Identifier: MIT
// Every word is made by pru_core::encode from a Decoded: the bit positions live in one table,
// shared with the decoder and the disassembler. Here only operands are checked and placed.
#include "instructions.h"

#include "assembler.h"
#include "isa.h"

#include <map>

namespace pruss_asm {

namespace {

using pru_core::Decoded;
using pru_core::Op;

// 32 registers of 4 bytes each, so byte 4 * n + b is byte b of rn. The bursts may run to the end
// of this space, while transfers stop at the smaller limit below.
constexpr unsigned kRegisterFileBytes = 128;
constexpr unsigned kTransferBytes = 124;  // the transfer bus stops before r31

// Operands are indexed from 0 in the code and counted from 1 in messages, so index 0 reads
// "operand 1".
std::string ordinal(size_t index) { return "operand " + std::to_string(index + 1); }

// One instruction being encoded: its operands and the accessors that check them.
class Instruction {
public:
    // The mnemonic, operands, lookup, target and warnings are held by reference, so all of them
    // must outlive this object. encode_instruction makes one on the stack for a single call.
    Instruction(const std::string& mnemonic, const std::vector<Operand>& operands, uint32_t address,
                const SymbolLookup& lookup, const Target& target, std::vector<std::string>& warnings)
        : mnemonic_(mnemonic), operands_(operands), address_(address), lookup_(lookup), target_(target),
          warnings_(warnings) {}

    size_t count() const { return operands_.size(); }
    const Operand& at(size_t i) const { return operands_[i]; }
    uint32_t address() const { return address_; }
    const std::string& mnemonic() const { return mnemonic_; }
    const Target& target() const { return target_; }
    // Callable on a const Instruction because the member is a reference: the list that grows is
    // the caller's.
    void warn(const std::string& text) const { warnings_.push_back(text); }

    bool is_field(size_t i) const { return at(i).kind == Operand::Kind::field; }
    bool is_bit(size_t i) const { return at(i).kind == Operand::Kind::bit; }
    bool is_value(size_t i) const
    {
        // &REG counts as a value because its register-file address is a plain number that value()
        // works out without the symbol lookup.
        return at(i).kind == Operand::Kind::expression || at(i).kind == Operand::Kind::reg_address;
    }

    // Builds the exception and leaves the throw to the caller, so that the check and its exit
    // stand together at each use. The operand is quoted as it was written.
    LineError error(size_t i, const std::string& reason) const
    {
        return LineError(mnemonic_ + " " + ordinal(i) + " '" + at(i).text + "': " + reason);
    }

    // Every read of a register field with no alternative form goes through here. Other operand
    // kinds are refused before their field member is looked at.
    Field field(size_t i) const
    {
        if (!is_field(i)) throw error(i, "must be a register field such as r1, r1.w0 or r1.b2");
        return at(i).field;
    }

    Field whole_register(size_t i) const
    {
        const Field f = field(i);
        // The width decides, not the spelling: anything narrower than 32 bits is refused, since
        // the formats using this have no place for a selector.
        if (f.width != 32) throw error(i, "must be a whole register (r0 to r31), this form has no field");
        return f;
    }

    // A value: an expression, or &REG, the register-file byte address of the field.
    int64_t value(size_t i) const
    {
        // &r5.b2 gives 4 * 5 + 2 = 22. This kind must be handled before the next check, which lets
        // it pass as a value, because its text is not meant for evaluate.
        if (at(i).kind == Operand::Kind::reg_address) return 4 * at(i).field.reg + at(i).field.first_byte;
        if (!is_value(i)) throw error(i, "must be a number or a symbol");
        return evaluate(at(i).text, lookup_, address_);
    }

    uint32_t value_in(size_t i, int64_t lo, int64_t hi, const std::string& what) const
    {
        // The comparison is made in 64 bits, before narrowing, so a value such as 4294967296 is
        // refused and does not wrap to 0. `what` completes the message "V does not fit ...".
        const int64_t v = value(i);
        if (v < lo || v > hi)
            throw error(i, std::to_string(v) + " does not fit " + what + " (" + std::to_string(lo) + " to " +
                               std::to_string(hi) + ")");
        // A negative value allowed by `lo` comes back in two's complement: -1 is 0xFFFFFFFF.
        // Callers that pass a negative `lo` have to cast or mask the result.
        return static_cast<uint32_t>(v);
    }

    // The OP(255) operand of the ALU-like formats: a register field or an immediate 0..max.
    void second(size_t i, Decoded& d, uint32_t max = 255) const
    {
        // `io` tells the two forms apart: false means rs2 and its selector are used, true means
        // imm is. It is set in both branches, so the result does not depend on what `d` held
        // before.
        if (is_field(i)) {
            d.io = false;
            d.rs2 = static_cast<uint8_t>(at(i).field.reg);
            d.rs2_sel = static_cast<uint8_t>(at(i).field.selector());
            return;
        }
        if (!is_value(i)) throw error(i, "must be a register field or an immediate 0 to " + std::to_string(max));
        d.io = true;
        d.imm = value_in(i, 0, max, "an immediate operand");
    }

    // A jump or branch target as a word address in instruction RAM; +N and -N count from
    // the instruction itself.
    uint32_t target(size_t i) const
    {
        // For a relative operand the instruction's own address is added: +3 at word 100 is word
        // 103. The sum is signed, so a jump back past word 0 is caught below as negative.
        const int64_t v = value(i) + (at(i).relative ? address_ : 0);
        if (v < 0 || v >= kIramWords)
            throw error(i, "target " + std::to_string(v) + " is outside instruction RAM (words 0 to " +
                               std::to_string(kIramWords - 1) + ")");
        return static_cast<uint32_t>(v);
    }

    // The register a burst or transfer starts at: r2, r2.b1, &r2.w1 (only its first byte
    // counts), or, in bursts, a bare register-file byte address.
    unsigned start_byte(size_t i, bool number_allowed) const
    {
        const Operand& o = at(i);
        // Both kinds carry a field, and its width is ignored: r2, r2.w0 and &r2.b0 all start at
        // byte 8.
        if (o.kind == Operand::Kind::field || o.kind == Operand::Kind::reg_address)
            return 4 * o.field.reg + o.field.first_byte;
        if (number_allowed && o.kind == Operand::Kind::expression) {
            // A bare number is accepted but warned about, as it is easily mistaken for data: 10
            // means r2.b2, since 10 / 4 is 2 and 10 % 4 is 2.
            const unsigned byte = value_in(i, 0, kRegisterFileBytes - 1, "the register file (bytes 0 to 127)");
            warn(mnemonic_ + " " + ordinal(i) + " '" + o.text + "' is taken as the register-file address of r" +
                 std::to_string(byte / 4) + ".b" + std::to_string(byte % 4) + ", not as a value to store");
            return byte;
        }
        // Reached by a bare number too when number_allowed is false; transfer_start has dealt with
        // numbers itself before it calls this.
        throw error(i, "must be a register such as &r2 or r2.b1");
    }

    // The 7-bit length code: 1..`room` bytes as a number, or b0..b3 (r0.b0..r0.b3) for a count in r0.
    uint8_t length_code(size_t i, size_t reg, unsigned room, const char* end) const
    {
        // Codes from kLengthFromR0 up name the byte of r0 that holds the count. That count is
        // known only when the program runs, so `room` cannot be checked for it.
        if (at(i).kind == Operand::Kind::byte_count) return static_cast<uint8_t>(pru_core::kLengthFromR0 + at(i).index);
        if (is_field(i) && at(i).field.reg == 0 && at(i).field.width == 8)
            return static_cast<uint8_t>(pru_core::kLengthFromR0 + at(i).field.first_byte);
        // Two limits apply: 124 is the most the code can express, and `room` is what is left from
        // the start register. With a start at byte 120 in a burst, room is 8, so 9 passes this
        // line and fails the next check.
        const uint32_t bytes = value_in(i, 1, 124, "a byte count");
        if (bytes > room)
            throw error(i, std::to_string(bytes) + " bytes from " + at(reg).text + " run past " + end +
                               " (at most " + std::to_string(room) + " fit)");
        // The code is one less than the count, so 1 to 124 bytes become 0 to 123. zero_span adds
        // the one back.
        return static_cast<uint8_t>(bytes - 1);
    }

private:
    const std::string& mnemonic_;
    const std::vector<Operand>& operands_;
    uint32_t address_;
    const SymbolLookup& lookup_;
    const Target& target_;
    std::vector<std::string>& warnings_;
};

// Register number and selector must be set together: the number alone does not say which byte or
// halfword is meant.
void set_destination(Decoded& d, const Field& f)
{
    d.rd = static_cast<uint8_t>(f.reg);
    d.rd_sel = static_cast<uint8_t>(f.selector());
}

void set_source(Decoded& d, const Field& f)
{
    d.rs1 = static_cast<uint8_t>(f.reg);
    d.rs1_sel = static_cast<uint8_t>(f.selector());
}

// Fields that an encoder does not set keep the defaults of Decoded. ret, qba, bit_wait and nop
// depend on that for the parts they leave alone.
Decoded make(Op op)
{
    Decoded d;
    d.op = op;
    return d;
}

// Each call appends one word, so the number of calls an encoder makes is the size that
// instruction_size has to give for it.
void emit(std::vector<uint32_t>& out, const Decoded& d) { out.push_back(pru_core::encode(d)); }

// The immediate is 16 bits wide. Callers check the range or split the value first, so the mask
// drops nothing they still need.
void emit_ldi(std::vector<uint32_t>& out, const Field& f, uint32_t value)
{
    Decoded d = make(Op::ldi);
    d.imm = value & 0xFFFF;
    set_destination(d, f);
    emit(out, d);
}

// AND rD, rS, rS: the move of one field to another.
void emit_move(std::vector<uint32_t>& out, const Field& dest, const Field& src)
{
    Decoded d = make(Op::and_);
    set_destination(d, dest);
    set_source(d, src);
    // With the same field as both sources the AND gives the source back unchanged, so mov r1,
    // r2.w0 becomes and r1, r2.w0, r2.w0.
    d.rs2 = d.rs1;
    d.rs2_sel = d.rs1_sel;
    emit(out, d);
}

// Quick branches: a signed 10-bit word offset.
int32_t branch_offset(const Instruction& in, size_t i)
{
    // The distance counts from the branch itself, not from the word after it: a branch at word 600
    // reaches words 88 to 1111. Both sides are widened to signed 64 bits so that a backward
    // distance is negative.
    const int64_t offset = static_cast<int64_t>(in.target(i)) - in.address();
    if (offset < -512 || offset > 511)
        throw in.error(i, "is " + std::to_string(offset) +
                              " words away; a quick branch reaches -512 to +511 (jump with jmp instead)");
    return static_cast<int32_t>(offset);
}

// What lets one encoder serve several mnemonics. For mvib, mviw and mvid `extra` is the size as a
// power of two: 0, 1 and 2 stand for 1, 2 and 4 bytes.
struct Form {
    Op op;
    unsigned extra;  // quick branches: the condition; zero/fill: the device
};

using Encode = void (*)(const Instruction&, const Form&, std::vector<uint32_t>& out);

// Called first in the encoders, because Instruction::at does no bounds check: an operand may be
// read only once the count is known to include it.
void expect_operands(const Instruction& in, size_t min, size_t max, const char* syntax)
{
    if (in.count() < min || in.count() > max)
        throw LineError(in.mnemonic() + " takes " +
                        (min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max)) +
                        (max == 1 ? " operand" : " operands") + " (" + syntax + "), not " + std::to_string(in.count()));
}

void alu(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    expect_operands(in, 3, 3, "rD, rS, rT or 0..255");
    Decoded d = make(form.op);
    // The operands are checked from the last to the first, so when several are wrong the message
    // is about the last of them.
    in.second(2, d);
    set_source(d, in.field(1));
    set_destination(d, in.field(0));
    emit(out, d);
}

void lmbd(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    // Only bit 0 of the operand is searched for; the field takes 0 to 255 like any other.
    expect_operands(in, 3, 3, "rD, rS, 0|1|rT");
    alu(in, form, out);
}

void not_(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "rD, rS");
    Decoded d = make(Op::not_);
    set_source(d, in.field(1));
    set_destination(d, in.field(0));
    emit(out, d);
}

// clr/set rD, rS, n | rD, rS, rT | rD, n | rD, rT | rD, rS.tN | rS.tN
void bit_op(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    // The forms are told apart by operand count and then by kind. With one or two operands and no
    // rS.tN, the same register is both source and destination.
    expect_operands(in, 1, 3, "rD, rS, bit | rD, bit | rD, rS.tN | rS.tN");
    Decoded d = make(form.op);
    // Sets the immediate form by hand to narrow the range to 0..31. A number must not go to
    // second(), which would accept up to 255.
    auto bit_number = [&](size_t i) {
        d.io = true;
        d.imm = in.value_in(i, 0, 31, "a bit number");
    };
    auto bit_of = [&](size_t i) {
        d.io = true;
        d.imm = in.at(i).bit;
    };
    Field dest, src;
    if (in.count() == 1) {
        // A lone register is refused because nothing would say which bit to change. For set r1.t3,
        // r1 is read and written and the immediate is 3.
        if (!in.is_bit(0)) throw in.error(0, "must be a bit such as r1.t3 when it is the only operand");
        dest = src = in.at(0).field;
        bit_of(0);
    } else if (in.count() == 2 && in.is_bit(1)) {
        dest = in.field(0);
        src = in.at(1).field;
        bit_of(1);
    } else if (in.count() == 2) {
        // set r2, r3.b0: the bit number is in a register
        dest = src = in.field(0);
        // A register given as the bit number is not range checked here, as its content is known
        // only when the program runs.
        if (in.is_field(1)) in.second(1, d);
        else bit_number(1);
    } else {
        dest = in.field(0);
        src = in.field(1);
        if (in.is_field(2)) in.second(2, d);
        else bit_number(2);
    }
    set_source(d, src);
    set_destination(d, dest);
    emit(out, d);
}

void ldi(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "rD, 0..65535");
    const Field f = in.field(0);
    // The smaller of the two limits holds: r1.b2 takes up to 255, while a whole r1 takes up to
    // 65535 because one LDI carries no more.
    emit_ldi(out, f, in.value_in(1, 0, std::min<uint32_t>(f.max_value(), 0xFFFF), "the field " + f.text));
}

void ldi32(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "rD, 32-bit value");
    const Field f = in.whole_register(0);
    // Signed and unsigned spellings are both accepted and give the same bits: -1 and 0xFFFFFFFF
    // each load 0xFFFF into both halves.
    const uint32_t v = static_cast<uint32_t>(in.value_in(1, INT32_MIN, UINT32_MAX, "32 bits"));
    // 0x12345678 loads 0x1234 into the upper halfword and then 0x5678 into the lower one. Two
    // words are made even for a small value, which is why instruction_size can answer 2 without
    // looking at it.
    emit_ldi(out, Field{f.reg, 2, 16, ""}, v >> 16);
    emit_ldi(out, Field{f.reg, 0, 16, ""}, v & 0xFFFF);
}

// mov rD, rS is `and rD, rS, rS`; mov rD, value one LDI, or two for a whole register and a
// value above 16 bits (upper half first).
void mov(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "rD, rS | rD, value");
    const Field dest = in.field(0);
    if (in.is_field(1)) return emit_move(out, dest, in.at(1).field);
    // The shift is done in 64 bits so that a 32-bit field gives -2147483648 without overflow. A
    // byte field gives -128.
    const int64_t signed_min = -(int64_t{1} << (dest.width - 1));
    // The mask cuts a negative value to the field's width: -1 becomes 0xFF for a byte and
    // 0xFFFFFFFF for a whole register.
    const uint32_t v = in.value_in(1, signed_min, dest.max_value(), "the field " + dest.text) & dest.max_value();
    // A byte or halfword value is below the limit once masked, so only a whole register can need
    // two words. instruction_size applies the same limit and has to change with it.
    if (v <= 0xFFFF) return emit_ldi(out, dest, v);
    emit_ldi(out, Field{dest.reg, 2, 16, ""}, v >> 16);
    emit_ldi(out, Field{dest.reg, 0, 16, ""}, v & 0xFFFF);
}

// The target of jmp, jal and call: a word address (IMM16) or a register field.
void jump_target(const Instruction& in, size_t i, Decoded& d)
{
    // The field test comes first because in.target() accepts only values. A jump through a
    // register has no range check here.
    if (in.is_field(i)) {
        d.rs2 = static_cast<uint8_t>(in.at(i).field.reg);
        d.rs2_sel = static_cast<uint8_t>(in.at(i).field.selector());
        return;
    }
    d.io = true;
    d.imm = in.target(i);
}

void jmp(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 1, "label | rS");
    Decoded d = make(Op::jmp);
    jump_target(in, 0, d);
    emit(out, d);
}

void jal(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "rD, label | rD, rS");
    Decoded d = make(Op::jal);
    jump_target(in, 1, d);
    set_destination(d, in.field(0));
    emit(out, d);
}

void call(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 1, "label | rS");
    Decoded d = make(Op::jal);
    jump_target(in, 0, d);
    // The return address goes to the register named by the target settings. ret jumps through that
    // same register, so the two must keep reading the same setting.
    set_destination(d, in.target().call_register);
    emit(out, d);
}

void ret(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 0, 0, "no operands");
    Decoded d = make(Op::jmp);
    // The mirror of call: the register that received the return address is used as the jump
    // target.
    d.rs2 = static_cast<uint8_t>(in.target().call_register.reg);
    d.rs2_sel = static_cast<uint8_t>(in.target().call_register.selector());
    emit(out, d);
}

void plain(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    expect_operands(in, 0, 0, "no operands");
    emit(out, make(form.op));
}

void nop(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 0, 0, "no operands");
    emit(out, make(Op::or_));  // or r0, r0, r0: the word both assemblers pad with
}

// Cores before V3 need a word after SLP; the classic assembler puts a NOP there.
void slp(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 1, "0 | 1 (wake on an event)");
    Decoded d = make(Op::slp);
    // Evaluated before anything is emitted, so a bad flag leaves no words behind.
    d.wake = in.value_in(0, 0, 1, "the wake-on-event flag");
    emit(out, d);
    // This second word is counted by the slp case in instruction_size, which tests the same
    // version limit. The two must change together, or the words after an slp would no longer sit
    // at their expected addresses.
    if (in.target().version < 3) out.push_back(0x12E0E0E0);
}

// loop END, count: the body runs from the next instruction up to END, not including it.
void loop(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "end_label, 1..256 | end_label, rS");
    const int64_t offset = static_cast<int64_t>(in.target(0)) - in.address();
    // The offset points just past the body: a loop at word 10 with its end at 13 has offset 3 and
    // runs words 11 and 12. An offset of 1 would be an empty body.
    if (offset < 2 || offset > 255)
        throw in.error(0, "the loop end must be 2 to 255 words after the loop (a body of 1 to 254 "
                          "instructions), not " + std::to_string(offset));
    Decoded d = make(form.op);
    d.offset = static_cast<int32_t>(offset);
    if (in.is_field(1)) {
        in.second(1, d);
    } else {
        d.io = true;
        // Stored as count - 1, so 256 becomes 255. A count in a register goes through second() and
        // is not adjusted here.
        d.imm = in.value_in(1, 1, 256, "a loop count") - 1;
    }
    emit(out, d);
}

void quick_branch(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    expect_operands(in, 3, 3, "label, rS, rT or 0..255");
    Decoded d = make(Op::qb);
    // The condition is a set of less, equal and greater flags joined by OR in the table: qbge is
    // greater plus equal, qbne is greater plus less.
    d.cond = static_cast<uint8_t>(form.extra);
    d.offset = branch_offset(in, 0);
    in.second(2, d);
    set_source(d, in.field(1));
    emit(out, d);
}

void qba(const Instruction& in, const Form&, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 1, "label");
    Decoded d = make(Op::qb);
    // With all three flags set one of them holds whatever the comparison gives, so the branch is
    // taken every time.
    d.cond = pru_core::kQbLt | pru_core::kQbEq | pru_core::kQbGt;
    d.offset = branch_offset(in, 0);
    emit(out, d);
}

// The bit test of qbbs/qbbc/wbs/wbc from operand `reg` on: rS, bit | rS, rT | rS.tN.
void bit_test(const Instruction& in, size_t reg, Decoded& d)
{
    // When `reg` is the last operand the bit must be part of it: qbbs label, r31.t30 arrives with
    // reg 1 and two operands, wbs r31.t30 with reg 0 and one. Otherwise the operand after it holds
    // the bit number.
    if (in.count() == reg + 1) {
        if (!in.is_bit(reg)) throw in.error(reg, "must be a bit such as r31.t30, or give the bit number after it");
        set_source(d, in.at(reg).field);
        d.io = true;
        d.imm = in.at(reg).bit;
        return;
    }
    set_source(d, in.field(reg));
    if (in.is_field(reg + 1)) {
        in.second(reg + 1, d);
    } else {
        d.io = true;
        d.imm = in.value_in(reg + 1, 0, 31, "a bit number");
    }
}

void bit_branch(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 3, "label, rS, bit | label, rS.tN");
    Decoded d = make(form.op);
    d.offset = branch_offset(in, 0);
    bit_test(in, 1, d);
    emit(out, d);
}

// wbs spins on qbbc to itself until the bit is set; wbc on qbbs.
void bit_wait(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    expect_operands(in, 1, 2, "rS, bit | rS.tN");
    Decoded d = make(form.op);
    // The offset is not touched, so it keeps the default from make and the branch leads back to
    // itself.
    bit_test(in, 0, d);
    emit(out, d);
}

// lbbo/sbbo &rD, rB, offset, length; lbco/sbco &rD, cN, offset, length.
void burst(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    // The two forms differ only in operand 2: a constant-table index or a whole base register.
    // Both are placed in rs1, and the opcode tells which is meant.
    const bool constant = form.op == Op::sbco || form.op == Op::lbco;
    expect_operands(in, 4, 4, constant ? "&rD, cN, offset, length" : "&rD, rB, offset, length");
    const unsigned start = in.start_byte(0, true);
    Decoded d = make(form.op);
    if (constant) {
        if (in.at(1).kind != Operand::Kind::constant) throw in.error(1, "must be a constant-table entry c0 to c31");
        d.rs1 = static_cast<uint8_t>(in.at(1).index);
    } else {
        d.rs1 = static_cast<uint8_t>(in.whole_register(1).reg);
    }
    in.second(2, d);
    // &r2.w2 starts at byte 10, which leaves 118 bytes. From r0 the room is 128, but length_code
    // still stops at 124.
    d.length = in.length_code(3, 0, kRegisterFileBytes - start, "the register file");
    d.rd = static_cast<uint8_t>(start / 4);
    d.rd_sel = static_cast<uint8_t>(start % 4);
    emit(out, d);
}

// The transfer bus carries r0 to r30.
unsigned transfer_start(const Instruction& in, size_t i)
{
    // Numbers and &REG are range checked as byte addresses, so &r31 fails here as 124. A plain r31
    // passes through start_byte and is caught by the check that follows.
    const unsigned start = in.is_value(i) ? in.value_in(i, 0, kTransferBytes - 1, "the register file (bytes 0 to 123)")
                                          : in.start_byte(i, false);
    if (start >= kTransferBytes) throw in.error(i, "r31 cannot take part in a transfer (r0 to r30)");
    return start;
}

void transfer(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    expect_operands(in, 3, 3, "device, &rD, length");
    // Tested before the general range check so that these two numbers get a message naming the
    // mnemonic to use. Other numbers outside 0..253 get the range message below.
    if (in.is_value(0) && in.value(0) >= pru_core::kDeviceFill && in.value(0) <= pru_core::kDeviceZero)
        throw in.error(0, "devices 254 and 255 are the fill and zero sources: write fill or zero");
    Decoded d = make(form.op);
    d.device = static_cast<uint8_t>(in.value_in(0, 0, 253, "a transfer device number"));
    const unsigned start = transfer_start(in, 1);
    // The room ends at r30: a transfer from &r29 starts at byte 116 and holds at most 8 bytes.
    d.length = in.length_code(2, 1, kTransferBytes - start, "r30");
    d.rd = static_cast<uint8_t>(start / 4);
    d.rd_sel = static_cast<uint8_t>(start % 4);
    emit(out, d);
}

// A run of register-file bytes with its real length, not the length code. It lies within r0 to r30
// once zero_span has checked it.
struct ZeroSpan {
    unsigned start, length;
};

ZeroSpan zero_span(const Instruction& in)
{
    expect_operands(in, 2, 2, "&rD, length | register-file byte, length");
    const unsigned start = transfer_start(in, 0);
    // Register counts must be refused here: length_code would return a code naming a byte of r0,
    // and adding 1 to that gives no real length.
    if (!in.is_value(1)) throw in.error(1, "must be a byte count 1 to 124 (not a register)");
    const unsigned length = in.length_code(1, 0, kTransferBytes - start, "r30") + 1u;
    return {start, length};
}

// Before V2 ZERO is LDIs of 0: a whole register where one fits, else a halfword, else a byte.
void zero_by_ldi(const ZeroSpan& span, std::vector<uint32_t>& out)
{
    // Bytes 5 to 12 (start 5, length 8) become r1.w1, r1.b3, r2 and r3.b0, which is four words. No
    // step crosses a register, since a halfword is not taken from byte 3 and a whole register only
    // from byte 0.
    for (unsigned at = span.start, left = span.length; left > 0;) {
        unsigned size = 1;
        if (at % 4 == 0 && left >= 4) size = 4;
        else if (at % 4 != 3 && left >= 2) size = 2;
        emit_ldi(out, Field{at / 4, size == 4 ? 0 : at % 4, 8 * size, ""}, 0);
        at += size;
        left -= size;
    }
}

// zero/fill &rD, length | byte offset, length: a transfer from the zero or ones device.
void zero_fill(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    const ZeroSpan span = zero_span(in);
    // Only zero can take this way: the table refuses fill below version 2. instruction_size tests
    // the same limit, because the number of LDIs varies with the span.
    if (form.extra == pru_core::kDeviceZero && in.target().version < 2) return zero_by_ldi(span, out);
    Decoded d = make(Op::xin);
    d.device = static_cast<uint8_t>(form.extra);
    // The span holds the real length, so it is turned back into the one-less code here.
    d.length = static_cast<uint8_t>(span.length - 1);
    d.rd = static_cast<uint8_t>(span.start / 4);
    d.rd_sel = static_cast<uint8_t>(span.start % 4);
    emit(out, d);
}

// mvib/mviw/mvid DEST, SRC: either side a field, *&rN (an address known now: a field) or a
// pointer *r1.bK, *r1.bK++, *--r1.bK. Without a pointer register the move is an AND; with one
// it is the indirect move of format 2, from V2 on.
void mvi(const Instruction& in, const Form& form, std::vector<uint32_t>& out)
{
    expect_operands(in, 2, 2, "dest, src: rN, *&rN, *r1.bK, *r1.bK++ or *--r1.bK");
    const unsigned size = 1u << form.extra;
    // Resolves one operand: stores the register field in `f` and returns its addressing mode.
    // kMviDirect means that `f` is the data itself; other modes mean that `f` is the pointer
    // register.
    auto side = [&](size_t i, Field& f) -> uint8_t {
        const Operand& o = in.at(i);
        if (o.kind == Operand::Kind::pointer && !o.constant_pointer) {
            f = o.field;
            return static_cast<uint8_t>(o.index);
        }
        if (o.kind == Operand::Kind::pointer) {
            // An address known now is turned into an ordinary field of the move's size: for mviw,
            // byte 6 becomes the upper halfword of r1. Byte 7 is refused for mviw and byte 6 for
            // mvid, as the data would run into r2.
            const unsigned byte = 4 * o.field.reg + o.field.first_byte;
            if ((size == 2 && byte % 4 == 3) || (size == 4 && byte % 4 != 0))
                throw in.error(i, std::to_string(size) + " bytes from register-file byte " + std::to_string(byte) +
                                      " cross a register: no field holds them");
            f = Field{byte / 4, size == 4 ? 0 : byte % 4, 8 * size, o.text};
            return pru_core::kMviDirect;
        }
        f = in.field(i);
        // A direct source gives its low `size` bytes.
        if (i == 1 && f.width > 8 * size) f = Field{f.reg, f.first_byte, 8 * size, f.text};
        return pru_core::kMviDirect;
    };
    Field dest, src;
    const uint8_t dst_mode = side(0, dest), src_mode = side(1, src);
    // Must stay ahead of the version test: the AND does not need the indirect move, so mvib
    // between fields also works on version 1.
    if (dst_mode == pru_core::kMviDirect && src_mode == pru_core::kMviDirect) return emit_move(out, dest, src);
    if (in.target().version < 2)
        throw LineError("instruction illegal with specified core version: " + in.mnemonic() +
                        " through a pointer register needs -V2 or -V3 (-V1 takes only *&rN and fields)");
    Decoded d = make(Op::mvi);
    // For this opcode `length` holds the size code 0, 1 or 2, not a byte count.
    d.length = static_cast<uint8_t>(form.extra);
    d.dst_mode = dst_mode;
    d.src_mode = src_mode;
    set_destination(d, dest);
    set_source(d, src);
    emit(out, d);
}

// One table row. The version limits are inclusive and are tested before the encoder runs, so
// encoders need no test for mnemonics that their core lacks altogether.
struct Mnemonic {
    Encode encode;
    Form form;
    unsigned first_version;  // refused below it
    unsigned last_version;   // refused above it
};

// Built once, on the first call, and shared by every later lookup. Names are matched exactly, and
// the keys are in lower case.
const std::map<std::string, Mnemonic>& mnemonics()
{
    using namespace pru_core;
    // A row is encoder, opcode, extra, first and last version. Encoders such as jmp, mov, nop,
    // quick_branch and zero_fill name their opcode themselves, so changing the opcode in their
    // rows has no effect.
    static const std::map<std::string, Mnemonic> table = {
        {"add", {alu, {Op::add, 0}, 0, 3}},   {"adc", {alu, {Op::adc, 0}, 0, 3}},
        {"sub", {alu, {Op::sub, 0}, 0, 3}},   {"suc", {alu, {Op::suc, 0}, 0, 3}},
        {"lsl", {alu, {Op::lsl, 0}, 0, 3}},   {"lsr", {alu, {Op::lsr, 0}, 0, 3}},
        {"rsb", {alu, {Op::rsb, 0}, 0, 3}},   {"rsc", {alu, {Op::rsc, 0}, 0, 3}},
        {"and", {alu, {Op::and_, 0}, 0, 3}},  {"or", {alu, {Op::or_, 0}, 0, 3}},
        {"xor", {alu, {Op::xor_, 0}, 0, 3}},  {"not", {not_, {Op::not_, 0}, 0, 3}},
        {"min", {alu, {Op::min, 0}, 0, 3}},   {"max", {alu, {Op::max, 0}, 0, 3}},
        {"clr", {bit_op, {Op::clr, 0}, 0, 3}}, {"set", {bit_op, {Op::set, 0}, 0, 3}},
        {"jmp", {jmp, {Op::jmp, 0}, 0, 3}},   {"jal", {jal, {Op::jal, 0}, 0, 3}},
        {"ldi", {ldi, {Op::ldi, 0}, 0, 3}},   {"lmbd", {lmbd, {Op::lmbd, 0}, 1, 3}},
        {"scan", {lmbd, {Op::scan, 0}, 1, 1}}, {"halt", {plain, {Op::halt, 0}, 1, 3}},
        {"mvib", {mvi, {Op::mvi, 0}, 1, 3}},  {"mviw", {mvi, {Op::mvi, 1}, 1, 3}},
        {"mvid", {mvi, {Op::mvi, 2}, 1, 3}},
        {"xin", {transfer, {Op::xin, 0}, 2, 3}}, {"xout", {transfer, {Op::xout, 0}, 2, 3}},
        {"xchg", {transfer, {Op::xchg, 0}, 2, 3}},
        {"loop", {loop, {Op::loop, 0}, 3, 3}}, {"iloop", {loop, {Op::iloop, 0}, 3, 3}},
        {"slp", {slp, {Op::slp, 0}, 1, 3}},
        {"qbgt", {quick_branch, {Op::qb, kQbGt}, 0, 3}}, {"qbge", {quick_branch, {Op::qb, kQbGt | kQbEq}, 0, 3}},
        {"qblt", {quick_branch, {Op::qb, kQbLt}, 0, 3}}, {"qble", {quick_branch, {Op::qb, kQbLt | kQbEq}, 0, 3}},
        {"qbeq", {quick_branch, {Op::qb, kQbEq}, 0, 3}}, {"qbne", {quick_branch, {Op::qb, kQbGt | kQbLt}, 0, 3}},
        {"qba", {qba, {Op::qb, 0}, 0, 3}},
        {"qbbs", {bit_branch, {Op::qbbs, 0}, 0, 3}}, {"qbbc", {bit_branch, {Op::qbbc, 0}, 0, 3}},
        {"wbs", {bit_wait, {Op::qbbc, 0}, 0, 3}},    {"wbc", {bit_wait, {Op::qbbs, 0}, 0, 3}},
        {"sbbo", {burst, {Op::sbbo, 0}, 0, 3}}, {"lbbo", {burst, {Op::lbbo, 0}, 0, 3}},
        {"sbco", {burst, {Op::sbco, 0}, 0, 3}}, {"lbco", {burst, {Op::lbco, 0}, 0, 3}},
        {"nop", {nop, {Op::or_, 0}, 0, 3}}, {"mov", {mov, {Op::and_, 0}, 0, 3}},
        {"ldi32", {ldi32, {Op::ldi, 0}, 0, 3}},
        {"call", {call, {Op::jal, 0}, 0, 3}}, {"ret", {ret, {Op::jmp, 0}, 0, 3}},
        {"zero", {zero_fill, {Op::xin, kDeviceZero}, 1, 3}}, {"fill", {zero_fill, {Op::xin, kDeviceFill}, 2, 3}},
    };
    return table;
}

const Mnemonic& lookup_mnemonic(const std::string& mnemonic, const Target& target)
{
    const auto entry = mnemonics().find(mnemonic);
    if (entry == mnemonics().end()) throw LineError("unknown instruction '" + mnemonic + "'");
    const Mnemonic& m = entry->second;
    // scan has 1 as both limits, so it passes on version 1 alone.
    if (target.version >= m.first_version && target.version <= m.last_version) return m;
    if (mnemonic == "scan" && target.version == 3) throw LineError("scan is not an instruction of the AM335x core");
    // A range of one version is written as a single option: scan on version 2 is told that it
    // needs -V1.
    const std::string versions = m.first_version == m.last_version
                                     ? "-V" + std::to_string(m.first_version)
                                     : "-V" + std::to_string(m.first_version) + " to -V" + std::to_string(m.last_version);
    throw LineError("instruction illegal with specified core version: " + mnemonic + " needs " + versions + ", not -V" +
                    std::to_string(target.version));
}

}  // namespace

// The core version plays no part: a mnemonic of another core still counts as one, and
// lookup_mnemonic then reports the version rather than an unknown name.
bool is_mnemonic(const std::string& mnemonic) { return mnemonics().count(mnemonic) != 0; }

// Gives the number of words without keeping any. What is not singled out here counts as one word,
// so a new mnemonic that can make more needs its own case.
unsigned instruction_size(const std::string& mnemonic, const std::vector<Operand>& operands, uint32_t address,
                          const SymbolLookup& known, const Target& target)
{
    if (mnemonic == "ldi32") return 2;
    if (mnemonic == "slp") return target.version < 3 ? 2u : 1u;
    if (mnemonic == "zero" && target.version < 2) {
        // The LDIs depend on the span, which must be known here.
        std::vector<uint32_t> words;
        std::vector<std::string> warnings;
        // The real encoder runs into throwaway lists, so the count cannot drift from zero_by_ldi.
        // Its errors are not caught: a span that cannot be worked out yet fails here.
        encode_instruction(mnemonic, operands, address, known, target, words, warnings);
        return static_cast<unsigned>(words.size());
    }
    // Only a mov of an expression to a whole register can take two words. A register source is one
    // AND, &REG is at most 127, and narrower fields fit a single LDI.
    if (mnemonic != "mov" || operands.size() != 2 || operands[0].kind != Operand::Kind::field ||
        operands[0].field.width != 32 || operands[1].kind != Operand::Kind::expression)
        return 1;
    try {
        const int64_t v = evaluate(operands[1].text, known, address);
        // Cut to 32 bits as mov does: 65535 needs one word, 65536 needs two, and so does -1, which
        // becomes 0xFFFFFFFF.
        return (static_cast<uint64_t>(v) & 0xFFFFFFFF) > 0xFFFF ? 2 : 1;
    } catch (const LineError&) {
        return 1;  // not known yet; encode_instruction reports a value that then needs two words
    }
}

// Appends to `out` and leaves the words already there. The encoders check their operands before
// the first emit, so a LineError from those checks adds no part of an instruction.
void encode_instruction(const std::string& mnemonic, const std::vector<Operand>& operands, uint32_t address,
                        const SymbolLookup& lookup, const Target& target, std::vector<uint32_t>& out,
                        std::vector<std::string>& warnings)
{
    // Looked up before the operands are examined, so an unknown or unsupported mnemonic is
    // reported ahead of operand mistakes.
    const Mnemonic& m = lookup_mnemonic(mnemonic, target);
    const Instruction in(mnemonic, operands, address, lookup, target, warnings);
    m.encode(in, m.form, out);
}

}  // namespace pruss_asm
