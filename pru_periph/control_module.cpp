// SPDX-License-Identifier: MIT
#include "control_module.h"

#include "word_slice.h"

namespace pru_periph {

// Cuts each access to a WordSlice, wraps its word offset at kSize so that the index stays inside
// words_, and on a write merges the value into the word already there.
AccessResult ControlModule::read(uint32_t offset, unsigned width, uint32_t& value, const AccessContext&)
{
    const WordSlice slice(offset, width);
    value = slice.take(words_[(slice.word % kSize) / 4]);
    return {load_cycles(), {}};
}

AccessResult ControlModule::write(uint32_t offset, unsigned width, uint32_t value, const AccessContext&)
{
    const WordSlice slice(offset, width);
    uint32_t& word = words_[(slice.word % kSize) / 4];
    word = slice.merge(word, value);
    return {1, {}};
}

}  // namespace pru_periph
