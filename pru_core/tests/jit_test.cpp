// SPDX-License-Identifier: MIT
// The block compiler against the interpreter: the same program on two boards, one per
// engine, through the same chunks of cycles and the same host actions; registers, carry, PC,
// clock, retired count, pins, errors and memory must come out the same.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "program.h"
#include "same_core.h"
#include "testing/memory_board.h"

namespace pru_core {
namespace {

using namespace program;
using testing::MemoryBoard;

struct Side {
    MemoryBoard board;
    std::vector<std::pair<uint64_t, uint32_t>> pins;

    explicit Side(Engine engine)
    {
        board.pruss().set_engine(engine);
        board.core(0).set_pin_observer([this](uint64_t cycle, uint32_t r30) { pins.emplace_back(cycle, r30); });
    }
};

struct Pair {
    Side interpreted{Engine::interpreter}, compiled{Engine::jit};

    template <typename Action>
    void both(Action action)
    {
        action(interpreted.board);
        action(compiled.board);
    }
    void expect_same(const std::string& what)
    {
        const Core& a = interpreted.board.core(0);
        const Core& b = compiled.board.core(0);
        SCOPED_TRACE(what);
        expect_same_core(a, b);
        EXPECT_EQ(interpreted.pins, compiled.pins) << "pin changes differ";
        EXPECT_EQ(interpreted.board.read_bytes(0, MemoryBoard::kWindowSize),
                  compiled.board.read_bytes(0, MemoryBoard::kWindowSize))
            << "the window differs";
    }
};

uint32_t jmp(uint32_t target)
{
    Decoded d;
    d.op = Op::jmp;
    d.io = true;
    d.imm = target;
    return encode(d);
}

// Programs of what the compiler takes (whole registers, every ALU operation in both forms,
// LDI, every quick branch, JMP, stores of fixed counts) among what it leaves to the
// interpreter (fields, R30, LOOP, stores where no memory is), with counted inner loops so that
// blocks get warm.
class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    std::vector<uint32_t> program()
    {
        std::vector<uint32_t> text;
        for (uint8_t n = 1; n <= 12; ++n)
            text = text + mov32(n, pick(4) ? static_cast<uint32_t>(random_()) : pick(3) * 0x7FFFFFFFu);
        const uint32_t body = static_cast<uint32_t>(text.size());
        const unsigned length = 30 + pick(50);
        while (text.size() < body + length)
            append(text, body);
        text.push_back(jmp(body));
        return text;
    }

private:
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
    uint8_t any() { return static_cast<uint8_t>(1 + pick(12)); }
    Operand operand()
    {
        if (pick(2))
            return reg(r(any()));
        static const uint32_t edges[] = {0, 1, 31, 32, 255};
        return imm(pick(3) ? pick(256) : edges[pick(5)]);
    }

    void append(std::vector<uint32_t>& text, uint32_t body)
    {
        static const Op ops[] = {Op::add, Op::adc, Op::sub, Op::suc, Op::lsl, Op::lsr, Op::rsb, Op::rsc,
                                 Op::and_, Op::or_, Op::xor_, Op::not_, Op::min, Op::max, Op::clr, Op::set};
        const uint32_t at = static_cast<uint32_t>(text.size());
        switch (pick(17)) {
        case 0: {  // a counted loop over the next few instructions: r13 down to 0
            const unsigned inner = 1 + pick(4);
            text.push_back(ldi(r(13), 2 + pick(40)));
            for (unsigned k = 0; k < inner; ++k)
                text.push_back(alu(ops[pick(16)], r(any()), r(any()), operand()));
            text.push_back(alu(Op::sub, r(13), r(13), imm(1)));
            text.push_back(qb(kQbGt | kQbLt, -static_cast<int32_t>(inner + 1), r(13), imm(0)));
            return;
        }
        case 1:  // forward branches of each condition, taken or not
        case 2:
            text.push_back(pick(4) ? qb(static_cast<uint8_t>(1 + pick(7)), 1 + static_cast<int32_t>(pick(4)), r(any()),
                                        operand())
                                   : qbb(pick(2), 1 + static_cast<int32_t>(pick(4)), r(any()), operand()));
            return;
        case 3:
            text.push_back(ldi(r(any()), pick(0x10000)));
            return;
        case 4:
            text.push_back(jmp(at + 1 + pick(3)));
            return;
        case 5:  // a field: the generic path inside a run of compiled ones
            text.push_back(alu(ops[pick(16)], b(any(), static_cast<uint8_t>(pick(4))), r(any()), operand()));
            return;
        case 6:
            text.push_back(pick(2) ? alu(Op::xor_, r(30), r(30), imm(1u << pick(16)))
                                   : burst(Op::lbbo, any(), 0, 14, imm(kRegCycle), 4));
            return;
        case 8:  // stores to data RAM (r15 is 0), now and then to wherever a register points
            text.push_back(burst(Op::sbbo, any(), static_cast<uint8_t>(pick(4)), pick(8) ? 15 : any(),
                                 imm(pick(64)), 1 + pick(12)));
            return;
        case 7:
            if (at > body + 2) {  // a loop back over what is there already, a few times
                text.push_back(loop(2 + static_cast<int32_t>(pick(3)), imm(1 + pick(3))));
                for (unsigned k = 0; k < 2; ++k)
                    text.push_back(alu(ops[pick(16)], r(any()), r(any()), operand()));
                return;
            }
            [[fallthrough]];
        default:
            text.push_back(alu(ops[pick(16)], r(any()), r(any()), operand()));
            return;
        }
    }

