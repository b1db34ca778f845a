// SPDX-License-Identifier: MIT
// The library's image loaders on files of any content and size (the first input byte picks the
// loader, the PRU and the variant; the rest is the file). A load succeeds exactly when the image
// fits the memory, and then changes only that memory and the PRU's CONTROL register.
#include "fuzz_support.h"
#include "prussdrv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Checks the two load calls against a model of the board's memory. Each input becomes image.bin in
// the chosen board's directory, the window is read before and after the load, and the result is
// compared with a prediction built from the layout table. The boards are made once and keep their
// memory from input to input, so the prediction starts from the current contents, not from zeros.
struct Layout {
    const char* name;
    pruss_sim::Variant variant;
    uint32_t dataram[2];
    uint32_t iram[2];
    uint32_t iram_size;
    uint32_t control[2];
};

// Offsets are in bytes from the start of the window and are divided by 4 to index the word
// buffers. The order must match the roots in board_root(), as one index selects from both.
const Layout kLayouts[] = {
    {"am33xx", pruss_sim::Variant::am33xx, {0x0, 0x2000}, {0x34000, 0x38000}, 0x2000, {0x22000, 0x24000}},
    {"am18xx", pruss_sim::Variant::am18xx, {0x0, 0x2000}, {0x8000, 0xC000}, 0x1000, {0x7000, 0x7800}},
};
constexpr uint32_t kDataRamSize = 0x2000;
constexpr size_t kWindowWords = 0x80000 / 4;

const std::string& board_root(size_t layout)
{
    static const std::string roots[] = {
        pruss_fuzz::make_board(kLayouts[0].name, {kLayouts[0].variant}).dir(),
        pruss_fuzz::make_board(kLayouts[1].name, {kLayouts[1].variant}).dir(),
    };
    return roots[layout];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Bit 0 picks program or data, bit 1 the PRU, bit 2 the layout: 5 loads a program into PRU0 on
    // the am18xx board.
    const bool text = data[0] & 1;
    const unsigned pru = (data[0] >> 1) & 1;
    const size_t layout_index = (data[0] >> 2) & 1;
    const Layout& layout = kLayouts[layout_index];
    const std::string image(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string& root = board_root(layout_index);
    const std::string memory = root + "/pruss.mem";
    const std::string path = root + "/image.bin";
    pruss_fuzz::write_file(path, image);
    static std::vector<uint32_t> before(kWindowWords), after(kWindowWords), expected(kWindowWords);
    pruss_fuzz::read_file_words(memory, 0, before);

    setenv("PRUSS_SIM_ROOT", root.c_str(), 1);
    prussdrv_init();
    if (prussdrv_open(1) != 0)
        pruss_fuzz::finding("the board cannot be opened");
    const int result = text ? prussdrv_exec_program(static_cast<int>(pru), path.c_str())
                            : prussdrv_load_datafile(static_cast<int>(pru), path.c_str());
    prussdrv_exit();

    const uint32_t capacity = text ? layout.iram_size : kDataRamSize;
    // An empty image must be refused. Six bytes fit as data but not as a program, which needs
    // whole words; a 4100-byte program fits am33xx but exceeds the 4096 bytes of am18xx.
    const bool fits = !image.empty() && image.size() <= capacity && (!text || image.size() % 4 == 0);
    // Read after the exit, while the first copy predates the open, so changes made by those calls
    // are compared too.
    pruss_fuzz::read_file_words(memory, 0, after);
    if (result != (fits ? 0 : -1))
        pruss_fuzz::finding(fits ? "an image that fits was refused" : "an image that does not fit was loaded");
    if (!fits) {
        if (after != before)
            pruss_fuzz::finding("a refused load changed the board");
        return 0;
    }

    expected = before;
    const uint32_t base = (text ? layout.iram[pru] : layout.dataram[pru]) / 4;
    // Rounds up to whole words: a 6-byte image covers two, and the unused two bytes of the second
    // are expected to be zero, not their former contents.
    for (size_t word = 0; word < (image.size() + 3) / 4; ++word) {
        uint32_t value = 0;
        std::memcpy(&value, image.data() + 4 * word, std::min<size_t>(4, image.size() - 4 * word));
        expected[base + word] = value;
    }
    expected[layout.control[pru] / 4] = text ? 0x2 : 0x1;  // started at 0, or halted
    if (after != expected)
        pruss_fuzz::finding("the load wrote something other than the image");
    return 0;
}
