// SPDX-License-Identifier: MIT
// `pruss-sim uart` as a process, on boards whose serial log the test writes as `run` does.
#include "assembler.h"
#include "process.h"
#include "sim_board.h"
#include "uart_firmware.h"
#include "uart_log.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace pruss_test {
namespace {

using namespace std::chrono_literals;

// Builds the argument list only; nothing is started here. The extra arguments go after the board
// directory, so the default gives the plain form that prints the log and ends, while {"--watch"}
// or {"--send", text} selects the other modes.
std::vector<std::string> uart_command(const SimBoard& board, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {pruss_sim_path(), "uart", board.root()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// `pruss-sim uart` comes to show `text` (a run still going writes it).
void expect_uart_shows(const SimBoard& board, const std::string& text)
{
    // Each poll starts a new process and compares its whole output, so `text` must be everything
    // transmitted since the run began, not just the latest part. On failure the command runs once
    // more to show what the log holds by then.
    EXPECT_TRUE(wait_until([&] { return run_process(uart_command(board)).out == text; }, 20s))
        << run_process(uart_command(board)).out;
}

// Interrupts a process that goes on until then; it must end cleanly.
ProcessResult interrupt(Process& process)
{
    process.send_signal(SIGINT);
    // The result carries the output of the process, which callers compare after the interrupt. The
    // status check is an EXPECT because gtest allows ASSERT only in functions returning void.
    const ProcessResult result = process.wait();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result;
}

// The ASSERT at the end returns from this helper only: the calling test is marked failed but
// carries on with its next line.
void send(pruss_sim::UartLogWriter& log, const std::string& text)
{
    // The cast keeps bytes above 0x7F intact where char is signed: '\xff' is written as 255.
    for (char c : text)
        log.write(static_cast<uint8_t>(c));
    ASSERT_EQ(log.error(), "");
}

TEST(Uart, PrintsWhatWasTransmittedByteForByte)
{
    SimBoard board;
    pruss_sim::UartLogWriter log(pruss_sim::uart_log_path(board.root()));
    // The length is given because the text contains a NUL, at which a plain C string would end:
    // five letters, CR, LF, NUL and 0xFF make 9 bytes.
    const std::string text = std::string("hello\r\n\0\xff", 9);
    send(log, text);
    const ProcessResult result = run_process(uart_command(board));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, text);
    EXPECT_EQ(result.err, "");
}

TEST(Uart, NothingTransmittedIsSaidOnStandardError)
{
    SimBoard board;
    const std::string said = "pruss-sim uart: nothing was transmitted on UART0 of " + board.root() + "\n";
    // Before any run, then a run's log that stays empty.
    ProcessResult result = run_process(uart_command(board));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, said);
    pruss_sim::UartLogWriter log(pruss_sim::uart_log_path(board.root()));
    result = run_process(uart_command(board));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, said);
}

TEST(Uart, ANewRunStartsAnEmptyLog)
{
    SimBoard board;
    {
        // The inner scope destroys this writer before the second one opens the same path, as when
        // one run has ended before the next starts.
        pruss_sim::UartLogWriter first(pruss_sim::uart_log_path(board.root()));
        send(first, "old");
    }
    pruss_sim::UartLogWriter second(pruss_sim::uart_log_path(board.root()));
    // Checked before the second writer sends anything: opening the log must already drop "old",
    // without waiting for the first character.
    EXPECT_EQ(run_process(uart_command(board)).out, "");
    send(second, "new");
    EXPECT_EQ(run_process(uart_command(board)).out, "new");
}

TEST(Uart, WatchFollowsTheLogAcrossRunsUntilInterrupted)
{
    SimBoard board;
    // Started before any writer exists, so the watcher has to cope with a log that appears later.
    Process watcher(uart_command(board, {"--watch"}));
    auto log = std::make_unique<pruss_sim::UartLogWriter>(pruss_sim::uart_log_path(board.root()));
    send(*log, "one ");
    ASSERT_TRUE(watcher.wait_for_output("one ", 10s));
    send(*log, "two ");
    // This wait must come before the log is replaced: a new writer empties it, and text the
    // watcher had not yet read would be lost.
    ASSERT_TRUE(watcher.wait_for_output("one two ", 10s));
    // The new writer is constructed before the assignment destroys the old one, so for a moment
    // both exist on the same path.
    log = std::make_unique<pruss_sim::UartLogWriter>(pruss_sim::uart_log_path(board.root()));
    send(*log, "three");
    ASSERT_TRUE(watcher.wait_for_output("one two three", 10s));
    // Equality over the whole output shows that nothing was printed twice or added when the log
    // started afresh.
    EXPECT_EQ(interrupt(watcher).out, "one two three");
}

