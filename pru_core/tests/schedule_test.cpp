// SPDX-License-Identifier: MIT
// The scheduler that lets a core run ahead against the cycle-by-cycle reference: the same
// programs for both cores on two boards, one run exact, for the same cycles; memory,
// registers, clocks, errors and pin changes must come out byte for byte the same. A third
// board runs ahead on the generic path alone, against the fast handlers' meaning.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "program.h"
#include "same_core.h"
#include "pruss_intc.h"
#include "testing/memory_board.h"

namespace pru_core {
namespace {

using namespace program;
using testing::MemoryBoard;

// A timer with a deadline: a write of N starts a period of N + 1 cycles from the writing
// instruction; each period's end raises event 18 (host 0, R31 bit 30). A read gives the
// cycles left, computed from the reading core's clock.
class PeriodTimer : public Device {
public:
    // The pointer is borrowed and written through on each period's end, so the board behind it has
    // to outlive the timer.
    explicit PeriodTimer(volatile uint32_t* intc) : intc_(intc) {}

    AccessResult read(uint32_t, unsigned, uint32_t& value, const AccessContext& at) override
    {
        // A reader's clock may already be at or past the deadline before advance has run; giving 0
        // then keeps the unsigned subtraction from wrapping.
        value = deadline_ == kNever || deadline_ <= at.cycle ? 0 : static_cast<uint32_t>(deadline_ - at.cycle);
        return {3, {}};
    }
    AccessResult write(uint32_t, unsigned, uint32_t value, const AccessContext& at) override
    {
        // Only the low eight bits count, so a period is 1 to 256 cycles. The + 1 matters: with a
        // period of 0 the loop in advance would never end.
        period_ = (value & 0xFF) + 1;
        // Counted from the writing core's own clock, which may be ahead of the other core's. A new
        // write replaces any deadline still pending.
        deadline_ = at.cycle + period_;
        return {1, {}};
    }
    // Stays at kNever until the first write, so an unused timer gives no deadline to stop for.
    uint64_t next_deadline() const override { return deadline_; }
    void advance(uint64_t cycle) override
    {
        // Catches up on all periods that ended by this cycle. With a deadline of 110 and a period
        // of 10, advance(135) raises three times, for 110, 120 and 130, and leaves 140.
        while (deadline_ <= cycle) {
            pruss_intc_raise(intc_, 18);
            ++raised_;
            // Steps from the old deadline and not from the current cycle, so the phase does not
            // depend on how late the call comes.
            deadline_ += period_;
        }
    }
    // Lets the comparison see how many periods ended, even where the programs ignored the event.
    uint64_t raised() const { return raised_; }

private:
    volatile uint32_t* intc_;
    uint64_t deadline_ = kNever, period_ = 1, raised_ = 0;
};

constexpr uint32_t kTimerBase = 0x32000;  // MII_RT's place: plain storage otherwise
constexpr uint32_t kIep = 0x2E000;

// One list per core of cycle and new R30 value, so a change that comes out right but at the wrong
// cycle still counts as a difference.
struct Pins {
    std::vector<std::pair<uint64_t, uint32_t>> changes[2];
};

// One board with both programs loaded, the INTC routed, the timer mapped and both cores
// started with their counters on and woken by host 0 and 1.
struct Rig {
    // Has to stay the first member: the timer's initializer takes a pointer from it, and members
    // are built in declaration order.
    MemoryBoard board;
    PeriodTimer timer{board.view().word(kIntc)};
    Pins pins;

