// SPDX-License-Identifier: MIT
// `pruss-sim uart` as a process, on boards whose serial log the test writes as `run` does.
#include "process.h"
#include "sim_board.h"
#include "uart_log.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

namespace pruss_test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> uart_command(const SimBoard& board, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {pruss_sim_path(), "uart", board.root()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

void send(pruss_sim::UartLogWriter& log, const std::string& text)
{
    for (char c : text)
        log.write(static_cast<uint8_t>(c));
    ASSERT_EQ(log.error(), "");
}

TEST(Uart, PrintsWhatWasTransmittedByteForByte)
{
    SimBoard board;
    pruss_sim::UartLogWriter log(pruss_sim::uart_log_path(board.root()));
    const std::string text = std::string("hello\r\n\0\xff", 9);
    send(log, text);
    const ProcessResult result = run_process(uart_command(board));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, text);
    EXPECT_EQ(result.err, "");
}

TEST(Uart, NothingBeforeAnyRun)
{
    SimBoard board;
    const ProcessResult result = run_process(uart_command(board));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(Uart, ANewRunStartsAnEmptyLog)
{
    SimBoard board;
    {
        pruss_sim::UartLogWriter first(pruss_sim::uart_log_path(board.root()));
        send(first, "old");
    }
    pruss_sim::UartLogWriter second(pruss_sim::uart_log_path(board.root()));
    EXPECT_EQ(run_process(uart_command(board)).out, "");
    send(second, "new");
    EXPECT_EQ(run_process(uart_command(board)).out, "new");
}

TEST(Uart, WatchFollowsTheLogAcrossRunsUntilInterrupted)
{
    SimBoard board;
    Process watcher(uart_command(board, {"--watch"}));
    auto log = std::make_unique<pruss_sim::UartLogWriter>(pruss_sim::uart_log_path(board.root()));
    send(*log, "one ");
    ASSERT_TRUE(watcher.wait_for_output("one ", 10s));
    send(*log, "two ");
    ASSERT_TRUE(watcher.wait_for_output("one two ", 10s));
    log = std::make_unique<pruss_sim::UartLogWriter>(pruss_sim::uart_log_path(board.root()));
    send(*log, "three");
    ASSERT_TRUE(watcher.wait_for_output("one two three", 10s));
    watcher.send_signal(SIGINT);
    const ProcessResult result = watcher.wait();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "one two three");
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
        EXPECT_EQ(result.exit_status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace pruss_test
