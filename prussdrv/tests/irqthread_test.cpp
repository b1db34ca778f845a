// SPDX-License-Identifier: MIT
// Handler threads for event-out lines: waking for events, priorities, refused requests,
// and how prussdrv_exit ends them.
#include <errno.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <fstream>
#include <sstream>

#include "library_fixture.h"
#include "process.h"
#include "pruss_intc_mapping.h"

namespace pruss_test {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);
constexpr unsigned int kWaitFailed = static_cast<unsigned int>(-1);

// What the handlers (plain functions, started with a NULL argument) report to the test.
struct HandlerLog {
    std::atomic<int> tid{0};
    std::atomic<int> waits{0};        // waits begun
    std::atomic<unsigned int> count{0};  // last event count a wait returned
    std::atomic<int> cleared{0};
    std::atomic<bool> saw_failure{false};
    std::atomic<bool> release{false};  // lets a handler that ignores failures go
    std::atomic<bool> returned{false};
    std::atomic<int> exit_result{-2};
    std::atomic<int> policy{-1};
    std::atomic<int> priority{-1};
    std::atomic<bool> ran{false};
};

HandlerLog* g_log = nullptr;

int thread_id()
{
    return static_cast<int>(syscall(SYS_gettid));
}

// The usual handler: wait, acknowledge, until the wait fails.
template <unsigned int Line, unsigned int Event>
void* acknowledging_handler(void*)
{
    g_log->tid = thread_id();
    for (;;) {
        ++g_log->waits;
        const unsigned int count = prussdrv_pru_wait_event(Line);
        if (count == kWaitFailed) {
            g_log->saw_failure = true;
            break;
        }
        g_log->count = count;
        prussdrv_pru_clear_event(Line, Event);
        ++g_log->cleared;
    }
    g_log->returned = true;
    return nullptr;
}

// Written the careless way: the wait's result is never looked at.
void* ignoring_handler(void*)
{
    g_log->tid = thread_id();
    while (!g_log->release) {
        g_log->count = prussdrv_pru_wait_event(PRU_EVTOUT_1);
        ++g_log->waits;
    }
    g_log->returned = true;
    return nullptr;
}

void* exiting_handler(void*)
{
    prussdrv_pru_wait_event(PRU_EVTOUT_1);
    g_log->exit_result = prussdrv_exit();
    g_log->returned = true;
    return nullptr;
}

void* scheduling_handler(void*)
{
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    g_log->policy = policy;
    g_log->priority = param.sched_priority;
    g_log->returned = true;
    return nullptr;
}

void* noting_handler(void*)
{
    g_log->ran = true;
    return nullptr;
}

