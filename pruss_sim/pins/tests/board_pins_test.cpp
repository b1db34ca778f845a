// SPDX-License-Identifier: MIT
// The pins of a running board on the in-memory board: firmware that copies R31 to R30 reads
// what the stimulus and `pins --set` apply, at the cycles they apply it, and the VCD shows both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "board_pins.h"
#include "program.h"
#include "scratch_dir.h"
#include "testing/memory_board.h"
#include "vcd_expect.h"
#include "vcd_reader.h"

namespace pruss_sim {
namespace {

namespace fs = std::filesystem;
using namespace pru_core::program;

Pin pin(const char* text)
{
    std::string why;
    return *parse_pin(text, why);
}

class BoardPinsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mov r30, r31; qba back: R30 follows R31 a cycle or two behind.
        board_.load_text(0, {alu(pru_core::Op::or_, r(30), r(31), imm(0)), qb(7, -1, r(0), imm(0))});
        pins_ = std::make_unique<BoardPins>(board_.pruss(), dir_);
        pins_->attach(board_.peripherals());
        board_.core(0).set_pin_observer([this](uint64_t cycle, uint32_t r30) { pins_->r30_changed(0, cycle, r30); });
    }

    void record()
    {
        vcd_ = std::make_unique<VcdWriter>(dir_ + "/out.vcd", BoardPins::vcd_scopes());
        pins_->record_to(*vcd_);
    }
    pruss_test::VcdDump dump()
    {
        pins_->finish();
        return pruss_test::read_vcd(dir_ + "/out.vcd");
    }

    // As firmware would set GPIO1 up.
    void write_gpio1(uint32_t reg, uint32_t value)
    {
        ASSERT_TRUE(gpio1().write(reg, 4, value, pru_core::AccessContext{board_.pruss().clock(), 0}).ok());
    }
    pru_periph::Gpio& gpio1() { return board_.peripherals().gpio(1); }

    const pruss_test::ScratchDir scratch_{"board-pins-test"};
    const std::string dir_ = scratch_.path();
    pru_core::testing::MemoryBoard board_;
    std::unique_ptr<BoardPins> pins_;
    std::unique_ptr<VcdWriter> vcd_;
};

TEST_F(BoardPinsTest, TheStimulusAppliesAtItsCyclesAndTheFirmwareSeesIt)
{
    record();
    pins_->set_stimulus({{0, pin("pru0.r31.1"), true},
                         {1000, pin("pru0.r31.3"), true},
                         {1000, pin("gpio1.7"), true},
                         {2500, pin("pru0.r31.3"), false}});
    board_.start(0);
    pins_->start();
    pins_->run(1999);   // stops at 1000 on the way
    EXPECT_EQ(board_.core(0).registers().reg(30), (1u << 1) | (1u << 3));
    pins_->run(1001);
    EXPECT_EQ(board_.core(0).registers().reg(30), 1u << 1);
    EXPECT_EQ(gpio1().pins(), 1u << 7);

    const pruss_test::VcdDump vcd = dump();
    EXPECT_TRUE(vcd.level("pru0_r31_1", 0));  // applied at 0: the dump starts with it
    EXPECT_EQ(vcd.edges("pru0_r31_3", true), std::vector<uint64_t>{1000});
    EXPECT_EQ(vcd.edges("pru0_r31_3", false), std::vector<uint64_t>{2500});
    EXPECT_EQ(vcd.edges("gpio1_pin7", true), std::vector<uint64_t>{1000});
    // The copy loop is two instructions: R30 follows within two cycles.
    pruss_test::expect_pulse_following(vcd, "pru0_r30_3", 1000, 2500, 2);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(vcd.end, 3000u);
}

TEST_F(BoardPinsTest, AnOutputShowsItsDataOutNotTheLevelApplied)
{
    record();
    write_gpio1(pru_periph::Gpio::kOe, ~(1u << 4));  // pin 4 an output
    pins_->set_stimulus({{10, pin("gpio1.4"), true}, {10, pin("gpio1.5"), true}, {50, pin("gpio1.4"), false}});
    pins_->start();
    pins_->run(30);
    write_gpio1(pru_periph::Gpio::kOe, ~0u);  // an input again: the level applied shows
    pins_->run(70);
    const pruss_test::VcdDump vcd = dump();
    EXPECT_EQ(vcd.edges("gpio1_pin4", true), std::vector<uint64_t>{30});
    EXPECT_EQ(vcd.edges("gpio1_pin4", false), std::vector<uint64_t>{50});
    EXPECT_EQ(vcd.edges("gpio1_pin5", true), std::vector<uint64_t>{10});
}

TEST_F(BoardPinsTest, EachNewSetIsTakenEvenWhereTheStimulusMovedThePin)
{
    board_.start(0);
    write_input_levels(dir_, {{pin("pru0.r31.2"), true}});  // set before the run
    pins_->set_stimulus({{500, pin("pru0.r31.2"), false}});
    pins_->start();
    pins_->run(400);
    EXPECT_EQ(board_.core(0).registers().reg(30), 1u << 2);
    EXPECT_FALSE(pins_->take_new_settings());  // nothing new
    pins_->run(400);
    EXPECT_EQ(board_.core(0).registers().reg(30), 0u);  // the stimulus took it low
    // The file already says 1 for the pin: a new --set of 1 must still count.
    write_input_levels(dir_, {{pin("pru0.r31.2"), true}});
    EXPECT_TRUE(pins_->take_new_settings());
    pins_->run(100);
    EXPECT_EQ(board_.core(0).registers().reg(30), 1u << 2);
    EXPECT_EQ(pins_->words().input_write, 2u);
}

