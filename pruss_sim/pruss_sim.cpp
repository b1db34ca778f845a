// SPDX-License-Identifier: MIT
// The subcommands of pruss-sim but those of run.cpp, and the dispatch to them.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "board.h"
#include "commands.h"

namespace pruss_sim {

// One entry per subcommand.
static const Command kCommands[] = {
    {"create", "DIR [--variant am33xx|am18xx|unknown] [--no-devices] [--no-maps] [--no-map1] "
               "[--window-size BYTES] [--adc-reset] [--ocp-open]",
     "make a board in DIR (AM33XX, 0x80000-byte window unless told otherwise); --adc-reset gives "
     "the ADC its reset values, module clock off, not the state the kernel driver leaves; "
     "--ocp-open leaves the OCP master port open (SYSCFG.STANDBY_INIT 0), as an earlier program would",
     run_create},
    {"read", "DIR MEMORY WORD [COUNT]", "print COUNT words (default 1) from word WORD of MEMORY",
     run_read},
    {"write", "DIR MEMORY WORD VALUE...", "store the VALUEs from word WORD of MEMORY on", run_write},
    {"show", "DIR",
     "describe each PRU's CONTROL register (and, under run, its PC, state and program error) "
     "and the interrupt controller set-up",
     run_show},
    {"run", "DIR [--seconds N] [--cycles N] [--speed real|max] [--exact] [--engine jit|interp] [--trace FILE] "
            "[--vcd FILE] [--vcd-pins PIN,...] [--stimulus FILE] [--adc-noise LSB] [--adc-seed N]",
     "execute both PRU cores of an AM33XX board until SIGINT, SIGTERM or N seconds; "
     "program errors halt the core, are reported on standard error and make the exit status 3; "
     "--vcd records every pin change, "
     "--stimulus applies input levels at given cycles, "
     "--adc-noise adds gaussian noise of LSB codes to each ADC conversion (seeded by --adc-seed, 1)",
     run_run},
    {"disasm", "FILE [--origin WORD]",
     "list a text image as assembler input: labels for targets, .word for non-instructions", run_disasm},
    {"leds", "DIR [--pin N] [--watch] [--png FILE]",
     "the colours of the WS2812 LEDs on PRU1's R30 bit N (5) in the last complete frame; "
     "--watch follows them until Ctrl-C, --png draws the ring",
     run_leds},
    {"pins", "DIR [PIN...] [--set PIN=0|1|VOLTS]...",
     "print each PIN's level (all pins' words without PINs; analog levels with their codes); --set applies "
     "an input level, taken at once by a running board. PIN: pru0|pru1.r30|r31.N, gpio0..3.N, ecap0.apwm, "
     "adc.ain0..7 (VOLTS: 0 to 1.8 V, as 1.2V or 900mV)",
     run_pins},
    {"load", "DIR pru0|pru1 TEXT [DATA]",
     "halt the core, then put the TEXT image in its instruction RAM and DATA in its data RAM", run_load},
    {"start", "DIR pru0|pru1 [--at WORD]", "reset the core and run it from instruction word WORD (0)", run_start},
    {"halt", "DIR pru0|pru1", "stop the core (waits until a running board has stopped it)", run_halt},
    {"devmem", "DIR ADDRESS [VALUE] [--width 8|16|32]",
     "read (or write VALUE to) a SoC register as the host CPU does through /dev/mem: GPIO0..3, CM_PER, "
     "CM_WKUP, the ADC, the control module, the PRU-ICSS, the DDR pool; taken at once by a running board, kept for the "
     "next run of a stopped one",
     run_devmem},
    {"uart", "DIR [--watch | --send TEXT]",
     "print what firmware transmitted on UART0 during the last run; --watch follows it until Ctrl-C; "
     "--send puts TEXT (escapes \\n \\r \\t \\\\ \\\" \\xHH) on UART0's RX pin of the running board, "
     "which takes it at once",
     run_uart},
};

// Reads a whole argument as one 32-bit number, for offsets, counts, word indexes and values alike;
// `what` names it in the message. It throws UsageError and never returns a clipped value:
// 0x100000000 is refused, not cut to 0.
uint32_t parse_u32(const std::string& text, const std::string& what)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoull sets errno only on failure, so a value left by an earlier call would make a good
    // number look bad.
    errno = 0;
    // Base 0 takes the base from the prefix: 0x10 is 16 and 010 is 8.
    unsigned long long value = std::strtoull(start, &end, 0);
    // Each test catches what the others let through. Empty text parses as 0 with nothing left
    // over. A minus sign is accepted by strtoull and wraps, so -18446744073709551615 would come
    // out as 1. A character left at `end` means trailing text, as in 12k.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > UINT32_MAX)
        throw UsageError(what + " '" + text + "' is not a number from 0 to 0xffffffff");
    return static_cast<uint32_t>(value);
}

