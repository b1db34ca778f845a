// SPDX-License-Identifier: MIT
// pru-runner as a process on a simulated board, started in a directory of its own that holds
// the firmware images the test wrote.
#include "process.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pruss_test::BoardOptions;
using pruss_test::Process;
using pruss_test::wait_until;
using pruss_test::ProcessOptions;
using pruss_test::SimBoard;
using pruss_test::Variant;

// Runs the real pru-runner binary against a simulated board and judges it by its console output,
// its exit status, the board's memory and the trace of library calls. Most tests write the two
// images, start the runner and wait for the first monitoring pass, which shows that loading and
// the dump are over and SIGINT is hooked. Only then do they plant markers, send signals or close
// the output. RunnerTest holds the board, the working directory and the default images; the last
// two tests build boards of their own because the runner must give up early there.
constexpr size_t kWindowWords = 9192;
constexpr uint32_t kMarker = 0xBEBEBEBE;
constexpr uint32_t kFill = 0x5A5A0000;  // earlier content of memory the runner must not touch
constexpr char kHeader[] = "RAM Memory contents\n\n";
constexpr char kStop[] = "Stopping the PRU...\n ...done\n";
// The dump's closing empty line followed by the first monitoring pass with no marker.
constexpr char kFirstEmptyPass[] = "\n\n\n";
constexpr auto kStartUp = 10s;  // 1.5 s wait, dump and a 1 s pass, with room for a slow CI

// Turns a window index into a board offset: index 9191, the last in the window, is 36764 bytes
// past the start of shared RAM.
uint32_t shared_word(size_t index) { return pruss_test::kSharedRam + 4 * static_cast<uint32_t>(index); }

// Lowest byte first, the order in which the images are compared as words later: 0x240000E0 becomes
// E0 00 00 24.
std::vector<uint8_t> bytes_of(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words)
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
    return bytes;
}

// One dump line, zero-padded to eight digits. It takes 11 characters and a terminator, so 16 bytes
// are enough.
std::string hex_line(uint32_t word) {
    char line[16];
    std::snprintf(line, sizeof line, "0x%08x\n", word);
    return line;
}

// Keeps failure messages short, since the full output holds over nine thousand dump lines.
std::string tail(const std::string& text, size_t length) {
    return text.size() > length ? text.substr(text.size() - length) : text;
}

// The library calls in a trace, without its memory accesses ("R ..." and "W ...").
std::vector<std::string> library_calls(const std::vector<std::string>& trace) {
    std::vector<std::string> calls;
    for (const std::string& line : trace)
        if (line.rfind("R ", 0) != 0 && line.rfind("W ", 0) != 0) calls.push_back(line);
    return calls;
}

// Matches on the start of the entry, so "load_datafile" finds "load_datafile 1" whatever its
// arguments.
bool has_call(const std::vector<std::string>& calls, const std::string& prefix) {
    for (const std::string& call : calls)
        if (call.rfind(prefix, 0) == 0) return true;
    return false;
}

// Gives each test a fresh board and a temporary directory, so no image left by one test can be
// loaded by another.
class RunnerTest : public ::testing::Test {
protected:
    explicit RunnerTest(BoardOptions options = {}) : board_(options) {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/pru-runner-test.XXXXXX";
        work_dir_ = mkdtemp(pattern);
    }
    ~RunnerTest() override { std::filesystem::remove_all(work_dir_); }

