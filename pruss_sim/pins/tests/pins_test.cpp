// SPDX-License-Identifier: MIT
// Pin names, the files that carry input levels and pin words between processes, the
// stimulus and the VCD writer, each read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "board.h"
#include "board_pins.h"
#include "pins.h"
#include "scratch_dir.h"
#include "stimulus.h"
#include "vcd.h"
#include "vcd_reader.h"

namespace pruss_sim {
namespace {

namespace fs = std::filesystem;

// One row of the pin name table. `why` has two meanings, chosen by `valid`, so the test must
// settle `valid` before it uses `why`.
struct NameCase {
    const char* text;
    bool valid;
    const char* why;  // valid: the name printed back; otherwise part of the reason
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as the raw bytes of the struct, pointers included.
std::ostream& operator<<(std::ostream& out, const NameCase& c)
{
    return out << "'" << c.text << "'";
}

class PinNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PinNames, ParseAndPrintBack)
{
    std::string why;
    const std::optional<Pin> pin = parse_pin(GetParam().text, why);
    // An ASSERT, because the branch below relies on it: once has_value() equals `valid`, a parsed
    // pin means that the row's `why` is a name, and no pin means that it is a piece of the reason.
    ASSERT_EQ(pin.has_value(), GetParam().valid) << why;
    if (pin) {
        EXPECT_EQ(pin_name(*pin), GetParam().why);
    } else {
        EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PinNames,
    ::testing::Values(NameCase{"pru0.r30.0", true, "pru0.r30.0"}, NameCase{"pru1.r31.31", true, "pru1.r31.31"},
                      NameCase{"pru0.r31.29", true, "pru0.r31.29"}, NameCase{"gpio0.0", true, "gpio0.0"},
                      NameCase{"gpio3.31", true, "gpio3.31"}, NameCase{"ecap0.apwm", true, "ecap0.apwm"},
                      NameCase{"adc.ain0", true, "adc.ain0"}, NameCase{"adc.ain7", true, "adc.ain7"},
                      NameCase{"adc.ain8", false, "the ADC has inputs ain0..ain7"},
                      NameCase{"adc.ain", false, "is not a pin"}, NameCase{"adc.ain03", false, "is not a pin"},
                      NameCase{"pru0.r30.32", false, "R30 has bits 0..31, not 32"},
                      NameCase{"pru1.r31.32", false, "R31 has bits 0..31, not 32"},
                      NameCase{"gpio3.32", false, "bits 0..31, not 32"},
                      NameCase{"gpio4.0", false, "there is no gpio4 (gpio0..gpio3)"},
                      NameCase{"pru2.r30.1", false, "there is no pru2"},
                      NameCase{"pru0.r30.05", false, "is not a pin"}, NameCase{"pru0.r30.-1", false, "is not a pin"},
                      NameCase{"pru0.r29.1", false, "is not a pin"}, NameCase{"pru0.r30", false, "is not a pin"},
                      NameCase{"gpio1", false, "is not a pin"}, NameCase{"gpio1.", false, "is not a pin"},
                      NameCase{"ecap1.apwm", false, "is not a pin"}, NameCase{"", false, "is not a pin"},
                      NameCase{"PRU0.R30.1", false, "is not a pin"}, NameCase{"gpio1.2.3", false, "is not a pin"}));

// One row of the `PIN=VALUE` table. `why` is a piece of the expected reason and stays unused, left
// empty, where `valid` is true.
struct AssignmentCase {
    const char* text;
    bool valid;
    const char* why;
};

class Assignments : public ::testing::TestWithParam<AssignmentCase> {};

TEST_P(Assignments, TakeInputsOnly)
{
    std::string why;
    const auto setting = parse_assignment(GetParam().text, why);
    ASSERT_EQ(setting.has_value(), GetParam().valid) << why;
    if (!setting) {
        EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    }
}

// R31 stops being settable after bit 29: bits 30 and 31 are the host interrupt lines. For analog
// pins the range is checked after the unit is applied, so 1800.5mV is 1.8005 V and just too high,
// while 1.8V itself is taken. 1e0V is refused although it is a number to the C library: exponents
// are not part of the format.
INSTANTIATE_TEST_SUITE_P(
    Table, Assignments,
    ::testing::Values(AssignmentCase{"pru0.r31.0=1", true, ""}, AssignmentCase{"pru1.r31.29=0", true, ""},
                      AssignmentCase{"gpio3.31=1", true, ""},
                      AssignmentCase{"pru1.r31.30=1", false, "host interrupt 0"},
                      AssignmentCase{"pru1.r31.31=1", false, "host interrupt 1"},
                      AssignmentCase{"pru0.r30.5=1", false, "is an output"},
                      AssignmentCase{"ecap0.apwm=0", false, "is an output"},
                      AssignmentCase{"gpio1.21=2", false, "0 or 1, not '2'"},
                      AssignmentCase{"gpio1.21=", false, "0 or 1"}, AssignmentCase{"gpio1.21", false, "PIN=0"},
                      AssignmentCase{"gpio4.1=1", false, "no gpio4"},
                      AssignmentCase{"adc.ain3=1.2V", true, ""}, AssignmentCase{"adc.ain0=900mV", true, ""},
                      AssignmentCase{"adc.ain7=1.8V", true, ""}, AssignmentCase{"adc.ain7=0V", true, ""},
                      AssignmentCase{"adc.ain3=1.81V", false, "takes 0 to 1.8 V, not 1.81V"},
                      AssignmentCase{"adc.ain3=-0.1V", false, "takes 0 to 1.8 V"},
                      AssignmentCase{"adc.ain3=1800.5mV", false, "takes 0 to 1.8 V"},
                      AssignmentCase{"adc.ain3=1.2", false, "in volts, e.g. 1.2V or 900mV"},
                      AssignmentCase{"adc.ain3=1", false, "in volts"},
                      AssignmentCase{"adc.ain3=V", false, "in volts"},
                      AssignmentCase{"adc.ain3=1.2.3V", false, "in volts"},
                      AssignmentCase{"adc.ain3=1e0V", false, "in volts"}));

// Goes round in three steps: text to volts, volts to text, and that text to volts again. The last
// step matters because levels pass between processes as text.
TEST(Volts, UnitsScaleAndPrintBackTheSameLevel)
{
    // The printed form is normalised: a leading zero is added, the sign of -0V is gone and
    // millivolts become volts. `.02mV` is 0.02 / 1000 = 0.00002 V and must print in full, since
    // 2e-05V would be refused when read back.
    const struct {
        const char* text;
        double volts;
        const char* printed;
    } cases[] = {{"1.2V", 1.2, "1.2V"}, {"900mV", 0.9, "0.9V"}, {"0.0005V", 0.0005, "0.0005V"},
                 {"1.8V", 1.8, "1.8V"}, {"0V", 0, "0V"}, {"-0V", 0, "0V"}, {".5V", 0.5, "0.5V"},
                 {".02mV", 0.00002, "0.00002V"}, {"0.000000000001V", 1e-12, "0.000000000001V"}};
    const Pin ain{PinKind::ain, 0, 2};
    for (const auto& c : cases) {
        std::string why;
        const std::optional<double> volts = parse_volts(c.text, ain, why);
        ASSERT_TRUE(volts) << c.text << ": " << why;
        // Compared to within a few units in the last place, as scaling 900 by a thousandth may
        // round differently from the literal 0.9.
        EXPECT_DOUBLE_EQ(*volts, c.volts) << c.text;
        EXPECT_EQ(format_volts(*volts), c.printed);
        // Here equality is exact, unlike the check against the table: both sides are optionals, so
        // a printed form that fails to parse is a mismatch too.
        EXPECT_EQ(parse_volts(format_volts(*volts), ain, why), volts) << "reads back";
    }
    // A quotient worked out in binary instead of a level typed in decimal. The printed text must
    // carry enough digits to lead back to the same double, not to a neighbour.
    const double third = 1.8 / 3;
    std::string why;
    EXPECT_EQ(parse_volts(format_volts(third), ain, why), third) << "every digit kept";
}

// For names known to parse: the optional is dereferenced without a check and the reason is
// dropped, so a bad name has to be tested through parse_pin itself.
Pin pin(const char* text)
{
    std::string why;
    return *parse_pin(text, why);
}

// Replaces the first occurrence of `from`. If there is none the test is marked failed and the text
// comes back unchanged, so a change in the format can't quietly turn a damaged-text check into a
// check of good text. It is an EXPECT because GoogleTest's fatal assertions need a function
// returning void.
std::string text_with(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// GoogleTest builds a new fixture for each test, so files written by one test are not seen by the
// next.
class BoardFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
    }
    // Puts raw text in place, past the checks of write_input_levels, to stand for a damaged or
    // hand-edited file. The stream is a temporary, so it is closed at the end of the statement and
    // a following read sees the whole text.
    void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ + "/" + name) << text; }

    // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
    // its value from scratch_.path().
    const pruss_test::ScratchDir scratch_{"pins-test"};
    const std::string dir_ = scratch_.path();
};

TEST_F(BoardFiles, EachSetIsANewWriteThatKeepsTheOtherPins)
{
    EXPECT_EQ(read_input_levels(dir_).write, 0u);  // no file: nothing set
    EXPECT_EQ(write_input_levels(dir_, {{pin("pru0.r31.3"), true}, {pin("gpio1.21"), true}}), 1u);
    // Names one of the two pins already in the file. Its entry is updated in place, so the count
    // stays 2 and the order is kept, and gpio1.21 is carried over untouched.
    EXPECT_EQ(write_input_levels(dir_, {{pin("pru0.r31.3"), false}}), 2u);
    const InputLevels levels = read_input_levels(dir_);
    EXPECT_EQ(levels.write, 2u);
    ASSERT_EQ(levels.pins.size(), 2u);
    EXPECT_EQ(levels.pins[0].pin, pin("pru0.r31.3"));
    EXPECT_FALSE(levels.pins[0].level);
    // A pin carries the number of the set that last named it: 2 for this one, still 1 for
    // gpio1.21, while the file's own counter is 2.
    EXPECT_EQ(levels.pins[0].write, 2u);
    EXPECT_EQ(levels.pins[1].pin, pin("gpio1.21"));
    EXPECT_TRUE(levels.pins[1].level);
    EXPECT_EQ(levels.pins[1].write, 1u);
}

