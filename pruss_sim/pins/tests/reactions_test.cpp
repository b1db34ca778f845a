// SPDX-License-Identifier: MIT
// Inputs that react to the board's pins (`on PIN EDGE: ...` stimulus lines, BoardPins::on and
// schedule) on the in-memory board: each step lands on its cycle, chained and overlapping,
// and firmware that times an echo sees it at that cycle in the fast run and the exact one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "assembler.h"
#include "board.h"
#include "board_pins.h"
#include "scratch_dir.h"
#include "testing/memory_board.h"

namespace pruss_sim {
namespace {

namespace fs = std::filesystem;

Pin pin(const char* text)
{
    std::string why;
    return *parse_pin(text, why);
}

Stimulus stimulus(const std::string& text)
{
    std::istringstream in(text);
    return parse_stimulus(in, "t.stim");
}

class ReactionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_board();
    }
    // A board of its own for each case of a table.
    void fresh_board()
    {
        pins_.reset();
        changes_.clear();
        board_ = std::make_unique<pru_core::testing::MemoryBoard>();
        pins_ = std::make_unique<BoardPins>(board_->pruss(), dir_);
        pins_->attach(board_->peripherals());
        for (unsigned n = 0; n < 2; ++n)
            board_->core(n).set_pin_observer([this, n](uint64_t cycle, uint32_t r30) { pins_->r30_changed(n, cycle, r30); });
    }

    void use(const Stimulus& stimulus)
    {
        pins_->set_stimulus(stimulus.events);
        pins_->add_reactions(stimulus.reactions);
    }
    // Every change of `watched`, as (cycle, level), from here on.
    std::vector<std::pair<uint64_t, bool>>& follow(const char* watched)
    {
        auto& changes = changes_.emplace_back();
        pins_->on(pin(watched), Edge::change, [&changes](uint64_t cycle, bool level) { changes.emplace_back(cycle, level); });
        return changes;
    }
    void load(unsigned core, const char* source)
    {
        const pruss_asm::Assembly firmware = pruss_asm::assemble(source);
        ASSERT_TRUE(firmware.ok());
        board_->load_text(core, firmware.text);
        board_->start(core);
    }

    const pruss_test::ScratchDir scratch_{"reactions-test"};
    const std::string dir_ = scratch_.path();
    std::unique_ptr<pru_core::testing::MemoryBoard> board_;
    std::unique_ptr<BoardPins> pins_;
    std::deque<std::vector<std::pair<uint64_t, bool>>> changes_;  // stable: callbacks hold them
};

using Changes = std::vector<std::pair<uint64_t, bool>>;

// Edges made by stimulus lines on inputs, answered by reactions; each step lands at its cycle.
TEST_F(ReactionsTest, EachStepLandsOnItsCycle)
{
    struct Case {
        const char* name;
        const char* text;
        const char* watched;
        Changes expected;
    };
    const Case cases[] = {
        {"steps count from the one before", "10 pru0.r31.1 1\non pru0.r31.1 rise: 5 pru0.r31.2 1, 3 pru0.r31.2 0\n",
         "pru0.r31.2", {{15, true}, {18, false}}},
        {"units round to the nearest cycle", "10 pru0.r31.1 1\non pru0.r31.1 rise: 52ns gpio1.4 1, 0.011us gpio1.4 0\n",
         "gpio1.4", {{20, true}, {22, false}}},
        {"fall and change", "10 pru0.r31.1 1\n20 pru0.r31.1 0\non pru0.r31.1 fall: 7 pru1.r31.0 1\n"
                            "on pru1.r31.0 change: 1 pru1.r31.1 1\n",
         "pru1.r31.1", {{28, true}}},
        {"a chain across both cores",
         "10 pru0.r31.1 1\non pru0.r31.1 rise: 2 pru1.r31.5 1\non pru1.r31.5 rise: 3 gpio2.7 1\n"
         "on gpio2.7 rise: 4 pru0.r31.9 1\n",
         "pru0.r31.9", {{19, true}}},
        {"an edge while a reaction is pending schedules another",
         "10 pru0.r31.1 1\n12 pru0.r31.1 0\n14 pru0.r31.1 1\non pru0.r31.1 rise: 10 pru0.r31.4 1, 1 pru0.r31.4 0\n",
         "pru0.r31.4", {{20, true}, {21, false}, {24, true}, {25, false}}},
        {"no edge, no reaction", "10 pru0.r31.1 0\non pru0.r31.1 change: 1 pru0.r31.4 1\n", "pru0.r31.4", {}},
    };
    for (const Case& c : cases) {
        fresh_board();
        auto& changes = follow(c.watched);
        use(stimulus(c.text));
        pins_->start();
        pins_->run(1000);
        EXPECT_EQ(changes, c.expected) << c.name;
    }
}