    // Replaces any earlier file of that name. The stream closes on return, so the bytes are
    // written out before a runner starts.
    void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream file(work_dir_ + "/" + name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    void write_images() {
        write_file("data.bin", bytes_of(data_));
        write_file("text.bin", bytes_of(text_));
    }

    // Fills `count` words from `offset` with a pattern that tells one word from another.
    void fill(uint32_t offset, size_t count) {
        for (size_t i = 0; i < count; ++i) board_.write_word(offset + 4 * static_cast<uint32_t>(i), fill_word(i));
    }
    // The low 16 bits carry the index, so words stay distinct up to 65536 of them: index 9192
    // gives 0x5A5A23E8.
    static uint32_t fill_word(size_t i) { return kFill | static_cast<uint32_t>(i & 0xFFFF); }
    // A single changed word makes this false, so its negation means "something was written here",
    // not "everything was overwritten".
    bool holds_fill(uint32_t offset, size_t count) const {
        const std::vector<uint32_t> words = board_.read_words(offset, count);
        for (size_t i = 0; i < count; ++i)
            if (words[i] != fill_word(i)) return false;
        return true;
    }

    // The runner opens its images by relative path, hence the working directory. The trace
    // variable makes the simulator record the calls that library_calls later filters.
    ProcessOptions options() const {
        ProcessOptions options;
        options.env = board_.env();
        options.env.push_back("PRUSS_SIM_TRACE=" + board_.trace_path());
        options.cwd = work_dir_;
        return options;
    }

    std::vector<std::string> command() const { return {PRU_RUNNER_PATH}; }

    SimBoard board_;
    std::string work_dir_;
    std::vector<uint32_t> data_ = {0x11111111, 0x22222222, 0x33333333};
    std::vector<uint32_t> text_ = {0x240000E0, 0x2EFF8180, 0x2A000000, 0x21000000};
};

TEST_F(RunnerTest, StartsFirmwareClearsSharedWindowAndDumpsPruMemory) {
    write_images();
    fill(pruss_test::kPru0DataRam, 0x4000 / 4);           // PRU0 and PRU1 data RAM
    // The extra word is a sentinel: it must survive the clearing that zeroes the 9192 words before
    // it.
    fill(pruss_test::kSharedRam, kWindowWords + 1);        // the window and one word past it

    Process runner(command(), options());
    ASSERT_TRUE(runner.wait_for_output(kFirstEmptyPass, kStartUp)) << runner.out();

    EXPECT_EQ(board_.read_words(pruss_test::kPru1DataRam, data_.size()), data_);
    EXPECT_EQ(board_.read_words(pruss_test::kPru1Iram, text_.size()), text_);
    EXPECT_EQ(board_.read_word(pruss_test::kPru1Control), 0x00000002u) << "PRU1 runs from address 0";

    EXPECT_EQ(board_.read_words(pruss_test::kSharedRam, kWindowWords), std::vector<uint32_t>(kWindowWords, 0));
    EXPECT_EQ(board_.read_word(shared_word(kWindowWords)), fill_word(kWindowWords)) << "cleared past the window";

    // The expected text is built from board memory read after the dump, so the comparison relies
    // on that memory not having changed since the runner copied it.
    std::string expected_dump = kHeader;
    for (uint32_t word : board_.read_words(pruss_test::kPru0DataRam, kWindowWords)) expected_dump += hex_line(word);
    expected_dump += "\n";
    const std::string out = runner.out();
    // Stops the test here if the output is too short, as the comparisons below index into it.
    ASSERT_GE(out.size(), expected_dump.size());
    EXPECT_TRUE(out.compare(0, expected_dump.size(), expected_dump) == 0) << "dump differs from PRU memory";
    EXPECT_EQ(out.substr(expected_dump.size(), 1), "\n") << "a pass without a marker is one empty line";
}

// On a board nothing executes, the markers never come: said once on standard error, with the
// command that runs the board; standard output is the same either way.
TEST_F(RunnerTest, SaysOnceWhenNothingExecutesTheBoard) {
    for (const bool executed : {false, true}) {
        if (executed) board_.write_run_status(getpid());  // a live run
        write_images();
        Process runner(command(), options());
        ASSERT_TRUE(runner.wait_for_output(std::string(kFirstEmptyPass) + "\n", kStartUp + 2s)) << runner.out();
        runner.send_signal(SIGINT);
        const auto result = runner.wait();
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(tail(result.out, sizeof kStop - 1), kStop);
        const std::string warning = "pru-runner: PRU1 is enabled but not executed: nothing runs the simulated board " +
                                    board_.root() + "; start `pruss-sim run " + board_.root() + "`\n";
        EXPECT_EQ(result.err, executed ? "" : warning);
    }
}

TEST_F(RunnerTest, ReportsExactlyTheMarkerWordsOfTheWindow) {
    write_images();
    Process runner(command(), options());
    ASSERT_TRUE(runner.wait_for_output(kFirstEmptyPass, kStartUp)) << runner.out();

    // Two near misses, one bit off and one without its top byte, show that the whole word is
    // compared.
    board_.write_word(shared_word(1), 0xBEBEBEBF);
    board_.write_word(shared_word(2), 0x00BEBEBE);
    board_.write_word(shared_word(kWindowWords), kMarker);  // just past the window
    board_.write_word(shared_word(kWindowWords - 1), kMarker);
    board_.write_word(shared_word(0), kMarker);
    // The leading newline ends the previous pass, so this matches one complete pass: both edges of
    // the window in index order, with neither the near misses nor the word past the end.
    const std::string pass = "\n0xbebebebe (0)\n0xbebebebe (9191)\n\n";
    ASSERT_TRUE(runner.wait_for_output(pass, 5s)) << tail(runner.out(), 200);

    runner.send_signal(SIGINT);
    const auto result = runner.wait();
    ASSERT_EQ(result.exit_status, 0);
    // Every pass after the dump: empty, a partial view of the writes above, or the full one.
    std::istringstream passes(result.out.substr(result.out.find("\n\n", sizeof kHeader) + 2));
    // What remains starts after the dump: the search began beyond the heading, so the heading's
    // own empty line could not match.
    for (std::string line; std::getline(passes, line);)
        EXPECT_TRUE(line.empty() || line == "0xbebebebe (0)" || line == "0xbebebebe (9191)" ||
                    line == "Stopping the PRU..." || line == " ...done")
            << line;
}

// The parameter is the number of SIGINTs sent.
class StopTest : public RunnerTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopTest, SigintEndsAfterThePassAndHaltsPru1) {
    write_images();
    Process runner(command(), options());
    ASSERT_TRUE(runner.wait_for_output(kFirstEmptyPass, kStartUp)) << runner.out();

