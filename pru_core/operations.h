/* SPDX-License-Identifier: MIT */
// What each instruction computes, written once. The executor's fast handlers (whole
// registers) and its generic path (fields, R30/R31, traced runs) both expand from these
// lists, so the two cannot disagree. In every expression x is the first source (rs1), y the
// second (a register or an immediate) and c the carry.
#pragma once

#include <cstdint>

#include "core_internal.h"

// The format-1 operations, in the order of their kinds.
// ARITHMETIC(name, first, operation, second, carry in) computes first, operation (add or sub)
// second, then the same operation with the carry in, on 64 bits: its carry out (a borrow for
// subtraction) is bit W of the result, W the destination's width, whatever the sources'
// widths. LOGIC(name, expression) works on 32 bits and leaves the carry alone.
#define PRU_ALU_OPERATIONS(ARITHMETIC, LOGIC) \
    ARITHMETIC(add, x, add, y, 0)             \
    ARITHMETIC(adc, x, add, y, c)             \
    ARITHMETIC(sub, x, sub, y, 0)             \
    ARITHMETIC(suc, x, sub, y, c)             \
    LOGIC(lsl, x << (y & 31))                 \
    LOGIC(lsr, x >> (y & 31))                 \
    ARITHMETIC(rsb, y, sub, x, 0)             \
    ARITHMETIC(rsc, y, sub, x, c)             \
    LOGIC(and, x & y)                         \
    LOGIC(or, x | y)                          \
    LOGIC(xor, x ^ y)                         \
    LOGIC(not, ~x)                            \
    LOGIC(min, x < y ? x : y)                 \
    LOGIC(max, x > y ? x : y)                 \
    LOGIC(clr, x & ~(1u << (y & 31)))         \
    LOGIC(set, x | (1u << (y & 31)))

// The quick branches that compare (name, kind, condition), taken when the condition holds;
// in kind order, QBA (always taken) follows them.
#define PRU_COMPARE_BRANCHES(X) \
    X(qbgt, kQbgt, y > x)       \
    X(qbge, kQbge, y >= x)      \
    X(qblt, kQblt, y < x)       \
    X(qble, kQble, y <= x)      \
    X(qbeq, kQbeq, y == x)      \
    X(qbne, kQbne, y != x)

// The bit tests, after QBA. A bit above a field's width reads 0.
#define PRU_BIT_BRANCHES(X)                \
    X(qbbs, kQbbs, (x >> (y & 31)) & 1)    \
    X(qbbc, kQbbc, !((x >> (y & 31)) & 1))

namespace pru_core {
namespace {

// ARITHMETIC's operations on 64 bits, for the widths of fields.
inline uint64_t wide_add(uint64_t a, uint64_t b)
{
    return a + b;
}

inline uint64_t wide_sub(uint64_t a, uint64_t b)
{
    return a - b;
}

// The kind of a QB or QBB instruction.
inline uint8_t branch_kind(const Decoded& d)
{
    if (d.op == Op::qbbs || d.op == Op::qbbc)
        return d.op == Op::qbbs ? kQbbs : kQbbc;
    static const uint8_t kinds[8] = {kIllegal, kQblt, kQbeq, kQble, kQbgt, kQbne, kQbge, kQba};
    return kinds[d.cond & 7];
}

// Whether a branch of that kind is taken on those operands (false for any other kind).
inline bool branch_taken(uint8_t kind, uint32_t x, uint32_t y)
{
    switch (kind) {
#define PRU_BRANCH_CASE(name, kind, condition) \
    case kind:                                 \
        return condition;
        PRU_COMPARE_BRANCHES(PRU_BRANCH_CASE)
        PRU_BIT_BRANCHES(PRU_BRANCH_CASE)
#undef PRU_BRANCH_CASE
    case kQba:
        return true;
    default:
        return false;
    }
}

}  // namespace
}  // namespace pru_core