    std::mt19937 random_;
};

TEST(Jit, RandomProgramsGiveTheInterpretersResult)
{
    if (!Core::jit_available())
        GTEST_SKIP() << "this build has no block compiler";
    size_t compiled = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        std::vector<uint32_t> text = Generator(seed).program();
        Pair pair;
        pair.both([&](MemoryBoard& board) {
            board.load_text(0, text);
            board.write_word(kControl[0] + kDebugBlock + 4 * 14, kControl[0]);  // r14: the own block
            board.write_control(0, kEnable | kCounterEnable);
        });
        for (uint64_t chunk : {3u, 250u, 5000u, 20000u, 777u}) {
            pair.both([&](MemoryBoard& board) { board.run(chunk); });
            pair.expect_same("seed " + std::to_string(seed) + ", at " + std::to_string(pair.interpreted.board.core(0).clock()));
        }
        compiled += pair.compiled.board.core(0).compiled_bytes();
        if (HasFailure())
            return;  // one seed's report is enough to chase
    }
    EXPECT_GT(compiled, 0u) << "nothing was compiled: the comparison tested the interpreter twice";
}

// A loop of one block, compiled, then its IRAM changed by the host while the core is halted:
// a breakpoint (HALT) set in the block's middle and removed, and a new program loaded. Each
// takes effect at the next enable, at the cycle the interpreter has it.
TEST(Jit, IramChangesUnderACompiledBlockTakeEffect)
{
    if (!Core::jit_available())
        GTEST_SKIP() << "this build has no block compiler";
    const std::vector<uint32_t> text = {
        alu(Op::add, r(1), r(1), imm(1)), alu(Op::add, r(2), r(2), r(1)), alu(Op::xor_, r(3), r(2), r(1)),
        alu(Op::lsl, r(4), r(3), imm(3)), qb(kQbGt | kQbLt | kQbEq, -4, r(0), imm(0)),
    };
    Pair pair;
    pair.both([&](MemoryBoard& board) {
        board.load_text(0, text);
        board.start(0);
        board.core(0).set_jit_threshold(0);
        board.run(10001);
    });
    EXPECT_GT(pair.compiled.board.core(0).compiled_bytes(), 0u) << "the loop was not compiled";
    pair.expect_same("running");

    struct Step {
        const char* what;
        std::vector<uint32_t> words;  // IRAM from word 0 while the core is halted
        bool reset;                   // started again at word 0, else enabled where it stopped
        uint32_t halted_at;           // where it must stand after the run (kIramWords: still running)
    };
    const std::vector<Step> steps = {
        {"a breakpoint at word 2", {text[0], text[1], kHalt, text[3], text[4]}, false, 2},
        {"the breakpoint removed", text, false, kIramWords},
        {"a breakpoint at the block's first word", {kHalt, text[1], text[2], text[3], text[4]}, false, 0},
        {"a new program", {alu(Op::sub, r(5), r(5), imm(3)), alu(Op::or_, r(6), r(5), r(1)), kNop,
                           qb(kQbGt | kQbLt | kQbEq, -3, r(0), imm(0))}, true, kIramWords},
    };
    for (const Step& step : steps) {
        pair.both([&](MemoryBoard& board) {
            board.write_control(0, kSoftResetN);  // halt
            board.run(7);
            board.load_text(0, step.words);
            board.write_control(0, step.reset ? kEnable : kSoftResetN | kEnable);
            board.run(3001);
        });
        pair.expect_same(step.what);
        const Core& core = pair.compiled.board.core(0);
        if (step.halted_at < kIramWords) {
            EXPECT_FALSE(core.enabled()) << step.what;
            EXPECT_EQ(core.pc(), step.halted_at) << step.what;
        } else {
            EXPECT_TRUE(core.enabled()) << step.what;
        }
    }
}