TEST_F(BoardPinsTest, ADamagedInputFileChangesNothing)
{
    board_.start(0);
    write_input_levels(dir_, {{pin("pru0.r31.2"), true}});
    pins_->start();
    for (const char* garbage : {"write 9\npru0.r31.2 0 3 junk\n", "\xff\xfe", "write 99999999999999999999999\n"}) {
        std::ofstream(input_levels_path(dir_)) << garbage;
        EXPECT_FALSE(pins_->take_new_settings());
        pins_->run(100);
        EXPECT_EQ(board_.core(0).registers().reg(30), 1u << 2) << garbage;
    }
}

TEST_F(BoardPinsTest, PublishedWordsAreThePinsNow)
{
    write_gpio1(pru_periph::Gpio::kOe, 0xFFFFFF0F);
    write_gpio1(pru_periph::Gpio::kDataOut, 0x30);
    pins_->set_stimulus({{0, pin("gpio1.0"), true}, {0, pin("pru0.r31.5"), true}});
    board_.start(0);
    pins_->start();
    pins_->apwm_changed(3, true);
    pins_->run(100);
    pins_->publish();
    const std::optional<PinWords> words = read_pin_state(dir_);
    ASSERT_TRUE(words);
    EXPECT_EQ(words->cycle, 100u);
    EXPECT_EQ(words->r30[0], 1u << 5);
    EXPECT_EQ(words->r31[0], 1u << 5);
    EXPECT_EQ(words->gpio_level(1), 0x31u);
    EXPECT_EQ(words->gpio_oe[1], 0xFFFFFF0Fu);
    EXPECT_TRUE(words->apwm);
}

// Analog levels go to the ADC at their cycles and into the VCD as reals; the stimulus' text
// arrives on UART0's RX pin from its cycle; `pins --set` of an analog input is taken too.
TEST_F(BoardPinsTest, AnalogLevelsAndUartTextReachTheirDevices)
{
    record();
    StimulusEvent text;
    text.cycle = 700;
    text.uart = true;
    text.text = "ok";
    pins_->set_stimulus({{0, pin("adc.ain2"), false, 0.45}, text, {1500, pin("adc.ain2"), false, 1.35}});
    pru_periph::Uart& uart = board_.peripherals().uart();
    pru_core::AccessContext at{0, 0};
    ASSERT_TRUE(uart.write(pru_periph::Uart::kDll, 4, 1, at).ok());
    ASSERT_TRUE(uart.write(pru_periph::Uart::kLcr, 4, 3, at).ok());
    ASSERT_TRUE(uart.write(pru_periph::Uart::kPwremuMgmt, 4, 0x6001, at).ok());
    board_.start(0);
    pins_->start();
    pins_->run(1000);
    const pru_periph::Adc& adc = board_.peripherals().adc();
    EXPECT_EQ(adc.input(2, 1499), 0.45);
    EXPECT_EQ(adc.input(2, 1500), 0.45) << "not yet applied";
    uint32_t lsr = 0;
    ASSERT_TRUE(uart.read(pru_periph::Uart::kLsr, 4, lsr, {board_.pruss().clock(), 0}).ok());
    EXPECT_EQ(lsr & pru_periph::Uart::kLsrDr, 1u) << "the first character landed 9.5 bits after 700";
    EXPECT_THROW(pins_->set_input(pin("adc.ain4"), true), std::invalid_argument) << "a 0 or 1 is no voltage";
    EXPECT_THROW(pins_->set_analog_input(4, 1.9), std::invalid_argument);
    pins_->set_analog_input(4, 0.6);
    EXPECT_EQ(adc.input(4, board_.pruss().clock()), 0.6);
    write_input_levels(dir_, {{pin("adc.ain5"), false, 1.8}});
    ASSERT_TRUE(pins_->take_new_settings());
    pins_->run(1000);
    EXPECT_EQ(adc.input(2, 1500), 1.35);
    EXPECT_EQ(adc.input(5, 2000), 1.8);
    EXPECT_EQ(pins_->words().ain[2], 1.35);
    EXPECT_EQ(pins_->words().ain[5], 1.8);

    const pruss_test::VcdDump vcd = dump();
    EXPECT_EQ(vcd.real("adc_ain2", 0), 0.45);
    EXPECT_EQ(vcd.real("adc_ain2", 1499), 0.45);
    EXPECT_EQ(vcd.real("adc_ain2", 1500), 1.35);
    EXPECT_EQ(vcd.real("adc_ain5", 999), 0.0);
    EXPECT_EQ(vcd.real("adc_ain5", 1000), 1.8);
}

}  // namespace
}  // namespace pruss_sim