TEST_F(BoardFiles, AnalogLevelsAreKeptInVolts)
{
    // The fields are pin, level, volts. For an analog pin the level is just a placeholder and the
    // volts count; for a digital one it is the other way round.
    write_input_levels(dir_, {{pin("adc.ain3"), false, 1.2}, {pin("gpio0.4"), true, 0}});
    write_input_levels(dir_, {{pin("adc.ain3"), false, 0.25}});
    const InputLevels levels = read_input_levels(dir_);
    ASSERT_EQ(levels.pins.size(), 2u);
    EXPECT_EQ(levels.pins[0].pin, pin("adc.ain3"));
    EXPECT_EQ(levels.pins[0].volts, 0.25);
    EXPECT_EQ(levels.pins[0].write, 2u);
    EXPECT_TRUE(levels.pins[1].level);
    // The kind of value must fit the kind of pin: a bare 1 for an analog input, 2V above the 1.8 V
    // range, and volts for a digital pin are all refused on reading, as they are in an assignment.
    for (const char* text : {"write 1\nadc.ain3 1 1\n", "write 1\nadc.ain3 2V 1\n", "write 1\ngpio0.1 1.2V 1\n"}) {
        write("pins.in", text);
        EXPECT_THROW(read_input_levels(dir_), BoardError) << text;
    }
}

TEST_F(BoardFiles, ADamagedInputFileIsNamedNotTrusted)
{
    // In turn: a pin without its write number, a counter that is no number, an output, a pin
    // listed twice, a pin's write (2) above the file's counter (1), two counter lines, binary
    // bytes, and a word too many.
    for (const char* text : {"write 1\npru0.r31.3 1\n", "write x\n", "write 1\npru0.r30.3 1 1\n",
                             "write 1\ngpio1.2 1 1\ngpio1.2 0 1\n", "write 1\ngpio1.2 1 2\n", "write 1\nwrite 2\n",
                             "\x01\x02garbage", "write 1\npru0.r31.3 1 1 extra\n"}) {
        write("pins.in", text);
        EXPECT_THROW(read_input_levels(dir_), BoardError) << text;
        // A set merges with what the file holds, so the writer has to read it first. It must
        // refuse a file it can't parse: starting afresh would silently drop the other pins'
        // levels.
        EXPECT_THROW(write_input_levels(dir_, {{pin("gpio0.1"), true}}), BoardError) << text;
    }
    std::string why;
    // Comments alone are a valid file, so the `write` line may be absent when nothing is set.
    EXPECT_TRUE(parse_input_levels("# nothing set yet\n", why)) << why;
}