    // Once the runner sleeps between passes, the marker shows whether the interrupted pass ran.
    board_.write_word(shared_word(7), kMarker);
    // The signal has to land in the wait between passes. It cuts the sleep short, and the runner
    // still finishes that pass before it looks at the stop flag, so the marker report must come
    // right before the stop text.
    ASSERT_TRUE(wait_until([&] { return runner.in_timed_sleep(); }, 5s));
    runner.send_signal(SIGINT);
    if (GetParam() == 2) {
        // Signals sent together would merge into one: send the second once the stop is under way.
        ASSERT_TRUE(runner.wait_for_output("Stopping the PRU...\n ", 5s)) << tail(runner.out(), 200);
        runner.send_signal(SIGINT);
    }
    const auto result = runner.wait();

    // Zero here means that the runner exited by itself; a signal that killed it would show up as
    // its number.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    const std::string tail = std::string("0xbebebebe (7)\n\n") + kStop;
    ASSERT_GE(result.out.size(), tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
    EXPECT_EQ(board_.read_word(pruss_test::kPru1Control), 0x00000001u) << "PRU1 halted";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "One" : "SecondChangesNothing"; });

// A pipe reader that goes away, as tee does on the same Ctrl-C: the runner must still halt PRU1
// and close access, and must not report success.
TEST_F(RunnerTest, OutputGoneStopsAndHaltsPru1) {
    write_images();
    Process runner(command(), options());
    ASSERT_TRUE(runner.wait_for_output(kFirstEmptyPass, kStartUp)) << runner.out();
    runner.close_output();
    const auto result = runner.wait();

    EXPECT_EQ(result.signal, 0) << "killed by SIGPIPE";
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_NE(result.err.find("pru-runner: cannot write to standard output: Broken pipe; PRU1 is halted\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(board_.read_word(pruss_test::kPru1Control), 0x00000001u) << "PRU1 halted";
    const std::vector<std::string> calls = library_calls(board_.trace());
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"pru_disable 1", "exit"}));
}