// A reaction's step can send text to UART0: it starts arriving at the step's cycle, and a
// comma inside the quotes is text, not the next step.
TEST_F(ReactionsTest, AStepCanSendUartText)
{
    pru_periph::Uart& uart = board_->peripherals().uart();
    for (const auto& [reg, value] : {std::pair<uint32_t, uint32_t>{pru_periph::Uart::kDll, 1}, {pru_periph::Uart::kLcr, 3},
                                     {pru_periph::Uart::kIir, 1}, {pru_periph::Uart::kPwremuMgmt, 0x6001}})
        ASSERT_TRUE(uart.write(reg, 4, value, {0, 0}).ok());
    auto& changes = follow("pru0.r31.2");
    use(stimulus("10 pru0.r31.1 1\non pru0.r31.1 rise: 100 uart0 \"a,b\", 50 pru0.r31.2 1\n"));
    pins_->start();
    // 'a' lands 9.5 bits of 16.7 cycles (158.3) after 110.
    pins_->run(268);
    auto lsr = [&] {
        uint32_t value = 0;
        EXPECT_TRUE(uart.read(pru_periph::Uart::kLsr, 4, value, {board_->pruss().clock(), 0}).ok());
        return value & pru_periph::Uart::kLsrDr;
    };
    EXPECT_EQ(lsr(), 0u);
    pins_->run(1000);
    std::string got;
    while (lsr()) {
        uint32_t byte = 0;
        ASSERT_TRUE(uart.read(pru_periph::Uart::kThr, 4, byte, {board_->pruss().clock(), 0}).ok());
        got += static_cast<char>(byte);
    }
    EXPECT_EQ(got, "a,b");
    EXPECT_EQ(changes, (Changes{{160, true}}));
    try {
        stimulus("on pru0.r31.1 rise: 5 uart0 \"open\n");
        ADD_FAILURE() << "accepted";
    } catch (const BoardError& error) {
        EXPECT_NE(std::string(error.what()).find("t.stim:1: the text has no closing double quote"), std::string::npos)
            << error.what();
    }
}

// A reaction sets an analog input: the ADC has the level from the step's cycle on.
TEST_F(ReactionsTest, AStepCanSetAnAnalogLevel)
{
    use(stimulus("10 pru0.r31.1 1\non pru0.r31.1 rise: 5 adc.ain6 1.5V, 20 adc.ain6 250mV\n"));
    pins_->start();
    pins_->run(1000);
    const pru_periph::Adc& adc = board_->peripherals().adc();
    EXPECT_EQ(adc.input(6, 14), 0.0);
    EXPECT_EQ(adc.input(6, 15), 1.5);
    EXPECT_EQ(adc.input(6, 35), 0.25);
    EXPECT_EQ(pins_->words().ain[6], 0.25);
    try {
        stimulus("on pru0.r31.1 rise: 5 adc.ain6 2V\n");
        ADD_FAILURE() << "accepted";
    } catch (const BoardError& error) {
        EXPECT_NE(std::string(error.what()).find("t.stim:1: adc.ain6 takes 0 to 1.8 V"), std::string::npos)
            << error.what();
    }
}

// Firmware raises a trigger on PRU0's R30 and counts its polls until the echo on R31 (its
// own, or PRU1's), which reacts to the trigger's fall: the counts say which cycle the echo
// reached each instruction, and the fast run must give the exact run's. PRU1 stores first and
// then does nothing the other core sees: unless the trigger holds it back, it runs ahead of
// PRU0 past the echo.
TEST_F(ReactionsTest, FirmwareSeesTheEchoAtItsCycleRunAheadOrExact)
{
    constexpr const char* kTrigger = R"(
        set     r30, r30, 5             // cycle 0
        clr     r30, r30, 5             // cycle 1: the trigger falls
        ldi     r1, 0
wait:   add     r1, r1, 1               // cycles 3, 5, ...
        qbbc    wait, r31, 3            // cycles 4, 6, ...: the echo from cycle 101 on
        ldi     r2, 0
high:   add     r2, r2, 1
        qbbs    high, r31, 3            // until 151
done:   qba     done
)";
    constexpr const char* kListener = R"(
        sbco    &r0, c24, 0, 4          // cycle 0
        ldi     r1, 0
