/* SPDX-License-Identifier: MIT */
// A simulated board per test, selected for this process through PRUSS_SIM_ROOT, with
// the access trace switched on. Each test runs in its own process (gtest_discover_tests),
// so setting the environment here cannot leak into another test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pruss_intc_mapping.h"
#include "prussdrv.h"
#include "sim_board.h"

namespace pruss_test {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { use_board(BoardOptions{}); }
    void TearDown() override
    {
        prussdrv_exit();
        unsetenv("PRUSS_SIM_ROOT");
        unsetenv("PRUSS_SIM_TRACE");
    }

    // Replaces the board (and resets the library) for tests that need another kind.
    void use_board(const BoardOptions& options)
    {
        prussdrv_exit();
        board_ = std::make_unique<SimBoard>(options);
        setenv("PRUSS_SIM_ROOT", board_->root().c_str(), 1);
        setenv("PRUSS_SIM_TRACE", board_->trace_path().c_str(), 1);
        prussdrv_init();
    }

    SimBoard& board() { return *board_; }

    // Trace lines of the accesses made by the first call traced as `call`.
    std::vector<std::string> accesses_of(const std::string& call) const
    {
        std::vector<std::string> lines = board_->trace();
        std::vector<std::string> accesses;
        bool inside = false;
        for (const std::string& line : lines) {
            bool is_access = line.rfind("R ", 0) == 0 || line.rfind("W ", 0) == 0;
            if (inside && !is_access)
                break;
            if (inside)
                accesses.push_back(line);
            if (line == call)
                inside = true;
        }
        return accesses;
    }

    // Number of writes in the trace: "no hardware touched" means none after setup.
    size_t write_count() const
    {
        size_t writes = 0;
        for (const std::string& line : board_->trace())
            writes += line.rfind("W ", 0) == 0;
        return writes;
    }

    std::unique_ptr<SimBoard> board_;
};

// The library opened on event-out line 1, with the standard interrupt set-up when asked.
class OpenLibraryTest : public LibraryTest {
protected:
    explicit OpenLibraryTest(bool standard_intc = false) : standard_intc_(standard_intc) {}
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(prussdrv_open(PRU_EVTOUT_1), 0);
        if (standard_intc_) {
            tpruss_intc_initdata standard = PRUSS_INTC_INITDATA;
            ASSERT_EQ(prussdrv_pruintc_init(&standard), 0);
        }
    }

private:
    bool standard_intc_;
};

namespace {
// Test tables are arrays of structs with a `name`; ctest lists the case by that name.
template <typename Case, typename = decltype(std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}
}  // namespace

}  // namespace pruss_test
