// SPDX-License-Identifier: MIT
// led-command in-process: the input, cut at NULs, is the argument list; the program's steps run
// against a simulated board. Whatever the arguments, the open succeeds, the block is posted with
// the command word last, and nothing outside the block changes.
#include "fuzz_support.h"
#include "led_block.h"
#include "pru_access.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSharedRam = 0x10000;
constexpr uint32_t kBlockWord = 1840;
constexpr size_t kSharedWords = 3072;
constexpr size_t kMaxArguments = 64;

const pruss_sim::Board& board()
{
    static const pruss_sim::Board made = pruss_fuzz::make_board("led");
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("PRUSS_SIM_ROOT", board().dir().c_str(), 1);
    unsetenv("PRUSS_SIM_TRACE");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> fields = pruss_fuzz::split_fields(data, size, kMaxArguments);
    std::vector<char*> argv{const_cast<char*>("led-command")};
    for (std::string& field : fields)
        argv.push_back(field.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size() - 1);

    const std::string memory = board().memory_path();
    static std::vector<uint32_t> before(kSharedWords), after(kSharedWords), expected(kSharedWords);
    pruss_fuzz::read_file_words(memory, kSharedRam, before);

    if (!pru_access_open(PRU_EVTOUT_2, "led-command"))
        pruss_fuzz::finding("the board cannot be opened");
    const LedParameters parameters = read_arguments(argc, argv.data());
    if (!post_led_command(parameters))
        pruss_fuzz::finding("the block was not posted");
    pru_access_close();

    expected = before;
    expected[kBlockWord] = 4;
    expected[kBlockWord + 1] = static_cast<uint32_t>(parameters.animation);
    expected[kBlockWord + 2] = static_cast<uint32_t>(parameters.time);
    expected[kBlockWord + 3] = colour_word(parameters);
    pruss_fuzz::read_file_words(memory, kSharedRam, after);
    if (after != expected)
        pruss_fuzz::finding("shared RAM differs from the posted block");
    if (parameters.animation < 1 || parameters.animation > 5)
        pruss_fuzz::finding("animation code outside 1..5");
    return 0;
}