wait:   add     r1, r1, 1               // cycles 2, 4, ...
        qbbc    wait, r31, 3            // cycles 3, 5, ...
done:   qba     done
)";
    for (const bool exact : {false, true}) {
        fresh_board();
        board_->pruss().set_exact(exact);
        load(0, kTrigger);
        load(1, kListener);
        use(stimulus("on pru0.r30.5 fall: 0.5us pru0.r31.3 1, 50 pru0.r31.3 0, 0 pru1.r31.3 1\n"));
        pins_->start();
        pins_->run(2000);
        const char* mode = exact ? "exact" : "run ahead";
        EXPECT_EQ(board_->core(0).registers().reg(1), 50u) << mode << ": polls before the echo rose at 101";
        EXPECT_EQ(board_->core(0).registers().reg(2), 24u) << mode << ": polls while it was high, to 151";
        EXPECT_EQ(board_->core(1).registers().reg(1), 75u) << mode << ": PRU1's polls until 151";
    }
}

// The same for an edge a device makes at a time of its own: the APWM output of eCAP0 (period
// 100 cycles) rises, an input answers 10 cycles later for 5, and firmware counts the answers.
// Run ahead, the core must not pass the answer's cycle on its way to the device's next edge.
TEST_F(ReactionsTest, FirmwareSeesTheAnswerToADeviceEdgeRunAheadOrExact)
{
    constexpr const char* kPwmAndCounter = R"(
        ldi     r0, 0x0200
        sbco    &r0, c3, 0x2A, 2        // ECCTL2: APWM, the counter stopped
        ldi     r6, 99                  // period - 1
        ldi     r7, 30                  // high for 30 cycles
        sbco    &r6, c3, 0x08, 8        // CAP1, CAP2
        ldi     r0, 0x0210
        sbco    &r0, c3, 0x2A, 2        // TSCTRSTOP: the counter runs, the pin rises at cycle 4
        ldi     r1, 0
wait:   qbbc    wait, r31, 4
        add     r1, r1, 1
high:   qbbs    high, r31, 4
        qba     wait
)";
    for (const bool exact : {false, true}) {
        fresh_board();
        board_->pruss().set_exact(exact);
        load(0, kPwmAndCounter);
        use(stimulus("on ecap0.apwm rise: 10 pru0.r31.4 1, 5 pru0.r31.4 0\n"));
        pins_->start();
        pins_->run(1015);
        EXPECT_EQ(board_->core(0).registers().reg(1), 10u) << (exact ? "exact" : "run ahead")
                                                           << ": one answer each 100 cycles";
    }
}

struct BadLine {
    const char* name;
    const char* text;
    const char* error;
};