// Steps the caller's `i` on to the value, so that the caller's own ++i then goes to the next
// option. The reference returned points into `args` and lasts as long as that does.
const std::string& option_value(const Args& args, size_t& i)
{
    if (i + 1 >= args.size())
        throw UsageError(args[i] + " needs a value");
    return args[++i];
}

// Set from a signal handler and polled by the loops that must end in order, hence the one type a
// handler may portably write; volatile makes each look a real read.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    // Storing the flag is all that happens here, since little else is allowed in a handler. The
    // loop that polls it does the ending, at its next look.
    stop_requested = 1;
}

void stop_on_interrupt()
{
    // Zeroed, so sa_flags lacks SA_RESTART: a blocking call that the signal interrupts can return
    // with EINTR, and its loop gets to see the flag.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Both bounds are inclusive, and `args` no longer holds the command's name. Commands call it
// before they index `args`.
static void expect_count(const Args& args, size_t min, size_t max, const char* command)
{
    if (args.size() < min || args.size() > max)
        throw UsageError(std::string("wrong number of arguments for ") + command);
}

int run_create(const Args& args)
{
    if (args.empty())
        throw UsageError("create needs a directory");
    // The options only fill in `shape`; the board is made after the last of them has passed, so a
    // mistyped option leaves no directory behind.
    BoardShape shape;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        auto value = [&]() -> const std::string& { return option_value(args, i); };
        if (option == "--variant") {
            // value() has moved `i` on, so args[i] in the message below is the variant given,
            // while `option` still refers to --variant.
            std::optional<Variant> variant = parse_variant(value());
            if (!variant)
                throw UsageError("unknown variant '" + args[i] + "' (am33xx, am18xx or unknown)");
            shape.variant = *variant;
        } else if (option == "--no-devices") {
            shape.with_devices = false;
        } else if (option == "--no-maps") {
            shape.with_maps = false;
        } else if (option == "--no-map1") {
            shape.with_map1 = false;
        } else if (option == "--window-size") {
            shape.window_size = parse_u32(value(), "window size");
        } else if (option == "--adc-reset") {
            shape.adc_reset = true;
        } else if (option == "--ocp-open") {
            shape.ocp_open = true;
        } else {
            throw UsageError("unknown option '" + option + "' for create");
        }
    }
    // The memory is read and written as 4-byte words, so a window such as 0x80002 bytes would end
    // in half a word.
    if (shape.window_size == 0 || shape.window_size % 4 != 0)
        throw UsageError("window size must be a non-zero multiple of 4");
    Board::create(args[0], shape);
    return 0;
}

// MEMORY is a name or a byte offset into the memory file; returns the offset of word WORD.
static uint32_t word_offset(const Board& board, const std::string& memory, uint32_t word,
                            size_t count)
{
    // A wrong memory name or range is a mistake in the command line, so BoardError becomes
    // UsageError here: dispatch() then adds the synopsis and returns 2, not 1.
    try {
        // The first character decides: 0x2000 is taken as an offset, shared as a name. The cast is
        // needed because isdigit is undefined for a negative char.
        if (!memory.empty() && std::isdigit(static_cast<unsigned char>(memory[0])))
            return memory_word_offset(board.window_size(), parse_u32(memory, "memory offset"), memory, word, count);
        return memory_word_offset(board.variant(), board.window_size(), memory, word, count);
    } catch (const BoardError& error) {
        throw UsageError(error.what());
    }
}

// `read shared DIR ...` for `read DIR shared ...`: a memory named where the board goes, and a
// board where the memory goes, is the order mixed up rather than a board to create.
static Board board_before_memory(const Args& args, const char* command)
{
    // Callers check the argument count first, as args[1] is read below.
    try {
        return Board(args[0]);
    } catch (const BoardError&) {
        // Kept because the inner handler has to report this first error; a plain throw there would
        // pass on the one about args[1].
        const std::exception_ptr not_a_board = std::current_exception();
        const auto& names = memory_names();
        // Only a memory's name in the board's place suggests a swap. Anything else gets the
        // original error, such as a mistyped directory.
        if (args[0] != "ddr" && std::find(names.begin(), names.end(), args[0]) == names.end())
            throw;
        // Opened just to learn whether args[1] is a board, then dropped.
        try {
            Board{args[1]};
        } catch (const BoardError&) {
            std::rethrow_exception(not_a_board);
        }
        // Builds the line to type instead: `read shared DIR 0 4` gives `pruss-sim read DIR shared
        // 0 4`.
        std::string swapped = std::string("pruss-sim ") + command + " " + args[1] + " " + args[0];
        for (size_t i = 2; i < args.size(); ++i)
            swapped += " " + args[i];
        throw UsageError("the board comes before the memory: " + swapped);
    }
}

