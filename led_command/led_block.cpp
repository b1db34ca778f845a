// SPDX-License-Identifier: MIT
#include "led_block.h"

#include "decimal_int.h"
#include "pru_access.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// The LED command block: word indices from the base of the shared data RAM.
constexpr unsigned kCommandWord = 1840;
constexpr unsigned kAnimationWord = 1841;
constexpr unsigned kTimeWord = 1842;
constexpr unsigned kColourWord = 1843;
constexpr uint32_t kCommandCode = 4;

constexpr unsigned kLedPru = 1;
constexpr unsigned kControlRegister = 0x00;
constexpr uint32_t kRunState = 1u << 15;
// The firmware looks at the block once a frame (10 ms): five frames is ample for one that is
// alive, and short enough for a user at the command line.
constexpr auto kTakeBound = std::chrono::milliseconds(50);

struct Animation {
    const char* name;
    int32_t code;
};
constexpr Animation kAnimations[] = {
    {"raw", 1}, {"fade", 2}, {"spin", 3}, {"pulse", 4}, {"flash", 5},
};

// Every option has four spellings: -r, r, --red and red.
bool is_form_of(const std::string& argument, const std::string& letter, const std::string& word) {
    return argument == "-" + letter || argument == letter || argument == "--" + word ||
           argument == word;
}

int32_t* numeric_parameter(const std::string& argument, LedParameters& parameters) {
    if (is_form_of(argument, "r", "red")) return &parameters.red;
    if (is_form_of(argument, "g", "green")) return &parameters.green;
    if (is_form_of(argument, "b", "blue")) return &parameters.blue;
    if (is_form_of(argument, "t", "time")) return &parameters.time;
    return nullptr;
}

// An unknown name keeps the current code.
void select_animation(const std::string& name, int32_t& code) {
    for (const Animation& animation : kAnimations) {
        if (name == animation.name) code = animation.code;
    }
}

// Maps the shared data RAM afresh and stores one word of the block; false when the RAM
// cannot be mapped.
bool write_block_word(unsigned index, uint32_t value) {
    volatile uint32_t* shared = pru_access_map(PRUSS0_SHARED_DATARAM);
    if (!shared) return false;
    shared[index] = value;
    return true;
}

bool led_pru_running() {
    unsigned int control = 0;
    return prussdrv_pru_read_reg(kLedPru, kControlRegister, &control) == 0 && (control & kRunState);
}

// A command posted over one the firmware has not taken yet replaces it unseen, so while PRU1
// runs, the previous one gets a few frames to go. False when it is still there after them.
// Without firmware running nothing would take it: no wait.
bool previous_command_gone() {
    if (!led_pru_running()) return true;
    volatile uint32_t* shared = pru_access_map(PRUSS0_SHARED_DATARAM);
    if (!shared) return true;
    const auto deadline = std::chrono::steady_clock::now() + kTakeBound;
    while (shared[kCommandWord] != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
        if (!led_pru_running()) return true;
    }
    return true;
}

}  // namespace

LedParameters read_arguments(int argc, char** argv) {
    LedParameters parameters;
    int i = 1;
    while (i < argc) {
        const std::string argument = argv[i];
        int32_t* number = numeric_parameter(argument, parameters);
        const bool is_animation = is_form_of(argument, "a", "animation");
        if ((number || is_animation) && i + 1 >= argc) {
            std::printf("Missing value for argument: %s\n", argv[i]);
            i += 1;
        } else if (number) {
            scan_decimal_int(argv[i + 1], *number);
            i += 2;
        } else if (is_animation) {
            select_animation(argv[i + 1], parameters.animation);
            i += 2;
        } else {
            std::printf("Unkown argument: %s\n", argv[i]);
            i += 1;
        }
    }
    return parameters;
}

// Components outside 0..255 spill into the neighbouring bytes, as the firmware expects;
// unsigned arithmetic gives the two's-complement bits without shifting a negative value.
uint32_t colour_word(const LedParameters& parameters) {
    return static_cast<uint32_t>(parameters.red) << 24 |
           static_cast<uint32_t>(parameters.green) << 16 |
           static_cast<uint32_t>(parameters.blue) << 8;
}

bool post_led_command(const LedParameters& parameters) {
    if (!previous_command_gone())
        std::fputs("led-command: the previous command was not taken; overwriting it\n", stderr);
    // The firmware acts once it sees the command word, so the word goes in last, after the
    // rest of the block is complete.
    return write_block_word(kAnimationWord, static_cast<uint32_t>(parameters.animation)) &&
           write_block_word(kTimeWord, static_cast<uint32_t>(parameters.time)) &&
           write_block_word(kColourWord, colour_word(parameters)) &&
           write_block_word(kCommandWord, kCommandCode);
}