TEST(ReactionLines, BadOnesAreNamedBeforeTheRun)
{
    const BadLine cases[] = {
        {"no colon", "on pru0.r30.5 rise 10 pru0.r31.3 1\n", "t.stim:1: expected 'on PIN rise|fall|change:"},
        {"no edge", "on pru0.r30.5: 10 pru0.r31.3 1\n", "t.stim:1: expected 'on PIN rise|fall|change:"},
        {"a word after the edge", "on pru0.r30.5 rise now: 10 pru0.r31.3 1\n",
         "t.stim:1: expected 'on PIN rise|fall|change:"},
        {"bad edge", "on pru0.r30.5 up: 10 pru0.r31.3 1\n", "t.stim:1: edge 'up'"},
        {"bad watched pin", "\non pru0.r30 rise: 10 pru0.r31.3 1\n", "t.stim:2: 'pru0.r30' is not a pin"},
        {"an analog input has no edges", "on adc.ain0 rise: 10 pru0.r31.3 1\n",
         "t.stim:1: adc.ain0 is an analog input: it has no edges to react to"},
        {"a host interrupt line is not watched", "on pru0.r31.30 rise: 10 pru0.r31.3 1\n",
         "t.stim:1: pru0.r31.30 is host interrupt 0 of the interrupt controller, whose edges are not watched"},
        {"an output answers", "on pru0.r30.5 rise: 10 pru1.r30.3 1\n", "pru1.r30.3 is an output"},
        {"missing value", "on pru0.r30.5 rise: 10 pru0.r31.3\n", "expected DELAY PIN VALUE"},
        {"empty step", "on pru0.r30.5 rise: 10 pru0.r31.3 1,\n", "expected DELAY PIN VALUE"},
        {"bad unit", "on pru0.r30.5 rise: 10xs pru0.r31.3 1\n", "delay '10xs'"},
        {"two points", "on pru0.r30.5 rise: 1.2.3us pru0.r31.3 1\n", "delay '1.2.3us'"},
        {"no cycle at all", "on pru0.r30.5 rise: 1ns pru0.r31.3 1\n", "at least one cycle"},
        {"too long", "on pru0.r30.5 rise: 99999999999s pru0.r31.3 1\n", "too long"},
        {"bad value", "on pru0.r30.5 rise: 10 pru0.r31.3 2\n", "value '2'"},
        {"text for another UART", "on pru0.r30.5 rise: 10 uart0.rxd \"a\"\n", "'uart0.rxd' is not an input: text for the UART"},
    };
    for (const BadLine& c : cases) {
        try {
            stimulus(c.text);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const BoardError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

// The steps after the colon, however they are spaced; a comma inside quoted text is text.
TEST(ReactionLines, StepsAreReadWhateverTheSpacing)
{
    struct Step {
        uint64_t delay;
        const char* pin;  // nullptr: UART0 text
        bool level;
        const char* text;
    };
    const struct {
        const char* line;
        Edge edge;
        std::vector<Step> steps;
    } cases[] = {
        {"on pru0.r30.5 rise:10 pru0.r31.3 1", Edge::rise, {{10, "pru0.r31.3", true, ""}}},
        {"on pru1.r30.0 fall:  7 pru1.r31.2 0 ,20 pru0.r31.1 1", Edge::fall,
         {{7, "pru1.r31.2", false, ""}, {20, "pru0.r31.1", true, ""}}},
        {"on pru0.r30.5 change:3 uart0 \"a, b\",4 pru0.r31.0 1", Edge::change,
         {{3, nullptr, false, "a, b"}, {4, "pru0.r31.0", true, ""}}},
    };
    for (const auto& c : cases) {
        const Stimulus parsed = stimulus(std::string(c.line) + "\n");
        ASSERT_EQ(parsed.reactions.size(), 1u) << c.line;
        const Reaction& reaction = parsed.reactions[0];
        EXPECT_EQ(reaction.edge, c.edge) << c.line;
        ASSERT_EQ(reaction.steps.size(), c.steps.size()) << c.line;
        for (size_t k = 0; k < c.steps.size(); ++k) {
            const ReactionStep& got = reaction.steps[k];
            const Step& want = c.steps[k];
            SCOPED_TRACE(testing::Message() << c.line << ", step " << k);
            EXPECT_EQ(got.delay, want.delay);
            EXPECT_EQ(got.uart, want.pin == nullptr);
            if (want.pin) {
                std::string why;
                EXPECT_TRUE(got.pin == *parse_pin(want.pin, why));
                EXPECT_EQ(got.level, want.level);
            } else {
                EXPECT_EQ(got.text, want.text);
            }
        }
    }
}

TEST(ReactionLines, DelaysInCyclesAndUnits)
{
    const std::pair<const char*, uint64_t> cases[] = {{"1", 1},        {"1500", 1500},       {"5ns", 1},
                                                      {"7ns", 1},      {"8ns", 2},           {"10us", 2000},
                                                      {"2.5ms", 500000}, {"0.000001s", 200}, {"1s", 200000000}};
    for (const auto& [text, cycles] : cases) {
        std::string why;
        EXPECT_EQ(parse_delay(text, why), std::optional<uint64_t>(cycles)) << text << ": " << why;
    }
}

}  // namespace
}  // namespace pruss_sim
