// SPDX-License-Identifier: MIT
// pru-debug: halts, steps and inspects one PRU core through the library's control and debug
// registers, running the commands of -e options in order, or those read from standard input.
#include "debugger.h"
#include "ending_signals.h"
#include "line_reader.h"
#include "listing.h"
#include "target.h"

#include <prussdrv.h>
#include <prussdrv_status.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kUsageError = 2;
constexpr int kInterrupted = 130;

const char kUsage[] =
    "usage: pru-debug [-p 0|1] [-l LISTING] [-e COMMAND]...\n"
    "Halts, steps and inspects a PRU core (PRU1 by default) on the board, or on the\n"
    "simulated board with the simulation build of the library.\n"
    "  -p 0|1      the core\n"
    "  -l LISTING  the listing of `pruss-asm --listing`: labels and source lines\n"
    "  -e COMMAND  run COMMAND; the commands of every -e in order, then exit\n"
    "              (without -e the commands come from standard input, one a line)\n"
    "Commands:\n";

struct Options {
    unsigned pru = 1;
    std::string listing;
    std::vector<std::string> commands;
};

volatile sig_atomic_t quit_requested = 0;

extern "C" void note_quit(int signal)
{
    quit_requested = 1;
    pru_debug_note_interrupt(signal);
}

[[noreturn]] void usage_error(const std::string& message)
{
    std::fprintf(stderr, "pru-debug: %s\nTry 'pru-debug --help'.\n", message.c_str());
    std::exit(kUsageError);
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "-p" && arg != "-l" && arg != "-e")
            usage_error("unknown argument '" + shown(arg) + "'");
        if (i + 1 == argc)
            usage_error(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "-p") {
            if (value != "0" && value != "1")
                usage_error("-p takes 0 or 1, not '" + shown(value) + "'");
            options.pru = value == "1" ? 1 : 0;
        } else if (arg == "-l") {
            options.listing = value;
        } else {
            options.commands.push_back(value);
        }
    }
    return options;
}

// No SA_RESTART: the signal must cut a wait for input or for the core short. Ctrl-C ends the
// command under way (continue, watch, step N) and the wait for input; every other signal that
// would end the process ends the run, through the way out that puts the breakpoints' words
// back.
void hook_signals()
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = pru_debug_note_interrupt;
    sigaction(SIGINT, &action, nullptr);
    ending_signals::catch_all(note_quit, {SIGINT, SIGPIPE});
    // A reader that went away: the next write fails and the run ends through the normal path,
    // breakpoints restored.
    signal(SIGPIPE, SIG_IGN);
}

bool output_lost() { return std::fflush(stdout) != 0 || std::ferror(stdout); }

// One command; false when it failed (reported) or the run must end.
bool run_one(Debugger& debugger, const std::string& line, bool& quit)
{
    try {
        quit = !debugger.execute(line);
        return true;
    } catch (const DebugError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "pru-debug: %s\n", error.what());
        return false;
    }
}

// A person at a terminal may expect the firmware to go on once the debugger is gone.
void tell_if_left_halted(const Target& target)
{
    const int saved = errno;  // isatty's ENOTTY must not stand for a write that failed
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    errno = saved;
    if (!terminal || target.running())
        return;
    std::printf("%s stays halted; `pru-debug -p %u -e resume` lets it run on\n", target.name().c_str(),
                target.pru());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(Debugger::help(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const Options options = parse_options(argc, argv);

    std::unique_ptr<Listing> listing;
    if (!options.listing.empty()) {
        try {
            listing = std::make_unique<Listing>(Listing::read(options.listing));
        } catch (const ListingError& error) {
            std::fprintf(stderr, "pru-debug: %s\n", error.what());
            return 1;
        }
    }

    prussdrv_init();
    if (prussdrv_open(PRU_EVTOUT_0) != 0) {
        std::fprintf(stderr, "pru-debug: cannot open the PRU-ICSS: %s (%s)\n",
                     prussdrv_strfailure(prussdrv_open_failure()), std::strerror(prussdrv_open_errno()));
        return 1;
    }
    hook_signals();
    Target target(options.pru);
    Debugger debugger(target, listing.get());

    bool failed = false;
    bool quit = false;
    if (!options.commands.empty()) {
        for (const std::string& command : options.commands) {
            if (!run_one(debugger, command, quit))
                failed = true;
            if (failed || quit || quit_requested || interrupt_requested() || output_lost())
                break;
        }
    } else {
        LineReader reader;
        while (!quit && !quit_requested) {
            const std::optional<std::string> line = reader.next();
            if (!line) {
                if (reader.failed())
                    std::fprintf(stderr, "pru-debug: standard input: %s\n", reader.reason().c_str());
                failed |= reader.failed();
                break;
            }
            failed |= !run_one(debugger, *line, quit);
            if (output_lost())
                break;
            clear_interrupt();  // Ctrl-C ended that command, not the session
        }
    }

    const bool interrupted = interrupt_requested() || quit_requested;
    try {
        target.leave();
        tell_if_left_halted(target);
    } catch (const DebugError& error) {
        std::fprintf(stderr, "pru-debug: %s\n", error.what());
        failed = true;
    }
    prussdrv_exit();
    if (output_lost()) {
        std::fprintf(stderr, "pru-debug: standard output: %s\n", std::strerror(errno ? errno : EIO));
        return 1;
    }
    if (failed)
        return 1;
    return interrupted ? kInterrupted : 0;
}
