/* SPDX-License-Identifier: MIT */
// What the firmware tests of the devices share: PRU0 of the in-memory board loaded with our
// assembly, run to its HALT, with the cycles at which chosen instructions started.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assembler.h"
#include "peripherals.h"
#include "testing/memory_board.h"

namespace pru_periph::testing {

class FirmwareTest : public ::testing::Test {
protected:
    static constexpr unsigned kPru0 = 0;

    void load(const std::string& source)
    {
        const pruss_asm::Assembly assembly = pruss_asm::assemble(source);
        for (const pruss_asm::Diagnostic& error : assembly.errors)
            ADD_FAILURE() << "line " << error.line << ": " << error.reason;
        ASSERT_TRUE(assembly.ok());
        board_.load_text(kPru0, assembly.text);
        if (assembly.has_data)
            board_.load_data(kPru0, assembly.data);
    }
    // Cycles at which the core started the instruction `line` assembles to.
    void watch_instruction(const std::string& line)
    {
        const pruss_asm::Assembly one = pruss_asm::assemble(line);
        ASSERT_TRUE(one.ok() && one.text.size() == 1) << line;
        const uint32_t word = one.text[0];
        board_.core(kPru0).set_trace_observer([this, word](const pru_core::TraceRecord& record) {
            if (record.word == word)
                watched_.push_back(record.cycle);
            last_cycle_ = record.cycle;
        });
    }
    void run(uint64_t max_cycles = 400000)
    {
        board_.start(kPru0);
        ASSERT_TRUE(board_.run_until_stopped(kPru0, max_cycles)) << "the firmware did not halt";
        const auto& error = board_.core(kPru0).error();
        ASSERT_FALSE(error) << error->message();
    }
    uint32_t data_word(unsigned index) const { return board_.read_word(pru_core::kDataRam[kPru0] + 4 * index); }

    pru_core::testing::MemoryBoard board_;
    std::vector<uint64_t> watched_;
    uint64_t last_cycle_ = 0;
};

}  // namespace pru_periph::testing
