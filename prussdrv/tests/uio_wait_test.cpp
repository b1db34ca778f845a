// SPDX-License-Identifier: MIT
// The production build's wait on a UIO device, against a pipe standing in for it: the
// interrupt count, the timeout, and the wake fd with which prussdrv_exit ends a wait.
#include <errno.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "process.h"

extern "C" {
#include "prussdrv_internal.h"
}

namespace pruss_test {
namespace {

// Tests platform_wait_event with a pipe in place of the device and an eventfd as the wake signal.
// Writing four bytes to the pipe acts as an interrupt count, and writing to the eventfd asks the
// wait to stop. The tests cover a delivered count, a timeout, a wake before and during a wait, and
// a read that is too short.
class UioWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(device_), 0);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(wake_, 0);
    }
    void TearDown() override
    {
        close(device_[0]);
        close(device_[1]);
        close(wake_);
    }

    void interrupt(uint32_t count) { ASSERT_EQ(write(device_[1], &count, sizeof count), 4); }
    void wake()
    {
        const uint64_t one = 1;
        ASSERT_EQ(write(wake_, &one, sizeof one), 8);
    }
    unsigned int wait(const timespec* timeout) { return platform_wait_event(0, device_[0], wake_, timeout); }

    int device_[2] = {-1, -1};
    int wake_ = -1;
};

TEST_F(UioWait, ReturnsTheCountTheDeviceReports)
{
    interrupt(41);
    EXPECT_EQ(wait(nullptr), 41u);
    interrupt(42);
    const timespec second = {1, 0};
    EXPECT_EQ(wait(&second), 42u);
}

TEST_F(UioWait, TimesOutWithZero)
{
    const timespec short_time = {0, 1000000};
    // One million nanoseconds, or 1 ms.
    EXPECT_EQ(wait(&short_time), 0u);
}

TEST_F(UioWait, WakeEndsTheWaitEvenWithAnInterruptPending)
{
    interrupt(7);
    wake();
    errno = 0;
    // The wake outranks the count 7 already in the pipe.
    EXPECT_EQ(wait(nullptr), PRUSS_WAIT_ERROR);
    EXPECT_EQ(errno, ECANCELED);
    const timespec second = {1, 0};
    EXPECT_EQ(wait(&second), PRUSS_WAIT_ERROR);  // stays woken
}

bool sleeps_in_kernel(int tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // A thread's name may itself contain spaces or brackets, so the last bracket is the one that
    // ends it; the state letter follows after one space.
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

TEST_F(UioWait, WakeEndsABlockedWait)
{
    std::atomic<int> tid{0};
    std::atomic<bool> done{false};
    unsigned int result = 0;
    std::thread waiter([&] {
        tid = static_cast<int>(syscall(SYS_gettid));
        result = wait(nullptr);
        done = true;
    });
    // tid stays 0 until the thread has stored its own, so it is tested before the lookup.
    const bool blocked = wait_until([&] { return tid && sleeps_in_kernel(tid); }, std::chrono::seconds(20));
    EXPECT_TRUE(blocked);
    EXPECT_FALSE(done);
    wake();
    waiter.join();
    EXPECT_EQ(result, PRUSS_WAIT_ERROR);
}

TEST_F(UioWait, ShortReadIsAnError)
{
    const uint16_t half = 1;
    ASSERT_EQ(write(device_[1], &half, sizeof half), 2);
    close(device_[1]);
    // Keeps TearDown from closing a number that may have been reused.
    device_[1] = -1;
    EXPECT_EQ(wait(nullptr), PRUSS_WAIT_ERROR);
}

}  // namespace
}  // namespace pruss_test