// True while thread `tid` of this process sleeps in the kernel, as a blocked wait does.
bool is_blocked(int tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

class IrqThreadTest : public OpenLibraryTest {
protected:
    IrqThreadTest() : OpenLibraryTest(true) {}
    void SetUp() override
    {
        g_log = &log_;
        OpenLibraryTest::SetUp();
    }
    void TearDown() override
    {
        // A handler left running must be gone before the log and the board are.
        log_.release = true;
        prussdrv_exit();
        if (started_) {
            EXPECT_TRUE(wait_until([&] { return log_.returned.load(); }, kPatience));
        }
        LibraryTest::TearDown();
        g_log = nullptr;
    }

    int start(unsigned int line, int priority, prussdrv_function_handler handler)
    {
        const int result = prussdrv_start_irqthread(line, priority, handler);
        started_ = started_ || result == 0;
        return result;
    }

    // Waits until the handler sleeps inside its n-th wait.
    bool blocked_in_wait(int n)
    {
        return wait_until([&] { return log_.waits >= n && log_.tid && is_blocked(log_.tid); }, kPatience);
    }

    HandlerLog log_;
    bool started_ = false;
};

using Acknowledging = void* (*)(void*);
constexpr Acknowledging kLine1Handler = acknowledging_handler<PRU_EVTOUT_1, PRU1_ARM_INTERRUPT>;

TEST_F(IrqThreadTest, HandlerWakesForEachEventTheHostSends)
{
    ASSERT_EQ(start(PRU_EVTOUT_1, 0, kLine1Handler), 0);
    ASSERT_TRUE(blocked_in_wait(1));
    ASSERT_EQ(prussdrv_pru_send_event(PRU1_ARM_INTERRUPT), 0);  // routed to line 1
    ASSERT_TRUE(wait_until([&] { return log_.cleared == 1; }, kPatience));
    const unsigned int first = log_.count;
    ASSERT_EQ(prussdrv_pru_send_event(PRU1_ARM_INTERRUPT), 0);
    ASSERT_TRUE(wait_until([&] { return log_.cleared == 2; }, kPatience));
    EXPECT_EQ(log_.count, first + 1);
    EXPECT_FALSE(log_.saw_failure);
    EXPECT_EQ(prussdrv_exit(), 0);
    EXPECT_TRUE(log_.returned);
}

// An event routed elsewhere must not wake it; exit then ends the wait it sleeps in.
TEST_F(IrqThreadTest, ExitEndsAHandlerBlockedInItsWait)
{
    ASSERT_EQ(start(PRU_EVTOUT_1, 0, kLine1Handler), 0);
    ASSERT_EQ(prussdrv_pru_send_event(PRU0_ARM_INTERRUPT), 0);  // line 0
    ASSERT_TRUE(blocked_in_wait(1));
    EXPECT_EQ(prussdrv_exit(), 0);
    // Joined, not left behind: the handler has left its loop by the time exit returns.
    EXPECT_TRUE(log_.returned);
    EXPECT_TRUE(log_.saw_failure);
    EXPECT_EQ(log_.cleared, 0);
    EXPECT_EQ(prussdrv_pru_event_fd(PRU_EVTOUT_1), -1);
}

TEST_F(IrqThreadTest, ExitDoesNotHangOnAHandlerThatIgnoresTheFailure)
{
    ASSERT_EQ(start(PRU_EVTOUT_1, 0, ignoring_handler), 0);
    ASSERT_TRUE(blocked_in_wait(0));
    EXPECT_EQ(prussdrv_exit(), 0);
    // Detached and still looping; every wait it makes now fails at once.
    const int waits = log_.waits;
    ASSERT_TRUE(wait_until([&] { return log_.waits > waits + 10; }, kPatience));
    EXPECT_EQ(log_.count, kWaitFailed);
    EXPECT_FALSE(log_.returned);
    log_.release = true;
    EXPECT_TRUE(wait_until([&] { return log_.returned.load(); }, kPatience));
}

TEST_F(IrqThreadTest, HandlerMayCallExitItself)
{
    ASSERT_EQ(start(PRU_EVTOUT_1, 0, exiting_handler), 0);
    ASSERT_EQ(prussdrv_pru_send_event(PRU1_ARM_INTERRUPT), 0);
    ASSERT_TRUE(wait_until([&] { return log_.returned.load(); }, kPatience));
    EXPECT_EQ(log_.exit_result, 0);
    EXPECT_EQ(prussdrv_pru_event_fd(PRU_EVTOUT_1), -1);
    // The state is back to "nothing open": the line opens again and takes a new thread.
    ASSERT_EQ(prussdrv_open(PRU_EVTOUT_1), 0);
    log_.returned = false;
    EXPECT_EQ(start(PRU_EVTOUT_1, 0, kLine1Handler), 0);
}

TEST_F(IrqThreadTest, OneThreadPerLine)
{
    ASSERT_EQ(start(PRU_EVTOUT_1, 0, kLine1Handler), 0);
    errno = 0;
    EXPECT_EQ(start(PRU_EVTOUT_1, 0, noting_handler), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(prussdrv_open(PRU_EVTOUT_0), 0);
    EXPECT_EQ(start(PRU_EVTOUT_0, 0, noting_handler), 0);  // another line may have its own
    ASSERT_EQ(prussdrv_open(PRU_EVTOUT_7), 0);
    EXPECT_EQ(start(PRU_EVTOUT_7, 0, noting_handler), 0);  // the last line too
    EXPECT_TRUE(wait_until([&] { return log_.ran.load(); }, kPatience));
    EXPECT_EQ(prussdrv_exit(), 0);
    EXPECT_TRUE(log_.returned);
}

struct RefusedCase {
    const char* name;
    unsigned int line;
    int priority;
    prussdrv_function_handler handler;
    int error;
};

const RefusedCase kRefusedCases[] = {
    {"line_not_open", PRU_EVTOUT_0, 0, noting_handler, EBADF},
    {"line_past_the_last", NUM_PRU_HOSTIRQS, 0, noting_handler, EINVAL},
    {"no_handler", PRU_EVTOUT_1, 0, nullptr, EINVAL},
    {"negative_priority", PRU_EVTOUT_1, -1, noting_handler, EINVAL},
    {"priority_above_fifo_range", PRU_EVTOUT_1, 100, noting_handler, EINVAL},
};

class RefusedIrqThread : public IrqThreadTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedIrqThread, StartsNoThread)
{
    const RefusedCase& c = GetParam();
    errno = 0;
    EXPECT_EQ(start(c.line, c.priority, c.handler), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(log_.ran);
}

INSTANTIATE_TEST_SUITE_P(IrqThread, RefusedIrqThread, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IrqThreadWithoutDevice, IsRefused)
{
    prussdrv_init();
    errno = 0;
    EXPECT_EQ(prussdrv_start_irqthread(PRU_EVTOUT_0, 0, noting_handler), -1);
    EXPECT_EQ(errno, EBADF);
}

// Without the right to real-time scheduling the call fails; it never runs the handler
// at a lower priority, and leaves the line free for a thread of default priority.
TEST_F(IrqThreadTest, RefusedPriorityIsAnError)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HandlerLog log;
        g_log = &log;
        // Root keeps CAP_SYS_NICE whatever the limit: become nobody (the line is open already).
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        const rlimit none = {0, 0};
        if (setrlimit(RLIMIT_RTPRIO, &none) != 0)
            _exit(11);
        errno = 0;
        if (prussdrv_start_irqthread(PRU_EVTOUT_1, 10, noting_handler) != -1)
            _exit(1);
        if (errno != EPERM)
            _exit(2);
        if (log.ran)
            _exit(3);
        if (prussdrv_start_irqthread(PRU_EVTOUT_1, 0, noting_handler) != 0)
            _exit(4);
        prussdrv_exit();
        _exit(log.ran ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: priority granted, 2: other errno, 3: handler ran, 4: default priority refused, "
           "5: default thread never ran, 10/11: cannot drop the privileges";
}

// The event comes from PRU1's firmware (R31), executed by pruss-sim run in another process.
TEST_F(IrqThreadTest, HandlerWakesForAnEventTheFirmwareRaises)
{
    const std::string firmware = board().root() + "/text.bin";
    const uint32_t code[] = {0x2400241F, 0x2A000000};  // ldi r31.b0, 36 (event 20); halt
    std::ofstream(firmware, std::ios::binary).write(reinterpret_cast<const char*>(code), sizeof code);
    Process run({pruss_sim_path(), "run", board().root(), "--speed", "max"});

    ASSERT_EQ(start(PRU_EVTOUT_1, 0, kLine1Handler), 0);
    ASSERT_TRUE(blocked_in_wait(1));
    ASSERT_EQ(prussdrv_exec_program(1, firmware.c_str()), 0);
    EXPECT_TRUE(wait_until([&] { return log_.cleared == 1; }, kPatience));
    EXPECT_EQ(prussdrv_exit(), 0);
    EXPECT_TRUE(log_.returned);
    EXPECT_TRUE(log_.saw_failure);

    run.send_signal(SIGINT);
    ProcessResult result = run.wait();
    EXPECT_EQ(result.exit_status, 0) << result.err;
}

TEST_F(IrqThreadTest, GrantedPriorityIsExactlyTheOneAskedFor)
{
    if (start(PRU_EVTOUT_1, 10, scheduling_handler) != 0) {
        ASSERT_EQ(errno, EPERM);
        GTEST_SKIP() << "this process may not use real-time scheduling";
    }
    ASSERT_TRUE(wait_until([&] { return log_.returned.load(); }, kPatience));
    EXPECT_EQ(log_.policy, SCHED_FIFO);
    EXPECT_EQ(log_.priority, 10);
}

TEST_F(IrqThreadTest, PriorityZeroKeepsTheDefaultScheduling)
{
    ASSERT_EQ(start(PRU_EVTOUT_1, 0, scheduling_handler), 0);
    ASSERT_TRUE(wait_until([&] { return log_.returned.load(); }, kPatience));
    EXPECT_EQ(log_.policy, SCHED_OTHER);
}

}  // namespace
}  // namespace pruss_test
