// SPDX-License-Identifier: MIT
// The board state a run saves for the next (DIR/board.state, the part after its header): the
// cores, the devices and the pins of a board restored from it, as `pruss-sim run` continues.
// The input patches the state a fresh board saves (so that most inputs are states nearly
// whole): 4 bytes of offset, a byte whose bit 0 cuts the state after the patch, then the patch.
// Only StateError escapes a refused state; a state taken is saved again and taken again to the
// same bytes, and the board then runs its cycle budget without a fault.
#include "fuzz_support.h"
#include "memory_board.h"

#include "board_pins.h"
#include "peripherals.h"
#include "saved_state.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kBudget = 2000;

struct Continued {
    pru_core::testing::MemoryBoard memory;
    pru_periph::Peripherals peripherals{memory.view().word(pru_core::kIntc)};
    pruss_sim::BoardPins pins{memory.pruss(), pruss_fuzz::scratch_dir()};

    Continued()
    {
        peripherals.map(memory.pruss());
        pins.attach(peripherals);
    }
    // False when the state is refused.
    bool restore(const uint8_t* data, size_t size)
    {
        try {
            pru_core::StateReader in(data, size);
            memory.pruss().restore(in);
            peripherals.restore(in);
            pins.restore(in);
            return in.at_end();
        } catch (const pru_core::StateError&) {
            return false;
        }
    }
    std::vector<uint8_t> save()
    {
        pru_core::StateWriter out;
        memory.pruss().save(out);
        peripherals.save(out);
        pins.save(out);
        return out.data();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> fresh = Continued().save();
    if (size < 5)
        return 0;
    uint32_t offset = 0;
    std::memcpy(&offset, data, 4);
    offset %= static_cast<uint32_t>(fresh.size() + 1);
    const bool cut = data[4] & 1;
    const uint8_t* patch = data + 5;
    const size_t length = size - 5;
    std::vector<uint8_t> state = fresh;
    if (offset + length > state.size())
        state.resize(offset + length);
    std::memcpy(state.data() + offset, patch, length);
    if (cut)
        state.resize(offset + length);

    Continued first;
    if (!first.restore(state.data(), state.size()))
        return 0;
    const std::vector<uint8_t> saved = first.save();
    Continued second;
    if (!second.restore(saved.data(), saved.size()) || second.save() != saved)
        pruss_fuzz::finding("a state taken does not save and take again the same");
    first.pins.start();
    first.pins.run(kBudget);
    return 0;
}