    Rig(const std::vector<uint32_t> (&text)[2], bool exact, Engine engine = Engine::interpreter,
        bool fast_handlers = true)
    {
        board.pruss().set_exact(exact);
        board.pruss().set_engine(engine);
        for (unsigned n = 0; n < 2; ++n)
            board.core(n).set_fast_handlers(fast_handlers);
        board.pruss().map_device(kTimerBase, 0x100, timer, "the test timer");
        board.standard_intc();
        for (unsigned n = 0; n < 2; ++n) {
            board.load_text(n, text[n]);
            board.write_word(kControl[n] + kRegWakeupEn, 3u << 30);
            board.core(n).set_pin_observer(
                [this, n](uint64_t cycle, uint32_t r30) { pins.changes[n].emplace_back(cycle, r30); });
            if (!text[n].empty())
                board.write_control(n, kEnable | kCounterEnable);  // reset to 0, enabled, counting
        }
    }
};

void expect_same(Rig& exact, Rig& fast, const std::string& what)
{
    for (unsigned n = 0; n < 2; ++n) {
        const Core& a = exact.board.core(n);
        const Core& b = fast.board.core(n);
        SCOPED_TRACE(what + ", PRU" + std::to_string(n));
        expect_same_core(a, b);
        EXPECT_EQ(exact.pins.changes[n], fast.pins.changes[n]) << "pin changes differ";
    }
    const std::vector<uint8_t> window_a = exact.board.read_bytes(0, MemoryBoard::kWindowSize);
    const std::vector<uint8_t> window_b = fast.board.read_bytes(0, MemoryBoard::kWindowSize);
    for (uint32_t offset = 0; offset < window_a.size(); ++offset) {
        if (window_a[offset] != window_b[offset]) {
            ADD_FAILURE() << what << ": window byte 0x" << std::hex << offset << " is 0x" << +window_b[offset]
                          << ", exactly 0x" << +window_a[offset];
            break;
        }
    }
    EXPECT_EQ(0, std::memcmp(exact.board.ddr(), fast.board.ddr(), MemoryBoard::kDdrSize)) << what << ": DDR differs";
    EXPECT_EQ(exact.timer.raised(), fast.timer.raised()) << what;
}

// The ways of running a board that must all give the reference's result (the cycle-by-cycle
// run, interpreted): running ahead on either engine or on the generic path alone, and the
// cycle-by-cycle run compiled.
struct Way {
    bool exact;
    Engine engine;
    bool fast_handlers;
    const char* name;
};
constexpr Way kWays[] = {
    {false, Engine::interpreter, true, "run ahead, interpreted"},
    {false, Engine::interpreter, false, "run ahead, generic path only"},
    {false, Engine::jit, true, "run ahead, compiled"},
    {true, Engine::jit, true, "cycle by cycle, compiled"},
};

// What the host does to a board after the chunk it is given the index of.
using Host = std::function<void(MemoryBoard& board, size_t chunk)>;

// Runs the boards through the same chunks (slice boundaries and host syncs at the same
// cycles) and compares each with the reference. `sampled`: one of many similar programs,
// which leaves out the slowest way, cycle by cycle compiled (the random duets take it for
// every fourth seed).
void run_both(const std::vector<uint32_t> (&text)[2], const std::vector<uint64_t>& chunks, const std::string& what,
              const Host& host = {}, bool sampled = false)
{
    Rig exact(text, true);
    std::vector<std::unique_ptr<Rig>> others;
    std::vector<const Way*> ways;
    for (const Way& way : kWays) {
        if (way.engine == Engine::jit && !Core::jit_available())
            continue;  // it would interpret again
        if (sampled && way.exact)
            continue;
        ways.push_back(&way);
        others.push_back(std::make_unique<Rig>(text, way.exact, way.engine, way.fast_handlers));
    }
    for (size_t k = 0; k < chunks.size(); ++k) {
        exact.board.run(chunks[k]);
        if (host)
            host(exact.board, k);
        for (auto& rig : others) {
            rig->board.run(chunks[k]);
            if (host)
                host(rig->board, k);
        }
    }
    for (size_t n = 0; n < others.size(); ++n)
        expect_same(exact, *others[n], what + ", " + ways[n]->name);
}
// The host halts a core, rewrites words of its instruction RAM (as a debugger sets a
// breakpoint) and enables it again without a reset: a loop it was inside goes on.
void patch_halted(MemoryBoard& board, unsigned n, const std::vector<std::pair<uint32_t, uint32_t>>& patches)
{
    const uint32_t control = board.control(n);
    if (!(control & kEnable))
        return;
    board.write_control(n, control & ~kEnable);
    board.run(1);
    for (const auto& [pc, word] : patches)
        board.write_word(kIram[n] + 4 * pc, word);
    board.write_control(n, (board.control(n) & ~kSoftResetN) | kSoftResetN | kEnable);
}

// Registers that the programs keep as bases: r20 own data RAM, r21 the other's, r22 shared
// RAM, r23 the INTC, r24 the other core's control block, r25 this core's, r26 the timer,
// r27 the board's IEP.
std::vector<uint32_t> prologue(unsigned n)
{
    // Each mov32 is two ldi words, so the prologue takes 16 words and a program's body starts at
    // word 16. 1 - n picks the other core's control block. The vector operator+ comes from the
    // program namespace, through the using directive above.
    return mov32(20, 0) + mov32(21, 0x2000) + mov32(22, kSharedRam) + mov32(23, kIntc) +
           mov32(24, kControl[1 - n]) + mov32(25, kControl[n]) + mov32(26, kTimerBase) + mov32(27, kIep);
}

// Conditions are bits that can be combined: "not equal" is less or greater, and all three together
// make an unconditional branch.
constexpr uint8_t kEq = kQbEq, kNe = kQbLt | kQbGt;

// Hand-written interactions.
struct Duet {
    // Also becomes the test's name, so it has to keep to letters, digits and underscores; one name
    // is compared in the test body as well.
    const char* name;
    std::vector<uint32_t> text[2];
};

std::vector<Duet> duets()
{
    std::vector<Duet> all;
    // Ping-pong through shared RAM: PRU0 posts a count, PRU1 answers it plus one.
    all.push_back({"shared_ram_ping_pong",
                   {prologue(0) + std::vector<uint32_t>{
                                      alu(Op::add, r(1), r(1), imm(1)),
                                      burst(Op::sbbo, 1, 0, 22, imm(0), 4),
                                      burst(Op::lbbo, 2, 0, 22, imm(4), 4),  // wait: answer == count + 1
                                      alu(Op::add, r(3), r(1), imm(1)),
                                      qb(kNe, -2, r(2), reg(r(3))),
                                      alu(Op::set, r(30), r(30), imm(1)),
                                      qb(kQbEq | kQbLt | kQbGt, -6, r(0), imm(0)),
                                  },
                    prologue(1) + std::vector<uint32_t>{
                                      burst(Op::lbbo, 1, 0, 22, imm(0), 4),
                                      qb(kEq, -1, r(1), reg(r(2))),
                                      alu(Op::add, r(2), r(1), imm(0)),
                                      alu(Op::add, r(3), r(1), imm(1)),
                                      burst(Op::sbbo, 3, 0, 22, imm(4), 4),
                                      alu(Op::xor_, r(30), r(30), imm(2)),
                                      qb(kQbEq | kQbLt | kQbGt, -6, r(0), imm(0)),
                                  }}});
    // Both cores on scratch-pad bank 10 in the same cycles: PRU1 loses each collision.
    all.push_back({"scratchpad_collisions",
                   {std::vector<uint32_t>{
                        alu(Op::add, r(1), r(1), imm(1)),
                        xfr(Op::xout, 10, 1, 0, 8),
                        xfr(Op::xin, 10, 3, 0, 8),
                        xfr(Op::xchg, 11, 1, 0, 4),
                        qb(kQbEq | kQbLt | kQbGt, -4, r(0), imm(0)),
                    },
                    std::vector<uint32_t>{
                        alu(Op::add, r(1), r(1), imm(3)),
                        xfr(Op::xout, 10, 1, 0, 4),
                        xfr(Op::xin, 10, 4, 0, 8),
                        alu(Op::add, r(5), r(5), reg(r(4))),
                        xfr(Op::xin, 11, 6, 0, 4),
                        qb(kQbEq | kQbLt | kQbGt, -5, r(0), imm(0)),
                    }}});
    // Events between the cores: PRU0 strobes event 18 (host 0) now and then; PRU1 sleeps
    // until it, counts it, clears it in the INTC and raises 17 (host 1) back; PRU0 polls R31.
    all.push_back({"events_between_the_cores",
                   {prologue(0) + std::vector<uint32_t>{
                                      ldi(b(31, 0), 0x22),
                                      alu(Op::add, r(1), r(1), imm(1)),
                                      qbb(false, 0, r(31), imm(31)),  // wait for host 1
                                      ldi(r(4), 17),
                                      burst(Op::sbbo, 4, 0, 23, imm(PRUSS_INTC_SICR), 4),
                                      alu(Op::lsl, r(30), r(1), imm(2)),
                                      qb(kQbEq | kQbLt | kQbGt, -6, r(0), imm(0)),
                                  },
                    prologue(1) + std::vector<uint32_t>{
                                      slp(true),
                                      qbb(false, -1, r(31), imm(30)),
                                      alu(Op::add, r(2), r(2), imm(1)),
                                      ldi(r(4), 18),
                                      burst(Op::sbbo, 4, 0, 23, imm(PRUSS_INTC_SICR), 4),
                                      ldi(b(31, 0), 0x21),
                                      qb(kQbEq | kQbLt | kQbGt, -6, r(0), imm(0)),
                                  }}});
    // PRU0 stops and restarts PRU1 through its CONTROL and reads PRU1's STATUS and CYCLE;
    // PRU1 counts and reads PRU0's CYCLE.
    all.push_back({"one_core_halts_the_other",
                   {prologue(0) + std::vector<uint32_t>{
                                      ldi(r(5), 40),
                                      alu(Op::sub, r(5), r(5), imm(1)),
                                      qb(kNe, -1, r(5), imm(0)),
                                      ldi(r(6), kSoftResetN),  // disabled
                                      burst(Op::sbbo, 6, 0, 24, imm(kRegControl), 4),
                                      burst(Op::lbbo, 7, 0, 24, imm(kRegStatus), 4),
                                      burst(Op::lbbo, 8, 0, 24, imm(kRegCycle), 4),
                                      burst(Op::sbbo, 7, 0, 22, imm(16), 8),
                                      ldi(r(6), kSoftResetN | kEnable | kCounterEnable),
                                      burst(Op::sbbo, 6, 0, 24, imm(kRegControl), 4),
                                      burst(Op::lbbo, 7, 0, 24, imm(kRegStatus), 4),
                                      burst(Op::sbbo, 7, 0, 22, imm(24), 4),
                                      qb(kQbEq | kQbLt | kQbGt, -12, r(0), imm(0)),
                                  },
                    prologue(1) + std::vector<uint32_t>{
                                      alu(Op::add, r(1), r(1), imm(1)),
                                      alu(Op::add, r(2), r(2), reg(r(1))),
                                      burst(Op::lbbo, 3, 0, 24, imm(kRegCycle), 4),
                                      burst(Op::sbbo, 1, 0, 20, imm(0), 12),
                                      alu(Op::add, r(30), r(30), imm(1)),
                                      qb(kQbEq | kQbLt | kQbGt, -5, r(0), imm(0)),
                                  }}});
    // The timer: PRU0 reprograms it and reads it back; PRU1 sleeps until its event.
    all.push_back({"device_deadlines",
                   {prologue(0) + std::vector<uint32_t>{
                                      alu(Op::add, r(1), r(1), imm(37)),
                                      alu(Op::and_, r(1), r(1), imm(0xFF)),
                                      burst(Op::sbbo, 1, 0, 26, imm(0), 4),
                                      burst(Op::lbbo, 2, 0, 26, imm(0), 4),
                                      alu(Op::add, r(3), r(3), reg(r(2))),
                                      ldi(r(5), 300),
                                      alu(Op::sub, r(5), r(5), imm(1)),
                                      qb(kNe, -1, r(5), imm(0)),
                                      qb(kQbEq | kQbLt | kQbGt, -8, r(0), imm(0)),
                                  },
                    prologue(1) + std::vector<uint32_t>{
                                      slp(true),
                                      qbb(false, -1, r(31), imm(30)),
                                      burst(Op::lbbo, 2, 0, 26, imm(0), 4),
                                      alu(Op::add, r(3), r(3), imm(1)),
                                      ldi(r(4), 18),
                                      burst(Op::sbbo, 4, 0, 23, imm(PRUSS_INTC_SICR), 4),
                                      alu(Op::xor_, r(30), r(30), imm(1)),
                                      qb(kQbEq | kQbLt | kQbGt, -7, r(0), imm(0)),
                                  }}});
    // The board's IEP: PRU0 starts it with a CMP0 period of 700 cycles and reads COUNT; PRU1
    // polls CMP_STATUS, clears it and counts the hits.
    all.push_back({"iep_compare",
                   {prologue(0) + mov32(1, 699) + std::vector<uint32_t>{
                                      burst(Op::sbbo, 1, 0, 27, imm(0x48), 4),
                                      ldi(r(2), 3),
                                      burst(Op::sbbo, 2, 0, 27, imm(0x40), 4),
                                      ldi(r(2), 0x11),
                                      burst(Op::sbbo, 2, 0, 27, imm(0x00), 4),
                                      burst(Op::lbbo, 3, 0, 27, imm(0x0C), 4),
                                      alu(Op::add, r(4), r(4), reg(r(3))),
                                      ldi(r(5), 97),
                                      alu(Op::sub, r(5), r(5), imm(1)),
                                      qb(kNe, -1, r(5), imm(0)),
                                      qb(kQbEq | kQbLt | kQbGt, -5, r(0), imm(0)),
                                  },
                    prologue(1) + std::vector<uint32_t>{
                                      burst(Op::lbbo, 1, 0, 27, imm(0x44), 4),
                                      qbb(false, -1, r(1), imm(0)),
                                      burst(Op::sbbo, 1, 0, 27, imm(0x44), 4),
                                      alu(Op::add, r(2), r(2), imm(1)),
                                      alu(Op::xor_, r(30), r(30), imm(4)),
                                      qb(kQbEq | kQbLt | kQbGt, -5, r(0), imm(0)),
                                  }}});
    // Only one core: the other starts when this one enables it, a cycle after in the reference.
    all.push_back({"one_core_starts_the_other",
                   {prologue(0) + std::vector<uint32_t>{
                                      ldi(r(5), 25),
                                      alu(Op::sub, r(5), r(5), imm(1)),
                                      qb(kNe, -1, r(5), imm(0)),
                                      ldi(r(6), kEnable | kCounterEnable),  // reset and start
                                      burst(Op::sbbo, 6, 0, 24, imm(kRegControl), 4),
                                      kHalt,
                                  },
                    {}}});
    all.back().text[1] = std::vector<uint32_t>{alu(Op::add, r(1), r(1), imm(1)), burst(Op::lbbo, 2, 0, 24, imm(kRegCycle), 4),
                                               burst(Op::sbbo, 1, 0, 22, imm(0), 8), kHalt};
    // PRU1 runs off the end of its instruction RAM while counting: its CYCLE stops there, as
    // after any program error (the lockstep once kept counting), while PRU0 goes on.
    all.push_back({"one_core_runs_off_the_end_of_iram",
                   {std::vector<uint32_t>{alu(Op::add, r(1), r(1), imm(1)), qb(kQbEq | kQbLt | kQbGt, -1, r(0), imm(0))},
                    std::vector<uint32_t>(kIramWords, alu(Op::add, r(1), r(1), imm(1)))}});
    return all;
}

// googletest finds this function by its name and argument type and uses it to print the parameter.
void PrintTo(const Duet& duet, std::ostream* out)
{
    *out << duet.name;
}

class Duets : public ::testing::TestWithParam<Duet> {};

TEST_P(Duets, RunAheadGivesTheCycleByCycleResult)
{
    const Duet& duet = GetParam();
    std::vector<uint32_t> text[2] = {duet.text[0], duet.text[1]};
    if (std::string(duet.name) == "one_core_starts_the_other") {
        // PRU1 starts disabled; PRU0 enables it.
        Rig exact(text, true);
        exact.board.write_control(1, kSoftResetN);
        exact.board.run(5000);
        for (const Way& way : kWays) {
            if (way.engine == Engine::jit && !Core::jit_available())
                continue;
            Rig other(text, way.exact, way.engine, way.fast_handlers);
            other.board.write_control(1, kSoftResetN);
            other.board.run(5000);
            expect_same(exact, other, std::string(duet.name) + ", " + way.name);
            EXPECT_GT(other.board.core(1).retired(), 0u) << "PRU1 never ran";
        }
        return;
    }
    run_both(text, {1, 2, 997, 20000, 30011, 3}, duet.name);
}

INSTANTIATE_TEST_SUITE_P(Interactions, Duets, ::testing::ValuesIn(duets()),
                         [](const ::testing::TestParamInfo<Duet>& info) { return std::string(info.param.name); });

// PRU0 is halted inside a long loop whose body starts with a store to shared RAM, and its
// LOOP word is rewritten: the loop still runs, so after the body's last instruction comes the
// store again, not the private run after the loop. PRU1 sums what it reads there.
TEST(HostPatches, UnderAnActiveLoop)
{
    const std::vector<uint32_t> head = prologue(0) + std::vector<uint32_t>{ldi(r(1), 60000)};
    const uint32_t at = static_cast<uint32_t>(head.size());
    std::vector<uint32_t> text[2] = {
        head + std::vector<uint32_t>{loop(5, reg(w(1, 0))), burst(Op::sbbo, 2, 0, 22, imm(0), 4),
                                     alu(Op::add, r(2), r(2), imm(1)), alu(Op::add, r(3), r(3), imm(1)),
                                     alu(Op::add, r(4), r(4), imm(1))} +
            std::vector<uint32_t>(40, alu(Op::add, r(5), r(5), imm(1))) + std::vector<uint32_t>{kHalt},
        prologue(1) + std::vector<uint32_t>{burst(Op::lbbo, 1, 0, 22, imm(0), 4), alu(Op::add, r(2), r(2), reg(r(1))),
                                            qb(kQbEq | kQbLt | kQbGt, -2, r(0), imm(0))},
    };
    struct Patch {
        const char* name;
        uint32_t word;
    };
    for (const Patch& patch : {Patch{"a HALT, as a breakpoint", kHalt}, Patch{"an ADD", alu(Op::add, r(6), r(6), imm(1))}}) {
        run_both(text, {1003, 1, 997, 20000, 30011}, patch.name, [&](MemoryBoard& board, size_t chunk) {
            if (chunk != 0)
                return;
            patch_halted(board, 0, {{at, patch.word}});
            EXPECT_GT(board.core(0).pc(), at) << "halted inside the loop's body";
            EXPECT_LE(board.core(0).pc(), at + 4) << "halted inside the loop's body";
        });
    }
}

// Random programs: every kind of instruction that the scheduler treats differently, on
// addresses where the cores meet.
class Generator {
public:
    // The engine's sequence is fixed by the C++ standard but the distribution's is not, so a seed
    // names the same program only under the same standard library.
    explicit Generator(uint32_t seed) : random_(seed) {}

