// SPDX-License-Identifier: MIT
// led-command: posts one colour, time and animation to the LED firmware running on PRU1,
// through the LED command block in the PRU shared data RAM.
#include "led_block.h"
#include "pru_access.h"

#include <signal.h>

#include <cstdio>

int main(int argc, char** argv) {
    // A reader that went away must not kill the command half-way through its arguments, before
    // it has posted anything: the write fails instead, and the status says so.
    signal(SIGPIPE, SIG_IGN);
    if (!pru_access_open(PRU_EVTOUT_2)) return -1;

    const LedParameters parameters = read_arguments(argc, argv);

    if (!post_led_command(parameters)) {
        std::puts("PRU shared data RAM is not available on this processor (AM33XX only)");
        pru_access_close();
        return -1;
    }

    pru_access_close();
    // The command is posted either way, but messages the user never saw are not a success.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : -1;
}