TEST(Uart, UsageMistakesAndMissingBoards)
{
    SimBoard board;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{pruss_sim_path(), "uart"}, 2, "uart needs a board directory"},
        {{pruss_sim_path(), "uart", board.root(), "--follow"}, 2, "unexpected argument '--follow'"},
        {{pruss_sim_path(), "uart", board.root() + "/nothing-here"}, 1, "pruss-sim uart: "},
    };
    for (const auto& c : cases) {
        const ProcessResult result = run_process(c.args);
        // Mistakes in the arguments give 2; a well-formed command on a directory that is no board
        // gives 1.
        EXPECT_EQ(result.exit_status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// A serial log that is not a regular file: a FIFO nobody writes is not waited on, an endless
// device is not printed for ever, a directory is not an empty log.
TEST(Uart, ALogThatIsNoRegularFileIsAnError)
{
    const struct {
        const char* name;
        // Returns void so that the lambdas may use ASSERT; a failure there leaves the lambda, not
        // the test.
        std::function<void(const std::string& log)> make;
        const char* kind;
    } cases[] = {
        {"fifo", [](const std::string& log) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }, "a FIFO"},
        {"link_to_dev_zero", [](const std::string& log) { std::filesystem::create_symlink("/dev/zero", log); },
         "a character device"},
        {"directory", [](const std::string& log) { std::filesystem::create_directory(log); }, "a directory"},
    };
    for (const auto& c : cases) {
        // A fresh board for each case, since creating the FIFO, link or directory fails if the
        // log's path is already taken.
        SimBoard board;
        const std::string log = board.root() + "/uart0.out";
        c.make(log);
        // The empty string stands for no option: it is skipped below rather than passed on as an
        // empty argument.
        for (const char* watch : {"", "--watch"}) {
            std::vector<std::string> argv{pruss_sim_path(), "uart", board.root()};
            if (*watch)
                argv.push_back(watch);
            // No signal is sent here, so even with --watch the command must give up by itself.
            const ProcessResult result = run_process(argv);
            EXPECT_EQ(result.exit_status, 1) << c.name << " " << watch;
            EXPECT_NE(result.err.find(log + " is " + c.kind + ", not the serial log"), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
        }
    }
}

// Firmware that prints, run by `pruss-sim run` for a fixed number of cycles, read back with
// `pruss-sim uart`.
TEST(Uart, ShowsWhatFirmwarePrintedDuringARun)
{
    const pruss_asm::Assembly firmware = pruss_asm::assemble(R"(
        .data
text:   .byte   0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x0a     // "hello\n"
        .text
)" + pruss_test::uart0_setup() + pruss_test::uart0_send_text(6) + R"(
        halt
)");
    ASSERT_TRUE(firmware.ok());
    SimBoard board;
    for (size_t i = 0; i < firmware.text.size(); ++i)
        board.write_word(kPru0Iram + 4 * static_cast<uint32_t>(i), firmware.text[i]);
    // Packs the data bytes little-endian into words and pads the last with zeros: the six bytes
    // become 0x6C6C6568 at offset 0 and 0x00000A6F at offset 4.
    for (size_t i = 0; i < firmware.data.size(); i += 4) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4 && i + b < firmware.data.size(); ++b)
            word |= static_cast<uint32_t>(firmware.data[i + b]) << (8 * b);
        board.write_word(kPru0DataRam + static_cast<uint32_t>(i), word);
    }
    board.write_word(kPru0Control, 2);  // reset and run from word 0
    // Five characters of 17 333 cycles go out in time; the sixth is still on the line.
    const ProcessResult run = run_cycles(board, 100000);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Five characters take 86 665 cycles, which leaves 13 335 of the 100 000 for the setup; six
    // would need 103 998, so the newline is missing.
    EXPECT_EQ(run_process(uart_command(board)).out, "hello");
}