    // `samples`: the loop starts with that many reads of shared RAM words, summed in r13.
    std::vector<uint32_t> program(unsigned n, unsigned samples = 0)
    {
        std::vector<uint32_t> text = prologue(n);
        const size_t body = text.size();
        for (unsigned k = 0; k < samples; ++k) {
            text.push_back(burst(Op::lbbo, 12, 0, 22, imm(4 * pick(8)), 4));
            text.push_back(alu(Op::add, r(13), r(13), reg(r(12))));
        }
        const unsigned length = 20 + pick(40);
        for (unsigned k = 0; k < length; ++k)
            append(text, body, static_cast<unsigned>(text.size() - body), length);
        text.push_back(qb(kQbEq | kQbLt | kQbGt, -static_cast<int32_t>(text.size() - body), r(0), imm(0)));
        return text;
    }

    // A long loop (r10.w0 iterations) over a store of a count to shared RAM and random ALU
    // instructions, then a private run: after the body comes its top again while the loop is
    // active, however the LOOP word was rewritten since.
    std::vector<uint32_t> looped_program(unsigned n)
    {
        const uint8_t count = static_cast<uint8_t>(1 + pick(8));
        std::vector<uint32_t> inner = {burst(Op::sbbo, count, 0, 22, imm(4 * pick(8)), 4),
                                       alu(Op::add, r(count), r(count), imm(1))};
        for (unsigned k = pick(5); k > 0; --k)
            inner.push_back(alu_on_fields());
        std::vector<uint32_t> text = prologue(n) + mov32(10, 1000 + pick(3000));
        const size_t start = text.size();
        text = text + std::vector<uint32_t>{loop(static_cast<int32_t>(inner.size()) + 1, reg(w(10, 0)))} + inner +
               std::vector<uint32_t>(10 + pick(30), alu(Op::add, r(11), r(11), imm(1)));
        text.push_back(qb(kQbEq | kQbLt | kQbGt, -static_cast<int32_t>(text.size() - start), r(0), imm(0)));
        return text;
    }

private:
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
    Field field()
    {
        const uint8_t reg = static_cast<uint8_t>(1 + pick(8));
        switch (pick(4)) {
        case 0:
            return b(reg, static_cast<uint8_t>(pick(4)));
        case 1:
            return w(reg, static_cast<uint8_t>(pick(3)));
        default:
            return r(reg);
        }
    }
    Operand operand() { return pick(2) ? imm(pick(256)) : reg(field()); }
    Op alu_op()
    {
        static const Op ops[] = {Op::add, Op::adc, Op::sub, Op::suc, Op::lsl, Op::lsr, Op::rsb, Op::rsc,
                                 Op::and_, Op::or_, Op::xor_, Op::not_, Op::min, Op::max, Op::clr, Op::set};
        return ops[pick(16)];
    }
    uint32_t alu_on_fields() { return alu(alu_op(), field(), field(), operand()); }

