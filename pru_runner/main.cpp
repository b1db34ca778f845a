// SPDX-License-Identifier: MIT
// pru-runner: loads ./data.bin and ./text.bin into PRU1, starts it, dumps the PRU data memory,
// then reports the trace marker in the PRU shared data RAM once a second until SIGINT.
#include "firmware_image.h"
#include "window.h"

#include <live_run.h>
#include <pru_access.h>
#include <prussdrv_status.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: pru-runner\n"
    "In a directory holding the PRU1 firmware pair data.bin and text.bin: loads them into PRU1,\n"
    "starts it at address 0, prints the PRU data memory, then once a second every word of the\n"
    "shared RAM window holding the trace marker 0xbebebebe, until Ctrl-C halts PRU1.\n"
    "Other arguments are ignored. See man pru-runner.\n";

bool asks_for_help(int argc, char** argv) {
    return argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

constexpr int kPru1 = 1;
constexpr char kDataImage[] = "./data.bin";
constexpr char kTextImage[] = "./text.bin";

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

void hook_stop_signals() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART and no SA_RESETHAND: SIGINT must cut the 1 s wait short, and a second
    // SIGINT during the stop must only set the flag again.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    // Ctrl-C on `pru-runner | tee log` kills tee too; the next write must fail rather than
    // kill the runner before it halts PRU1.
    signal(SIGPIPE, SIG_IGN);
}

// A memory the library cannot map, such as the shared RAM off AM33XX: say so and close.
bool report_unmapped(volatile uint32_t* base, const char* message) {
    if (base) return false;
    std::puts(message);
    pru_access_close();
    return true;
}

// On a simulated board the firmware runs only while `pruss-sim run` executes the board; without
// it the markers never come. Said once, on standard error: standard output stays as documented.
void warn_once_if_not_executed(bool& warned) {
    const char* root = prussdrv_root();
    if (warned || !root || !*root || pruss_sim_live_run(root) != 0) return;
    unsigned int control = 0;
    if (prussdrv_pru_read_reg(kPru1, 0, &control) != 0 || !(control & 0x2)) return;  // ENABLE
    warned = true;
    std::fprintf(stderr,
                 "pru-runner: PRU1 is enabled but not executed: nothing runs the simulated board %s; "
                 "start `pruss-sim run %s`\n",
                 root, root);
}

}  // namespace

int main(int argc, char** argv) {
    if (asks_for_help(argc, argv))
        return std::fputs(kUsage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : -1;
    if (!pru_access_open(PRU_EVTOUT_1, "pru-runner")) return -1;

    volatile uint32_t* shared = pru_access_map(PRUSS0_SHARED_DATARAM);
    if (report_unmapped(shared, "PRU shared data RAM is not available on this processor (AM33XX only)"))
        return -1;
    clear_window(shared);

    if (image_fits_pru1(kDataImage)) prussdrv_load_datafile(kPru1, kDataImage);
    if (image_fits_pru1(kTextImage)) prussdrv_exec_program_at(kPru1, kTextImage, 0);
    usleep(1500000);
    bool warned = false;
    warn_once_if_not_executed(warned);

    volatile uint32_t* pru_memory = pru_access_map(PRUSS0_PRU0_DATARAM);
    if (report_unmapped(pru_memory, "PRU0 data RAM could not be mapped")) return -1;
    std::vector<uint32_t> words(kWindowWords);
    copy_window(pru_memory, words);
    print_dump(stdout, words);

    hook_stop_signals();
    // With its output gone the monitor has no purpose: stop as after SIGINT.
    while (!stop_requested && !std::ferror(stdout)) {
        usleep(1000000);
        // Same base while access stays open; keep the one we have if the library says otherwise.
        if (volatile uint32_t* again = pru_access_map(PRUSS0_SHARED_DATARAM)) shared = again;
        copy_window(shared, words);
        print_markers(stdout, words);
        warn_once_if_not_executed(warned);
    }

    std::printf("Stopping the PRU...\n ");
    std::fflush(stdout);
    pru_access_halt(kPru1);
    pru_access_close();
    std::puts("...done");
    // PRU1 is halted either way, but lost output is not a success.
    return pru_access_output_written("pru-runner", "PRU1 is halted") ? 0 : -1;
}