TEST(Uart, ACharacterWrittenInResetIsDroppedWithAWarning)
{
    const pruss_asm::Assembly firmware = pruss_asm::assemble(R"(
        ldi     r1, 104
        sbco    &r1, c7, 0x20, 4        // DLL, but PWREMU_MGMT left at its reset value
        ldi     r2, 0x41
        sbco    &r2, c7, 0, 4
        sbco    &r2, c7, 0, 4
        halt
)");
    ASSERT_TRUE(firmware.ok());
    SimBoard board;
    board.start(0, firmware.text);
    const ProcessResult run = run_cycles(board, 50000);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The firmware stores to THR twice, yet the whole of standard error is this one message: the
    // second dropped character adds no further warning.
    EXPECT_EQ(run.err, "pruss-sim run: warning: UART0: firmware wrote THR while the transmitter is held in reset "
                       "(PWREMU_MGMT.UTRST = 0); the character is dropped\n");
    EXPECT_EQ(run_process(uart_command(board)).out, "");
}

// UART0 at 115 200 baud 8N1 with its FIFO: each character received goes back out.
void load_echo(SimBoard& board)
{
    // The jump closes an endless loop, so this firmware never halts: a run of it ends by a signal
    // or by its cycle count.
    const pruss_asm::Assembly firmware = pruss_asm::assemble(pruss_test::uart0_setup(true) + pruss_test::kUartEchoOne + R"(
        jmp     next
)");
    ASSERT_TRUE(firmware.ok());
    for (size_t i = 0; i < firmware.text.size(); ++i)
        board.write_word(kPru0Iram + 4 * static_cast<uint32_t>(i), firmware.text[i]);
    board.write_word(kPru0Control, 2);
}

TEST(Uart, SendReachesARunningBoardAndTheEchoComesBack)
{
    SimBoard board;
    load_echo(board);
    // Without a run the text would arrive before the firmware sets UART0 up: refused.
    const ProcessResult early = run_process(uart_command(board, {"--send", "early"}));
    EXPECT_EQ(early.exit_status, 1);
    EXPECT_NE(early.err.find("no pruss-sim run executes"), std::string::npos) << early.err;
    Process run({pruss_sim_path(), "run", board.root(), "--speed", "max"}, ProcessOptions{{}, {}, 120000ms});
    // --send is refused while no run executes the board, so the run must have announced itself
    // before the text is sent.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(board.root() + "/run.status"); }, 20s));
    // The doubled backslashes leave the escapes for the command to decode: \n becomes a newline
    // and \x21 becomes '!'.
    const ProcessResult sent = run_process(uart_command(board, {"--send", "ping\\n\\x21"}));
    EXPECT_EQ(sent.exit_status, 0) << sent.err;
    EXPECT_EQ(sent.err, "");
    expect_uart_shows(board, "ping\n!");
    ASSERT_EQ(run_process(uart_command(board, {"--send", "again"})).exit_status, 0);
    // The log keeps growing within one run, so the expected text includes the first echo.
    expect_uart_shows(board, "ping\n!again");
    EXPECT_EQ(interrupt(run).err, "");
}

TEST(Uart, TheStimulusSendsTextAtItsCycle)
{
    SimBoard board;
    load_echo(board);
    const std::string stimulus = board.root() + "/text.stim";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the run reads it.
    std::ofstream(stimulus) << "# text for the echo\n20000 uart0 \"abc\"  # three characters\n";
    // 'a' lands 9.5 bits (16 467 cycles) after 20 000 and is back a character (17 334) later:
    // by 60 000 it is out, 'b' is still on its way back.
    const ProcessResult run = run_cycles(board, 60000, {"--stimulus", stimulus});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // 'a' is received at 36 467 and is out again by 53 801. 'b' is received about then and would
    // be out near 71 135, past the end at 60 000.
    EXPECT_EQ(run_process(uart_command(board)).out, "a");
}

TEST(Uart, SendMistakes)
{
    SimBoard board;
    const struct {
        std::vector<std::string> extra;
        const char* message;
    } cases[] = {
        {{"--send"}, "--send needs the TEXT"},
        {{"--send", "bad \\q"}, "unknown escape '\\q'"},
        {{"--send", "x", "--watch"}, "--send and --watch go in separate commands"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = run_process(uart_command(board, c.extra));
        // No run executes this board, yet the status is 2 and not the 1 given for a missing run:
        // the arguments are judged first.
        EXPECT_EQ(result.exit_status, 2) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace pruss_test