    void append(std::vector<uint32_t>& text, size_t body, unsigned at, unsigned length)
    {
        const int32_t back = -static_cast<int32_t>(std::min(at, 6u));
        const int32_t ahead = static_cast<int32_t>(std::min(length - at, 5u));
        const uint8_t base = static_cast<uint8_t>(20 + pick(8));
        switch (pick(20)) {
        case 0: case 1: case 2: case 3: case 4: case 5:
            text.push_back(alu_on_fields());
            return;
        case 6:
            text.push_back(ldi(field(), pick(0x10000)));
            return;
        case 7: {
            const int32_t offset = pick(2) && back < 0 ? back + static_cast<int32_t>(pick(-back)) : 1 + static_cast<int32_t>(pick(ahead));
            text.push_back(pick(3) ? qb(static_cast<uint8_t>(1 + pick(7)), offset ? offset : 1, field(), operand())
                                   : qbb(pick(2), offset ? offset : 1, field(), imm(pick(32))));
            return;
        }
        case 8: case 9: {  // loads where the other core and the devices are
            static const unsigned iep[] = {0x04, 0x0C, 0x44};
            const unsigned word = base == 23                 ? PRUSS_INTC_SRSR0
                                  : base >= 24 && base <= 25 ? 4 * pick(5)
                                  : base == 27               ? iep[pick(3)]
                                                             : 4 * pick(8);
            text.push_back(burst(Op::lbbo, static_cast<uint8_t>(1 + pick(8)), 0, base, imm(word), 4 * (1 + pick(2))));
            return;
        }
        case 10: case 11: {  // stores to RAM
            const uint8_t ram = static_cast<uint8_t>(20 + pick(3));
            text.push_back(burst(Op::sbbo, static_cast<uint8_t>(1 + pick(8)), static_cast<uint8_t>(pick(4)), ram,
                                 imm(pick(32)), 1 + pick(12)));
            return;
        }
        case 12: {  // events through the INTC, the timer, the other core's control
            switch (pick(5)) {
            case 4: {  // the IEP: enable and increment, compares, their status, CMP0
                static const unsigned iep[] = {0x00, 0x40, 0x44, 0x48};
                text.push_back(burst(Op::sbbo, static_cast<uint8_t>(1 + pick(8)), 0, 27, imm(iep[pick(4)]), 4));
                return;
            }
            case 0:
                text.push_back(ldi(r(9), 16 + pick(8)));
                text.push_back(burst(Op::sbbo, 9, 0, 23, imm(pick(2) ? PRUSS_INTC_SISR : PRUSS_INTC_SICR), 4));
                return;
            case 1:
                text.push_back(burst(Op::sbbo, static_cast<uint8_t>(1 + pick(8)), 0, 26, imm(0), 4));
                return;
            case 2: {
                static const uint32_t controls[] = {kSoftResetN, kSoftResetN | kEnable | kCounterEnable, kEnable,
                                                    kSoftResetN | kEnable, kSoftResetN | kEnable | kSleeping};
                text.push_back(ldi(r(9), controls[pick(5)]));
                text.push_back(burst(Op::sbbo, 9, 0, 24, imm(kRegControl), 4));
                return;
            }
            default:
                text.push_back(burst(Op::sbbo, static_cast<uint8_t>(1 + pick(8)), 0, 24, imm(kRegCycle), 4));
                return;
            }
        }
        case 13:
        case 14: {
            static const Op xfers[] = {Op::xin, Op::xout, Op::xchg};
            text.push_back(xfr(xfers[pick(3)], static_cast<uint8_t>(10 + pick(3)), static_cast<uint8_t>(1 + pick(8)),
                               0, 4 * (1 + pick(3))));
            return;
        }
        case 15:
            text.push_back(ldi(b(31, 0), 0x20 | pick(8)));
            return;
        case 16:
            text.push_back(pick(4) ? slp(true) : kHalt);
            return;
        case 17:
            if (ahead > 1) {
                text.push_back(loop(1 + static_cast<int32_t>(pick(ahead - 1)), pick(2) ? imm(1 + pick(5)) : reg(b(1, 0))));
                return;
            }
            [[fallthrough]];
        case 18:
            text.push_back(alu(Op::or_, r(30), r(30), operand()));  // a pin change
            return;
        default:
            (void)body;
            text.push_back(alu(alu_op(), r(static_cast<uint8_t>(1 + pick(8))), r(static_cast<uint8_t>(1 + pick(8))),
                               imm(pick(256))));
            return;
        }
    }