TEST_F(RunnerTest, CallsTheLibraryInTheOrderOfItsSteps) {
    write_images();
    Process runner(command(), options());
    ASSERT_TRUE(runner.wait_for_output(kFirstEmptyPass, kStartUp)) << runner.out();
    runner.send_signal(SIGINT);
    ASSERT_EQ(runner.wait().exit_status, 0);

    const std::vector<std::string> calls = library_calls(board_.trace());
    // An ordered subsequence, not the full list: other calls may come between. "map_prumem 4" is
    // there twice, once for clearing the window and once for the monitoring loop.
    const std::vector<std::string> steps = {"init", "open 1", "pruintc_init", "map_prumem 4",
                                            "load_datafile 1", "exec_program_at 1 0", "map_prumem 0",
                                            "map_prumem 4", "pru_disable 1", "exit"};
    auto next = calls.begin();
    for (const std::string& step : steps) {
        // Each search resumes where the last one ended, so a call made too early is not found.
        // Stepping past the match keeps one entry from counting for two steps.
        next = std::find(next, calls.end(), step);
        ASSERT_NE(next, calls.end()) << "missing or out of order: " << step;
        ++next;
    }
    // The halt comes after the last pass, and nothing after the close.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"pru_disable 1", "exit"}));
}

TEST_F(RunnerTest, SigintBeforeTheDumpEndsTheProcessAndLeavesPru1Running) {
    write_images();
    Process runner(command(), options());
    // PRU1 starts before the 1.5 s wait, and SIGINT is hooked only after the dump.
    ASSERT_TRUE(wait_until([&] { return board_.read_word(pruss_test::kPru1Control) == 2; }, 5s));
    runner.send_signal(SIGINT);
    const auto result = runner.wait();

    // With no handler installed yet, SIGINT has its default effect and kills the process, so none
    // of the stop sequence runs.
    EXPECT_EQ(result.signal, SIGINT);
    // The dump is printed only after the start-up wait, so nothing has been written at this point.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(board_.read_word(pruss_test::kPru1Control), 0x00000002u);
}

struct ImageCase {
    const char* name;
    const char* file;            // data.bin or text.bin
    long size;                   // -1: no file, -2: a directory
    const char* message;         // what the runner prints before the dump
    const char* warning;         // what it says on standard error
    bool data_loaded, text_loaded;
};

void PrintTo(const ImageCase& image, std::ostream* out) { *out << image.name; }

class ImageTest : public RunnerTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageTest, BadImageIsSkippedAndTheRunnerGoesOn) {
    const ImageCase& image = GetParam();
    write_images();
    const std::string path = work_dir_ + "/" + image.file;
    std::filesystem::remove(path);
    if (image.size >= 0) write_file(image.file, std::vector<uint8_t>(static_cast<size_t>(image.size), 0xC3));
    if (image.size == -2) std::filesystem::create_directory(path);
    fill(pruss_test::kPru1DataRam, 2048);
    fill(pruss_test::kPru1Iram, 2048);

    Process runner(command(), options());
    ASSERT_TRUE(runner.wait_for_output(kFirstEmptyPass, kStartUp)) << runner.out();