// A hand-edited counter at its largest would wrap below the pins' own numbers: refused, the
// file left as it was.
TEST_F(BoardFiles, AWriteCounterAtItsLargestIsRefused)
{
    // This is 2^64 - 1, the largest uint64_t; one more would give 0. The pin's number equals the
    // counter, which is allowed, so the file still reads well and the write is what has to fail.
    const std::string text = "write 18446744073709551615\npru0.r31.3 1 18446744073709551615\n";
    write("pins.in", text);
    try {
        write_input_levels(dir_, {{pin("gpio0.1"), true}});
        ADD_FAILURE() << "a write past the counter's largest value was taken";
    } catch (const BoardError& error) {
        EXPECT_NE(std::string(error.what()).find("its write counter is at its largest"), std::string::npos)
            << error.what();
    }
    // One pin: gpio0.1 was not added by the refused write.
    EXPECT_EQ(read_input_levels(dir_).pins.size(), 1u);
}

TEST_F(BoardFiles, PinWordsReadBackAsPublished)
{
    PinWords words;
    words.cycle = 123456789012;
    // Bit 5, which is pru1.r30.5 in the level checks below; bit 4 beside it stays 0.
    words.r30[1] = 0x20;
    words.r31[0] = 0x3FFFFFFF;
    // A 0 bit in gpio_oe makes the pin an output. Only bit 21 is cleared, so gpio1.21 takes its
    // level from gpio_out, while the pins of gpio2 below must be seen as inputs.
    words.gpio_oe[1] = ~(1u << 21);
    words.gpio_out[1] = 1u << 21;
    words.gpio_in[2] = 0x80000001;
    words.apwm = true;
    words.ain[0] = 1.8;
    words.ain[5] = 0.123456789;
    words.input_write = 7;
    write_pin_state(dir_, words);
    const std::optional<PinWords> back = read_pin_state(dir_);
    ASSERT_TRUE(back);
    // Comparing the formatted text covers all the words it prints in one go. A word missing from
    // the format would go unnoticed here, hence the single levels and voltages checked after it.
    EXPECT_EQ(format_pin_words(*back), format_pin_words(words));
    EXPECT_TRUE(back->level(pin("gpio1.21")));   // an output at its DATAOUT
    EXPECT_TRUE(back->level(pin("gpio2.31")));   // an input at its applied level
    EXPECT_TRUE(back->level(pin("pru1.r30.5")));
    EXPECT_FALSE(back->level(pin("pru1.r30.4")));
    EXPECT_TRUE(back->level(pin("ecap0.apwm")));
    EXPECT_EQ(back->ain[5], 0.123456789);
    EXPECT_EQ(back->ain[1], 0.0);
    // 3V is well formed but above 1.8 V: the published state is held to the same range as the
    // inputs.
    EXPECT_FALSE(parse_pin_words(text_with(format_pin_words(words), "adc.ain5 0.123456789V", "adc.ain5 3V")));
    EXPECT_FALSE(parse_pin_words(format_pin_words(words) + "adc.ain0 1V\n")) << "twice";
    // Cut anywhere, it is no set of words.
    const std::string text = format_pin_words(words);
    // The last cut takes off just three characters, so a state that lacks no more than its tail
    // must be noticed as well.
    for (size_t cut : {text.size() / 3, text.size() / 2, text.size() - 3})
        EXPECT_FALSE(parse_pin_words(text.substr(0, cut))) << cut;
    // Complete text followed by a second gpio1.oe line: a repeated word is refused instead of the
    // later one winning.
    EXPECT_FALSE(parse_pin_words(text + "gpio1.oe 0x00000000\n"));
}