// A poll of the own CYCLE, compiled, while the counter runs, into its stop at all ones, and
// while it stands still: the values, the stalls and the retired count as interpreted. Loads of
// the same form from anywhere else (data RAM, the register beside CYCLE, the other core's
// CYCLE) read what is there.
TEST(Jit, PollsOfCycleUpToItsStop)
{
    if (!Core::jit_available())
        GTEST_SKIP() << "this build has no block compiler";
    struct Case {
        uint32_t start;
        bool counting;
        uint32_t base = kControl[0], offset = kRegCycle;
    };
    const Case cases[] = {
        {0, true}, {0xFFFFF000u, true}, {0xFFFFFFF0u, true}, {1234, false},
        {0, true, 0, 0}, {0, true, kControl[0], kRegStall}, {0, true, kControl[1], kRegCycle},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> text = {
            burst(Op::lbbo, 5, 0, 14, imm(c.offset), 4), alu(Op::add, r(6), r(6), imm(1)),
            alu(Op::sub, r(7), r(5), r(6)), qb(kQbGt | kQbLt | kQbEq, -3, r(0), imm(0)),
        };
        Pair pair;
        pair.both([&](MemoryBoard& board) {
            board.core(0).set_jit_threshold(0);
            board.load_text(0, text);
            board.write_word(0, 0x5A5A0001u);
            board.write_word(kControl[0] + kRegCycle, c.start);
            board.write_word(kControl[0] + kDebugBlock + 4 * 14, c.base);
            board.write_control(0, c.counting ? kEnable | kCounterEnable : kEnable);
        });
        for (uint64_t chunk : {5u, 301u, 4000u, 20000u}) {
            pair.both([&](MemoryBoard& board) { board.run(chunk); });
            pair.expect_same("a load from " + std::to_string(c.base + c.offset) + ", CYCLE from " +
                             std::to_string(c.start) + (c.counting ? "" : ", standing") + ", at " +
                             std::to_string(pair.interpreted.board.core(0).clock()));
        }
        EXPECT_GT(pair.compiled.board.core(0).compiled_bytes(), 0u);
    }
}

// A loop's body compiled while no loop is active, reached by a branch, and later run by the LOOP
// at word 0: each pass of the loop still goes back to the body's top at its end.
TEST(Jit, ALoopBodyCompiledOutsideItsLoopStillLoops)
{
    if (!Core::jit_available())
        GTEST_SKIP() << "this build has no block compiler";
    const std::vector<uint32_t> text = {
        loop(3, imm(5)),                                              // 0: the body is 1 and 2
        alu(Op::add, r(1), r(1), imm(1)), alu(Op::add, r(2), r(2), r(1)),
        alu(Op::sub, r(4), r(4), imm(1)), qb(kQbGt | kQbLt, -3, r(4), imm(0)),  // 3, 4: to 1 while r4
        ldi(r(4), 40), jmp(0),
    };
    Pair pair;
    pair.both([&](MemoryBoard& board) {
        board.load_text(0, text);
        board.write_word(kControl[0] + kDebugBlock + 4 * 4, 40);  // r4
        board.start(0);
    });
    for (uint64_t chunk : {100u, 400u, 3000u, 20000u}) {
        pair.both([&](MemoryBoard& board) { board.run(chunk); });
        pair.expect_same("at " + std::to_string(pair.interpreted.board.core(0).clock()));
    }
    EXPECT_GT(pair.compiled.board.core(0).compiled_bytes(), 0u);
}

// The engine may change between runs; each continues where the other stopped.
TEST(Jit, EnginesTakeTurns)
{
    if (!Core::jit_available())
        GTEST_SKIP() << "this build has no block compiler";
    const std::vector<uint32_t> text = Generator(7).program();
    Pair pair;
    pair.both([&](MemoryBoard& board) {
        board.load_text(0, text);
        board.start(0);
    });
    for (unsigned turn = 0; turn < 6; ++turn) {
        pair.interpreted.board.run(4999);
        pair.compiled.board.pruss().set_engine(turn % 2 ? Engine::jit : Engine::interpreter);
        pair.compiled.board.run(4999);
    }
    pair.expect_same("after six turns");
}

}  // namespace
}  // namespace pru_core