    EXPECT_EQ(runner.out().substr(0, std::strlen(image.message) + sizeof kHeader - 1),
              std::string(image.message) + kHeader);
    if (image.size > 8192) {
        const std::string call = std::string(image.file) == "data.bin" ? "load_datafile" : "exec_program_at";
        EXPECT_FALSE(has_call(library_calls(board_.trace()), call)) << "oversized image handed to the library";
    }
    EXPECT_EQ(holds_fill(pruss_test::kPru1DataRam, 2048), !image.data_loaded);
    EXPECT_EQ(holds_fill(pruss_test::kPru1Iram, 2048), !image.text_loaded);
    // The data load halts PRU1; only a loaded program image starts it again.
    const uint32_t control = board_.read_word(pruss_test::kPru1Control);
    if (image.text_loaded) {
        EXPECT_EQ(control, 0x00000002u);
    } else if (image.data_loaded) {
        EXPECT_EQ(control, 0x00000001u);
    }
    // Its lines about images; the board's own (not executed) may follow.
    runner.send_signal(SIGINT);
    std::istringstream err(runner.wait().err);
    std::string said;
    for (std::string line; std::getline(err, line);)
        if (line.find("PRU1 is enabled but not executed") == std::string::npos) said += line + "\n";
    EXPECT_EQ(said, image.warning);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageTest,
    ::testing::Values(
        ImageCase{"DataMissing", "data.bin", -1, "", "pru-runner: ./data.bin is missing: not loaded into PRU1\n",
                  false, true},
        ImageCase{"DataEmpty", "data.bin", 0, "", "pru-runner: ./data.bin is empty: not loaded into PRU1\n", false,
                  true},
        ImageCase{"DataIsADirectory", "data.bin", -2, "",
                  "pru-runner: ./data.bin is a directory: not loaded into PRU1\n", false, true},
        ImageCase{"DataOversized", "data.bin", 9000,
                  "./data.bin is 9000 bytes, more than the 8192 bytes of PRU1 memory: not loaded\n", "", false, true},
        ImageCase{"DataFillsPru1Memory", "data.bin", 8192, "", "", true, true},
        ImageCase{"TextMissing", "text.bin", -1, "", "pru-runner: ./text.bin is missing: not loaded into PRU1\n",
                  true, false},
        ImageCase{"TextEmpty", "text.bin", 0, "", "pru-runner: ./text.bin is empty: not loaded into PRU1\n", true,
                  false},
        ImageCase{"TextOversized", "text.bin", 8193,
                  "./text.bin is 8193 bytes, more than the 8192 bytes of PRU1 memory: not loaded\n", "", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunnerWithoutDevice, ReportsTheFailedOpenAndNothingElse) {
    BoardOptions options;
    options.with_devices = false;
    SimBoard board(options);
    // Taken before the run, so that the comparison at the end reveals any write to the board.
    const std::vector<uint32_t> before = board.window();
    ProcessOptions process;
    process.env = board.env();
    const auto result = pruss_test::run_process({PRU_RUNNER_PATH}, process);

    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, "prussdrv_open open failed\n");
    EXPECT_EQ(result.err, "pru-runner: run pruss-check to see why\n");
    EXPECT_TRUE(board.window() == before) << "the board was written";
}

// The runner maps the shared RAM before it loads anything, so the refusal must leave the PRU
// memories and the control register as they were.
TEST(RunnerOnAm18xx, RefusesWithoutSharedRamBeforeTouchingPru1) {
    BoardOptions options;
    options.variant = Variant::am18xx;
    SimBoard board(options);
    ProcessOptions process;
    process.env = board.env();
    // The state is recorded instead of assumed, so the test does not depend on how a new board is
    // initialised.
    const uint32_t pru1_control = board.read_word(pruss_test::kPru1Control);
    const std::vector<uint32_t> pru_rams = board.read_words(0, 0x4000 / 4);
    const auto result = pruss_test::run_process({PRU_RUNNER_PATH}, process);

    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, "PRU shared data RAM is not available on this processor (AM33XX only)\n");
    EXPECT_EQ(board.read_words(0, 0x4000 / 4), pru_rams);
    EXPECT_EQ(board.read_word(pruss_test::kPru1Control), pru1_control);
}

}  // namespace