// What stands in place of pins.in or pins.state: none is the default, a file past the bound is
// damaged, and anything but a regular file is an error naming the file (a FIFO nobody writes is
// not waited on nor taken for an empty file).
TEST_F(BoardFiles, OnlyARegularFileWithinTheBoundIsRead)
{
    // One kind of thing to find at the path. The two readers may judge it differently, so each has
    // its own expectation.
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* levels_error;  // after the path; nullptr: read_input_levels gives all inputs low
        bool state_refused;        // read_pin_state throws; else it has no words to give
    };
    // A line that starts with # is a comment in pins.in, so this would be acceptable content: its
    // length alone can be the reason for refusing it.
    const std::string large(70000, '#');
    // A file that is too large is an error for pins.in, whose settings would be lost, but simply
    // means no words for the pin state. A FIFO or a directory is an error for both.
    const Case cases[] = {
        {"none", [](const std::string&) {}, nullptr, false},
        {"too large", [&](const std::string& path) { std::ofstream(path) << large; }, " is damaged (too large)",
         false},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         ": not a regular file (a FIFO)", true},
        {"directory", [](const std::string& path) { std::filesystem::create_directory(path); }, ": Is a directory",
         true},
    };
    for (const Case& c : cases) {
        for (const std::string& path : {input_levels_path(dir_), pin_state_path(dir_)}) {
            // remove_all and not remove, because the case before may have left a directory; a
            // missing path is no error for it.
            std::filesystem::remove_all(path);
            c.make(path);
        }
        // Opening a FIFO for reading normally blocks until a writer comes. If a reader did that,
        // this test would hang here instead of reporting a failure.
        if (c.state_refused)
            EXPECT_THROW(read_pin_state(dir_), BoardError) << c.name;
        else
            EXPECT_FALSE(read_pin_state(dir_)) << c.name;
        if (!c.levels_error) {
            EXPECT_EQ(read_input_levels(dir_).write, 0u) << c.name;
            continue;
        }
        try {
            read_input_levels(dir_);
            ADD_FAILURE() << c.name << ": pins.in read";
        } catch (const BoardError& error) {
            // The path has to stand directly before the reason, which shows that the message names
            // pins.in and not the pin state file beside it.
            EXPECT_NE(std::string(error.what()).find(input_levels_path(dir_) + c.levels_error), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

// `name` becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits and underscores. A null `text` asks for the endless line.
struct StimulusCase {
    const char* name;
    const char* text;
    const char* error;  // empty: valid
};

class StimulusFiles : public ::testing::TestWithParam<StimulusCase> {};

// Each row holds at least one bad line, so getting past parse_stimulus is itself the failure. The
// name passed in serves as the prefix of the message; no such file is opened.
TEST_P(StimulusFiles, BadLinesAreNamed)
{
    // No text: a line without end, as /dev/zero would give.
    std::istringstream in(GetParam().text ? GetParam().text : std::string(100000, '0'));
    try {
        parse_stimulus(in, "in.stim");
        ADD_FAILURE() << "accepted";
    } catch (const BoardError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().error), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StimulusFiles,
    ::testing::Values(StimulusCase{"missing_value", "10 pru0.r31.0 1\n20 pru0.r31.0\n", "in.stim:2: expected CYCLE PIN VALUE"},
                      StimulusCase{"extra_word", "10 pru0.r31.0 1 2\n", "in.stim:1: expected"},
                      StimulusCase{"negative_cycle", "-1 pru0.r31.0 1\n", "in.stim:1: cycle '-1'"},
                      StimulusCase{"hex_cycle", "0x10 pru0.r31.0 1\n", "in.stim:1: cycle '0x10'"},
                      StimulusCase{"float_cycle", "1e3 pru0.r31.0 1\n", "in.stim:1: cycle"},
                      StimulusCase{"huge_cycle", "99999999999999999999 pru0.r31.0 1\n", "in.stim:1: cycle"},
                      StimulusCase{"cycle_too_large", "18446744073709551615 pru0.r31.0 1\n",
                                   "in.stim:1: cycle '18446744073709551615' is too large (at most 9223372036854775807)"},
                      StimulusCase{"not_a_pin", "# header\n\n10 pru0.r31 1\n", "in.stim:3: 'pru0.r31' is not a pin"},
                      StimulusCase{"output", "10 pru1.r30.5 1\n",
                                   "in.stim:1: pru1.r30.5 is an output (R30, driven by the core); inputs are "
                                   "pruN.r31.0..29, gpioM.N and adc.ainN"},
                      StimulusCase{"host_line", "10 pru1.r31.30 1\n", "host interrupt 0"},
                      StimulusCase{"apwm", "10 ecap0.apwm 1\n", "in.stim:1: ecap0.apwm is an output"},
                      StimulusCase{"bad_value", "10 gpio0.1 high\n", "in.stim:1: value 'high'"},
                      StimulusCase{"endless_line", nullptr, "in.stim:1: longer than"},
                      StimulusCase{"volts_out_of_range", "10 adc.ain2 2V\n", "in.stim:1: adc.ain2 takes 0 to 1.8 V"},
                      StimulusCase{"volts_without_unit", "10 adc.ain2 1\n", "in.stim:1: adc.ain2 takes a level in volts"},
                      StimulusCase{"uart_unquoted", "10 uart0 hello\n", "in.stim:1: uart0 takes text in double quotes"},
                      StimulusCase{"uart_unclosed", "10 uart0 \"hello\n", "no closing double quote"},
                      StimulusCase{"uart_escaped_quote_only", "10 uart0 \"a\\\"\n", "no closing double quote"},
                      StimulusCase{"uart_after_quote", "10 uart0 \"a\" b\n", "nothing may follow"},
                      StimulusCase{"uart_bad_escape", "10 uart0 \"\\q\"\n", "unknown escape '\\q'"},
                      StimulusCase{"uart_short_hex", "10 uart0 \"\\x4\"\n", "two hexadecimal digits"},
                      StimulusCase{"uart_bad_cycle", "x uart0 \"a\"\n", "cycle 'x'"},
                      StimulusCase{"other_uart", "10 uart1 \"a\"\n", "in.stim:1: 'uart1' is not an input: text for the UART arrives on UART0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A NUL of the file in a message would cut it when printed: it is shown instead.
TEST(Stimulus, ANulInABadLineIsShownInTheMessage)
{
    // The length is given because a std::string made from the bare literal would end at the NUL,
    // and the parser would see just `1`.
    std::istringstream in(std::string("1\0x pru0.r31.0 1\n", 18));
    try {
        parse_stimulus(in, "in.stim");
        ADD_FAILURE() << "accepted";
    } catch (const BoardError& error) {
        // The expected text has a backslash and a 0, two characters, where the NUL was. With a raw
        // NUL, what() read as a C string would end after `cycle '1`.
        EXPECT_EQ(std::string(error.what()), "in.stim:1: cycle '1\\0x' is not a decimal number of cycles");
    }
}

TEST(Stimulus, CommentsAndBlanksAreSkippedAndChangesSortedByCycle)
{
    // Eight lines, five of them changes: cycles 300, 100, 300, 0, 300 come out as 0, 100, 300,
    // 300, 300. The three at 300 must keep their order, so the sort has to be a stable one.
    std::istringstream in("# cycle pin value\n"
                          "\n"
                          "300 gpio1.5 1   # button\n"
                          "100 pru0.r31.3 1\n"
                          "   \t\n"
                          "300 gpio1.5 0\n"
                          "0 pru1.r31.29 1\n"
                          "300 pru0.r31.3 0");  // no line end at the end
    const std::vector<StimulusEvent> events = parse_stimulus(in, "x").events;
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].cycle, 0u);
    EXPECT_EQ(events[0].pin, pin("pru1.r31.29"));
    EXPECT_EQ(events[1].cycle, 100u);
    // One cycle's lines keep the file's order: the last one of a pin wins.
    EXPECT_EQ(events[2].pin, pin("gpio1.5"));
    EXPECT_TRUE(events[2].level);
    EXPECT_EQ(events[3].pin, pin("gpio1.5"));
    EXPECT_FALSE(events[3].level);
    EXPECT_EQ(events[4].pin, pin("pru0.r31.3"));
}

TEST(Stimulus, AByteOrderMarkBeforeTheFirstLineIsNotText)
{
    // The literal is split after the mark because a hex escape takes in all the hex digits that
    // follow: `\xBF100` would be read as one escape.
    std::istringstream in("\xEF\xBB\xBF" "100 pru0.r31.3 1\n");
    const std::vector<StimulusEvent> events = parse_stimulus(in, "x").events;
    ASSERT_EQ(events.size(), 1u);
    // If the mark were left in, it would be part of the first word and the cycle would not be a
    // decimal number.
    EXPECT_EQ(events[0].cycle, 100u);
}

TEST(Stimulus, AnalogLevelsAndUartText)
{
    // The # inside the quotes is text and the one after them starts a comment, even though an
    // escaped quote comes before the closing one. A scan that took the escaped quote for the end
    // would find text after it.
    std::istringstream in("500 adc.ain3 900mV\n"
                          "100 uart0 \"a # not a comment\\n\\x01\\\"\"  # a comment\n"
                          "200 adc.ain3 1.8V\n"
                          "100 uart0 \"\"\n");
    const std::vector<StimulusEvent> events = parse_stimulus(in, "x").events;
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[0].uart);
    EXPECT_EQ(events[0].cycle, 100u);
    EXPECT_EQ(events[0].text, std::string("a # not a comment\n\x01\""));
    EXPECT_TRUE(events[1].uart);
    // Empty text stays an event, and the two at cycle 100 keep the order of the file.
    EXPECT_EQ(events[1].text, "");
    EXPECT_FALSE(events[2].uart);
    EXPECT_EQ(events[2].pin, pin("adc.ain3"));
    EXPECT_EQ(events[2].volts, 1.8);
    // 900mV, on the first line of the input, is last here because its cycle is 500.
    EXPECT_EQ(events[3].volts, 0.9);
}

class VcdFile : public BoardFiles {
protected:
    std::string path() const { return dir_ + "/out.vcd"; }
    // Tests address a wire by its scope's place in this list and its own place in the scope, so
    // ecap0_apwm is scope 2, wire 0. Identifiers count on across the scopes: pru0_r30_5 is 1 and
    // pru1_r30_5 is 2. Reordering the list changes both.
    std::vector<VcdScope> scopes() const
    {
        return {{"pru0", {"pru0_r30_0", "pru0_r30_5"}, {}}, {"pru1", {"pru1_r30_5"}, {}}, {"ecap0", {"ecap0_apwm"}, {}}};
    }
};

TEST_F(VcdFile, ChangesComeOutSortedWithCoreZeroFirstAndReadBack)
{
    {
        // The inner block destroys the writer before the file is read back.
        VcdWriter vcd(path(), scopes());
        vcd.change(0, 2, 0, true);    // at cycle 0: the starting level
        vcd.change(10, 1, 0, true);   // pru1 reports first ...
        vcd.change(10, 0, 1, true);   // ... pru0 at the same cycle comes first in the dump
        vcd.change(5, 0, 0, true);    // out of order within the flush
        vcd.change(12, 0, 0, true);   // no change: dropped
        vcd.flush();
        // Time can't go back in a dump, so this change lands at 10, the last time written; the
        // dropped change at 12 does not count. That is why pru1_r30_5 both rises and falls at 10
        // below.
        vcd.change(8, 1, 0, false);   // before what is written: at the last time written
        vcd.change(20, 0, 1, false);
        vcd.finish(30);
    }
    std::ifstream in(path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const pruss_test::VcdDump dump = pruss_test::parse_vcd(text);
    // One time unit is one cycle of the 200 MHz clock: 1 / 200 MHz = 5 ns.
    EXPECT_EQ(dump.timescale, "5 ns");
    EXPECT_EQ(dump.scopes, (std::vector<std::string>{"pru0", "pru1", "ecap0"}));
    EXPECT_TRUE(dump.level("ecap0_apwm", 0));
    EXPECT_EQ(dump.edges("pru0_r30_0", true), std::vector<uint64_t>{5});
    EXPECT_EQ(dump.edges("pru0_r30_5", true), std::vector<uint64_t>{10});
    EXPECT_EQ(dump.edges("pru0_r30_5", false), std::vector<uint64_t>{20});
    EXPECT_EQ(dump.edges("pru1_r30_5", true), std::vector<uint64_t>{10});
    EXPECT_EQ(dump.edges("pru1_r30_5", false), std::vector<uint64_t>{10});
    EXPECT_EQ(dump.end, 30u);
    // The order of two changes at one time is lost in the parsed dump, so it is looked up in the
    // raw text. The line ends around the pattern keep it from matching inside a header line.
    const size_t pru0_change = text.find("\n1\"\n"), pru1_change = text.find("\n1#\n");  // ids 1 and 2
    ASSERT_NE(pru0_change, std::string::npos) << text;
    EXPECT_LT(pru0_change, pru1_change) << text;
}

TEST_F(VcdFile, RealVariablesCarryAnalogLevels)
{
    {
        // Real variables have an index of their own, counted from 0 in `reals`: scope 1, index 1
        // is adc_ain1.
        VcdWriter vcd(path(), {{"pru0", {"pru0_r30_0"}}, {"adc", {}, {"adc_ain0", "adc_ain1"}}});
        vcd.change_real(0, 1, 1, 0.5);    // the starting value
        vcd.change_real(40, 1, 0, 1.25);
        vcd.change(40, 0, 0, true);
        vcd.change_real(50, 1, 0, 1.25);  // no change: dropped
        // This sum is not exactly 0.3 in binary, so the value has many digits to write; it is
        // compared below with a tolerance.
        vcd.change_real(60, 1, 0, 0.1 + 0.2);
        vcd.change_real(70, 1, 2, 1.0);   // no such variable: ignored
        vcd.finish(80);
    }
    std::ifstream in(path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("$var real 64"), std::string::npos);
    const pruss_test::VcdDump dump = pruss_test::parse_vcd(text);
    EXPECT_EQ(dump.real("adc_ain1", 0), 0.5);
    EXPECT_EQ(dump.real("adc_ain0", 39), 0.0);
    EXPECT_EQ(dump.real("adc_ain0", 40), 1.25);
    // Three values: the starting 0.0, then 1.25 at 40 and about 0.3 at 60. The repeat at 50 adds
    // none.
    EXPECT_EQ(dump.reals.at("adc_ain0").size(), 3u);
    EXPECT_NEAR(dump.real("adc_ain0", 80), 0.3, 1e-9);
    EXPECT_TRUE(dump.level("pru0_r30_0", 40));
}

TEST_F(VcdFile, AnUnwritableFileIsAnError)
{
    // The directories are missing, so the file can't be created, and the constructor reports that
    // at once.
    EXPECT_THROW(VcdWriter(dir_ + "/no/such/dir.vcd", scopes()), BoardError);
    // On Linux a write to /dev/full fails with "no space left". Other systems may lack the device,
    // so this half is skipped there.
    if (fs::exists("/dev/full")) {
        VcdWriter vcd("/dev/full", scopes());
        vcd.change(3, 0, 0, true);
        vcd.flush();
        // The error is asked for at sync: an exception from change or flush above would fail the
        // test.
        EXPECT_THROW(vcd.sync(), BoardError);
    }
}

// The wires --vcd-pins keeps, by pin names and globs; the names stay unique in the dump.
TEST(VcdScopes, KeepTheWiresTheirPinsName)
{
    struct Case {
        std::vector<std::string> pins;
        size_t wires;
        const char* one;  // a wire kept
    };
    // An empty list keeps everything: 2 * (32 + 30) bits of R30 and R31, 4 * 32 GPIO pins, 2
    // single wires and 8 analog inputs, 262 in all. In the fourth row the glob gives bits 10, 11
    // and 12 on two cores, and apwm makes 7.
    const Case cases[] = {{{}, 2 * (32 + 30) + 4 * 32 + 2 + 8, "pru0_r31_29"},
                          {{"gpio1.*"}, 32, "gpio1_pin31"},
                          {{"pru1.r30.5", "uart0.txd"}, 2, "uart0_txd"},
                          {{"pru?.r31.1[0-2]", "ecap0.apwm"}, 7, "pru1_r31_12"},
                          // the names a viewer shows select the same wires
                          {{"pru0_r30_5", "gpio1_pin*"}, 33, "gpio1_pin0"},
                          {{"adc_ain3"}, 1, "adc_ain3"}};
    for (const Case& c : cases) {
        std::set<std::string> kept;
        for (const VcdScope& scope : BoardPins::vcd_scopes(c.pins)) {
            // left_out has one flag per variable, the wires first and then the reals, so a single
            // index runs over both lists and is shifted down by the number of wires for a real.
            for (size_t w = 0; w < scope.wires.size() + scope.reals.size(); ++w) {
                const std::string& name = w < scope.wires.size() ? scope.wires[w] : scope.reals[w - scope.wires.size()];
                if (!scope.left_out[w]) {
                    EXPECT_TRUE(kept.insert(name).second) << name << " twice";
                }
            }
        }
        EXPECT_EQ(kept.size(), c.wires) << c.pins.size();
        // The count alone would also fit a wrong selection of the same size.
        EXPECT_EQ(kept.count(c.one), 1u) << c.one;
    }
    // gpio4 does not exist. A pattern that names no pin is an error, so a typing mistake doesn't
    // lead to a dump that lacks the wire.
    EXPECT_THROW(BoardPins::vcd_scopes({"gpio4.1"}), std::invalid_argument);
}

TEST(VcdIdentifiers, AreShortPrintableAndDistinct)
{
    std::set<std::string> seen;
    // The printable characters ! to ~ are 94, or 93 without $, which starts keywords in a VCD
    // file. One and two characters give 93 + 93 * 93 = 8742 identifiers, so 20000 reaches well
    // into those of three.
    for (size_t i = 0; i < 20000; ++i) {
        const std::string id = VcdWriter::identifier(i);
        for (char c : id)
            ASSERT_TRUE(c >= '!' && c <= '~' && c != '$') << i;
        ASSERT_TRUE(seen.insert(id).second) << i << " " << id;
        // The first 93 must use one character each; the rest may take up to three.
        ASSERT_LE(id.size(), i < 93 ? 1u : 3u);
    }
}

}  // namespace
}  // namespace pruss_sim
