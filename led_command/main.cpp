// SPDX-License-Identifier: MIT
// led-command: posts one colour, time and animation to the LED firmware running on PRU1,
// through the LED command block in the PRU shared data RAM.
#include "led_block.h"
#include "pru_access.h"

#include <signal.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] =
    "usage: led-command [OPTION VALUE]...\n"
    "Posts a colour, a time and an animation to the LED firmware running on PRU1, in the LED\n"
    "command block of the PRU shared data RAM (words 1840 to 1843, the command word 4 last).\n"
    "  -r, r, --red, red N          red component (default 33)\n"
    "  -g, g, --green, green N      green component (default 33)\n"
    "  -b, b, --blue, blue N        blue component (default 33)\n"
    "  -t, t, --time, time N        time value for the firmware (default 10000)\n"
    "  -a, a, --animation, animation raw|fade|spin|pulse|flash (default spin)\n"
    "Numbers are read like %d (12abc is 12). See man led-command.\n";

// Only as the first argument: anywhere else -h stays an unknown argument, as before.
bool asks_for_help(int argc, char** argv) {
    return argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that went away must not kill the command half-way through its arguments, before
    // it has posted anything: the write fails instead, and the status says so.
    signal(SIGPIPE, SIG_IGN);
    if (asks_for_help(argc, argv))
        return std::fputs(kUsage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : -1;
    if (!pru_access_open(PRU_EVTOUT_2, "led-command")) return -1;

    const LedParameters parameters = read_arguments(argc, argv);

    if (!post_led_command(parameters)) {
        std::puts("PRU shared data RAM is not available on this processor (AM33XX only)");
        pru_access_close();
        return -1;
    }

    pru_access_close();
    // The command is posted either way, but messages the user never saw are not a success.
    return pru_access_output_written("led-command", "the command was posted") ? 0 : -1;
}
