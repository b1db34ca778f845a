/* SPDX-License-Identifier: MIT */
// The input of the pru_core targets: an options byte (bit 0: PRU1 runs the same image too;
// bit 1: the host library's interrupt set-up), the start address (2 bytes, in words), the
// instruction count N (2 bytes), N instruction words, then the data RAM image; all
// little-endian, each part cut to what the input holds and the memory takes.
#pragma once

#include "memory_board.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace pruss_fuzz {

struct CoreImage {
    bool both_cores = false;
    bool standard_intc = false;
    uint32_t start = 0;
    std::vector<uint32_t> text;
    std::vector<uint8_t> ram;
};

// Nothing for an input too short to hold the header.
inline std::optional<CoreImage> parse_core_image(const uint8_t* data, size_t size)
{
    if (size < 5)
        return std::nullopt;
    CoreImage parsed;
    parsed.both_cores = data[0] & 1;
    parsed.standard_intc = data[0] & 2;
    parsed.start = (data[1] | uint32_t{data[2]} << 8) % pru_core::kIramWords;
    const size_t words = (data[3] | size_t{data[4]} << 8) % (pru_core::kIramWords + 1);
    const uint8_t* image = data + 5;
    const size_t image_size = size - 5;

    parsed.text.resize(std::min(words, image_size / 4));
    if (!parsed.text.empty())
        std::memcpy(parsed.text.data(), image, parsed.text.size() * 4);
    const size_t data_offset = parsed.text.size() * 4;
    const size_t data_bytes = std::min(image_size - data_offset, size_t{pru_core::kDataRamSize});
    parsed.ram.assign(image + data_offset, image + data_offset + data_bytes);
    return parsed;
}

// Sets up the interrupt controller as asked, loads the image and starts the core(s) on it.
inline void load_core_image(pru_core::testing::MemoryBoard& board, const CoreImage& image)
{
    if (image.standard_intc)
        board.standard_intc();
    for (unsigned n = 0; n < (image.both_cores ? 2u : 1u); ++n) {
        board.load_text(n, image.text);
        if (!image.ram.empty())  // the board's helper hands an empty image's null data to memcpy
            board.load_data(n, image.ram);
        board.start(n, image.start);
    }
}

}  // namespace pruss_fuzz