int run_read(const Args& args)
{
    expect_count(args, 3, 4, "read");
    Board board = board_before_memory(args, "read");
    uint32_t word = parse_u32(args[2], "word index");
    uint32_t count = args.size() > 3 ? parse_u32(args[3], "count") : 1;
    if (count == 0)
        throw UsageError("count must be at least 1");
    // word_offset() is given the count as well as the first word, so it has the whole span to
    // judge before anything is read.
    for (uint32_t value : board.read_words(word_offset(board, args[1], word, count), count))
        std::printf("0x%08" PRIx32 "\n", value);
    return 0;
}

int run_write(const Args& args)
{
    if (args.size() < 4)
        throw UsageError("write needs DIR MEMORY WORD and at least one VALUE");
    Board board = board_before_memory(args, "write");
    uint32_t word = parse_u32(args[2], "word index");
    // All values are parsed before the one write, so a bad third value does not leave the first
    // two stored.
    std::vector<uint32_t> values;
    for (size_t i = 3; i < args.size(); ++i)
        values.push_back(parse_u32(args[i], "value"));
    board.write_words(word_offset(board, args[1], word, values.size()), values);
    return 0;
}

int run_show(const Args& args)
{
    expect_count(args, 1, 1, "show");
    std::fputs(describe(Board(args[0])).c_str(), stdout);
    return 0;
}

static void print_help()
{
    std::puts("usage: pruss-sim COMMAND ARGS...\n");
    std::puts("Simulated PRU-ICSS boards for libprussdrv's simulation build; run programs on one");
    std::puts("with PRUSS_SIM_ROOT=DIR and LD_LIBRARY_PATH=<simulation library directory>.\n");
    std::puts("commands:");
    // Printed from the same table that dispatch() searches, so a new entry there shows up here
    // unaided.
    for (const Command& command : kCommands)
        std::printf("  %s %s\n      %s\n", command.name, command.synopsis, command.summary);
    std::puts("\nMEMORY: pru0-dram, pru1-dram, shared, pru0-iram, pru1-iram, ddr, or a byte offset");
    std::puts("into the board's memory file. Numbers are decimal or 0x-prefixed hexadecimal.");
}

// What a command printed is its result: output that cannot be written is a failure.
static int output_status(const char* command, int status)
{
    // Output may still sit in the buffer, so a full disk can show up only at this flush. ferror
    // covers a write that failed earlier, when the flush itself has nothing left to complain
    // about.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    std::fprintf(stderr, "pruss-sim %s: cannot write standard output: %s\n", command, std::strerror(errno));
    // Replaces the command's own status, even one that reported something else.
    return 1;
}

// Exit statuses: 2 for a command line that is wrong, 1 for a failure while carrying it out or
// writing the output, otherwise what the command returned.
int dispatch(const Args& args)
{
    if (args.empty()) {
        std::fputs("pruss-sim: no command given; see pruss-sim --help\n", stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_help();
        return output_status("--help", 0);
    }
    const Command* command = nullptr;
    for (const Command& candidate : kCommands) {
        if (args[0] == candidate.name)
            command = &candidate;
    }
    if (!command) {
        std::fprintf(stderr, "pruss-sim: unknown command '%s'; see pruss-sim --help\n", args[0].c_str());
        return 2;
    }
    // Before the command sees its words: `create --help` must not make a board named --help.
    if (args.size() > 1 && (args[1] == "--help" || args[1] == "-h")) {
        // Only the word right after the command asks for help; further on, --help is left to the
        // command's own parsing.
        std::printf("usage: pruss-sim %s %s\n%s\n", command->name, command->synopsis, command->summary);
        return output_status(command->name, 0);
    }
    try {
        std::fflush(stdout);
        // The command's name is taken off, so args[0] is the first word after it, for most
        // commands the board directory.
        return output_status(command->name, command->run(Args(args.begin() + 1, args.end())));
    } catch (const UsageError& error) {
        // Handlers are tried in order, so this one stands before the general one, which would give
        // no synopsis and status 1.
        std::fprintf(stderr, "pruss-sim %s: %s; usage: pruss-sim %s %s\n", command->name,
                     error.what(), command->name, command->synopsis);
        return 2;
    } catch (const std::exception& error) {
        // The words were understood but the work failed, so the synopsis would not help.
        std::fprintf(stderr, "pruss-sim %s: %s\n", command->name, error.what());
        return 1;
    }
}

}  // namespace pruss_sim