    std::mt19937 random_;
};

TEST(RandomDuets, RunAheadGivesTheCycleByCycleResult)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        Generator generator(seed);
        std::vector<uint32_t> text[2];
        text[0] = generator.program(0);
        text[1] = generator.program(1);
        run_both(text, {7, 1500, 20000, 8500}, "seed " + std::to_string(seed), {}, seed % 4 != 0);
        if (HasFailure())
            return;  // one seed's report is enough to chase
    }
}

// Random programs, one of them a long loop and the other sampling shared RAM, in short
// chunks; each time a core ends a chunk inside a loop's body, the host halts it and rewrites
// its LOOP words (to a HALT, as a breakpoint, or to a private instruction) or puts them back,
// then enables it again without a reset.
TEST(RandomDuets, HostPatchesUnderActiveLoopsGiveTheCycleByCycleResult)
{
    unsigned patched_in_a_loop = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        Generator generator(seed);
        std::vector<uint32_t> text[2];
        const unsigned looped = seed % 2;
        text[looped] = generator.looped_program(looped);
        text[1 - looped] = generator.program(1 - looped, 4);
        std::vector<std::pair<uint32_t, uint32_t>> patches[2], originals[2];
        std::vector<std::pair<uint32_t, uint32_t>> bodies[2];  // first and end of each loop's body
        for (unsigned n = 0; n < 2; ++n) {
            for (uint32_t pc = 0; pc < text[n].size(); ++pc) {
                const Decoded d = decode(text[n][pc]);
                if (d.op != Op::loop)
                    continue;
                patches[n].emplace_back(pc, (pc + seed) % 2 ? kHalt : alu(Op::add, r(9), r(9), imm(1)));
                originals[n].emplace_back(pc, text[n][pc]);
                bodies[n].emplace_back(pc + 1, pc + static_cast<uint32_t>(d.offset));
            }
        }
        std::mt19937 random(seed);
        std::vector<uint64_t> chunks;
        for (unsigned k = 0; k < 40; ++k)
            chunks.push_back(20 + random() % 300);
        chunks.push_back(3000);
        std::map<const MemoryBoard*, std::array<bool, 2>> patched;
        run_both(text, chunks, "seed " + std::to_string(seed) + " with patches", [&](MemoryBoard& board, size_t) {
            for (unsigned n = 0; n < 2; ++n) {
                const uint32_t pc = board.core(n).pc();
                const bool inside = std::any_of(bodies[n].begin(), bodies[n].end(),
                                                [&](const auto& body) { return pc >= body.first && pc < body.second; });
                if (!inside)
                    continue;
                bool& now = patched[&board][n];
                now = !now;
                patch_halted(board, n, now ? patches[n] : originals[n]);
                ++patched_in_a_loop;
            }
        }, seed % 4 != 0);
        if (HasFailure())
            return;
    }
    EXPECT_GT(patched_in_a_loop, 0u) << "no core was ever halted inside a loop";
}

// Same board, same cycles, same result: two fast runs.
TEST(RandomDuets, RunsRepeat)
{
    // These seeds follow on from the 300 above, so the programs are new ones.
    for (uint32_t seed = 301; seed <= 320; ++seed) {
        Generator generator(seed);
        std::vector<uint32_t> text[2];
        text[0] = generator.program(0);
        text[1] = generator.program(1);
        // Neither rig is exact. A difference here means the run-ahead result depends on something
        // besides program and cycle count, which the comparison with the reference could show only
        // by chance.
        Rig first(text, false), second(text, false);
        first.board.run(25000);
        second.board.run(25000);
        expect_same(first, second, "seed " + std::to_string(seed));
    }
}

}  // namespace
}  // namespace pru_core
