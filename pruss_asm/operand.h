/* SPDX-License-Identifier: MIT */
// Operands of one source line: register fields, register-file addresses, constant-table
// entries, byte counts and expressions, parsed from their text. Expressions are kept as text
// and evaluated once every label is known.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace pruss_asm {

// An error of the line being assembled; the caller adds the file and line number.
// A NUL of the source quoted in the reason would cut it where it is: it is shown as \0.
struct LineError : std::runtime_error {
    explicit LineError(const std::string& reason) : std::runtime_error(nuls_shown(reason)) {}
    static std::string nuls_shown(const std::string& text)
    {
        std::string shown;
        for (char c : text) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        return shown;
    }
};

// A register or one of its fields: r5, r5.w1, r5.b2 (chains such as r5.w1.b1 are folded).
struct Field {
    unsigned reg = 0;         // 0..31
    unsigned first_byte = 0;  // 0..3
    unsigned width = 32;      // 8, 16 or 32
    std::string text;         // as written, for messages

    // The 3-bit selector of the ALU formats: .b0-.b3 = 0-3, .w0-.w2 = 4-6, whole = 7.
    unsigned selector() const { return width == 32 ? 7 : width == 16 ? 4 + first_byte : first_byte; }
    uint32_t max_value() const { return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1; }
};

struct Operand {
    enum class Kind {
        field,       // r5.w1
        bit,         // r5.w1.t3: `field` and `bit`
        reg_address, // &r5.b2: byte 4 * 5 + 2 of the register file
        constant,    // c24
        byte_count,  // b0..b3: the count in r0.b0..r0.b3
        expression,  // 0x10, #5, NAME, label + 4, $
        pointer,     // *r1.b0 (index 1), *r1.b0++ (2), *--r1.b0 (3), *&r3.b1 (constant_pointer)
    };
    Kind kind = Kind::expression;
    Field field;
    unsigned bit = 0;
    unsigned index = 0;     // constant-table entry or byte-count byte
    bool relative = false;  // an expression written with a leading + or -: relative to $
    bool constant_pointer = false;
    std::string text;       // the operand as written (expressions: without a leading #)
};

// Parses one operand; throws LineError for a malformed register, constant or byte count.
Operand parse_operand(const std::string& text);

// Looks a name up: its value, or nullopt when it is not defined (yet).
using SymbolLookup = std::function<std::optional<int64_t>(const std::string& name)>;

// Evaluates an integer expression: decimal, 0x hex and 0b binary numbers, character constants
// ('h', '\n'), names, `$` (the current address), unary - ~, binary * / % + - << >> & ^ | with C
// precedence, parentheses.
// Throws LineError for syntax errors, undefined names and values beyond 33 bits.
int64_t evaluate(const std::string& text, const SymbolLookup& lookup, int64_t here);

// The same with C's comparisons (== != < <= > >=), logic (&& || !) and their precedence, for
// #if and #elif.
int64_t evaluate_condition(const std::string& text, const SymbolLookup& lookup);

// True for names that an operand reads as a register, constant or byte count (r5, c24, b0):
// they cannot be labels or .set names.
bool is_reserved_name(const std::string& name);
bool is_identifier(const std::string& text);
bool is_label_name(const std::string& text);  // an identifier that may also hold dots: `state.idle`

// A character constant at `at`: one character or one escape (\n \r \t \0 \\ \' \" \xHH)
// between single quotes. Its length in `text` and its value, or nullopt when none starts there.
struct CharConstant {
    size_t length;
    int64_t value;
};
std::optional<CharConstant> char_constant_at(const std::string& text, size_t at);

std::string lower(std::string text);
std::string trim(const std::string& text);

}  // namespace pruss_asm
