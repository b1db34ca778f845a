// `pruss-sim firmware`: stands in for PRU1's firmware on a simulated board. While PRU1 is
// enabled it keeps the trace marker in the shared RAM words it was told, and it serves the
// LED command block the way LED firmware would: decode, report, acknowledge by clearing.
#include "board.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kControlEnable = 1u << 1;

constexpr uint32_t kTraceMarker = 0xBEBEBEBE;
constexpr uint32_t kSharedRamWords = 3072;
constexpr uint32_t kLedCommandWord = 1840;  // then animation, time, colour
constexpr uint32_t kLedCommandPosted = 4;

constexpr auto kPollInterval = std::chrono::milliseconds(5);
// A reload halts PRU1 for a moment before starting it again (load_datafile, then
// exec_program_at): only a halt that lasts this long means the firmware was stopped.
constexpr int kHaltedPollsToStop = 20;

struct FirmwareOptions {
    std::string board_root;
    std::vector<uint32_t> marker_words;
    double seconds = 30;
};

const char* const kUsage =
    "usage: pruss-sim firmware BOARD_DIR [--marker WORD]... [--seconds N]\n"
    "  Runs as PRU1's firmware on the simulated board in BOARD_DIR: while PRU1 is enabled,\n"
    "  writes 0xbebebebe into each shared RAM WORD (0..3071) and reports and acknowledges\n"
    "  LED commands. Stops when PRU1 has been halted after running, or after N seconds\n"
    "  (default 30).\n";

bool parse_number(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 0);
    return *text != '\0' && *text != '-' && *end == '\0' && errno == 0 && value <= max;
}

bool parse_options(int argc, char** argv, FirmwareOptions& options) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        unsigned long value = 0;
        if (arg == "--marker" && has_value) {
            if (!parse_number(argv[++i], kSharedRamWords - 1, value)) {
                std::fprintf(stderr, "pruss-sim firmware: --marker needs a shared RAM word 0..%u, not '%s'\n",
                             kSharedRamWords - 1, argv[i]);
                return false;
            }
            options.marker_words.push_back(static_cast<uint32_t>(value));
        } else if (arg == "--seconds" && has_value) {
            if (!parse_number(argv[++i], 24 * 3600, value) || value == 0) {
                std::fprintf(stderr, "pruss-sim firmware: --seconds needs a whole number 1..86400, not '%s'\n",
                             argv[i]);
                return false;
            }
            options.seconds = static_cast<double>(value);
        } else if (options.board_root.empty() && !arg.empty() && arg[0] != '-') {
            options.board_root = arg;
        } else {
            std::fprintf(stderr, "pruss-sim firmware: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
            return false;
        }
    }
    if (options.board_root.empty()) {
        std::fputs(kUsage, stderr);
        return false;
    }
    return true;
}

std::string animation_name(uint32_t code) {
    static const char* const kNames[] = {"raw", "fade", "spin", "pulse", "flash"};
    if (code >= 1 && code <= 5) return kNames[code - 1];
    return std::to_string(code);
}

void serve_led_command(volatile uint32_t* shared) {
    if (shared[kLedCommandWord] != kLedCommandPosted) return;
    const uint32_t animation = shared[kLedCommandWord + 1];
    const auto time = static_cast<int32_t>(shared[kLedCommandWord + 2]);
    const uint32_t colour = shared[kLedCommandWord + 3];
    std::printf("led command: colour #%02x%02x%02x time %d animation %s\n", colour >> 24,
                (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, time, animation_name(animation).c_str());
    std::fflush(stdout);
    shared[kLedCommandWord] = 0;
}

void say(const char* line) {
    std::printf("firmware: %s\n", line);
    std::fflush(stdout);
}

int run_firmware(volatile uint32_t* shared, const volatile uint32_t* control, const FirmwareOptions& options) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(options.seconds));

    say("waiting for PRU1 to start");
    bool has_run = false;
    bool running = false;
    int halted_polls = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool enabled = (*control & kControlEnable) != 0;
        if (enabled != running) say(enabled ? "PRU1 running" : "PRU1 halted");
        running = enabled;
        if (enabled) {
            has_run = true;
            halted_polls = 0;
            for (uint32_t word : options.marker_words) shared[word] = kTraceMarker;
            serve_led_command(shared);
        } else if (has_run && ++halted_polls >= kHaltedPollsToStop) {
            say("stopped: PRU1 halted");
            return 0;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    say("stopped: time limit reached");
    return 0;
}

// The board's memory file, mapped shared like the library maps it, so both see every store.
class MappedWindow {
public:
    explicit MappedWindow(const pruss_sim::Board& board) : size_(board.window_size()) {
        const int fd = open(board.memory_path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) throw pruss_sim::BoardError(board.memory_path() + ": " + std::strerror(errno));
        void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        const int mmap_errno = errno;
        close(fd);
        if (memory == MAP_FAILED)
            throw pruss_sim::BoardError(board.memory_path() + ": " + std::strerror(mmap_errno));
        words_ = static_cast<volatile uint32_t*>(memory);
    }
    ~MappedWindow() { munmap(const_cast<uint32_t*>(words_), size_); }
    MappedWindow(const MappedWindow&) = delete;
    MappedWindow& operator=(const MappedWindow&) = delete;

    volatile uint32_t* word(uint32_t byte_offset) const { return words_ + byte_offset / 4; }

private:
    size_t size_;
    volatile uint32_t* words_ = nullptr;
};

}  // namespace

int firmware_command(int argc, char** argv) {
    FirmwareOptions options;
    if (!parse_options(argc, argv, options)) return 2;
    try {
        const pruss_sim::Board board(options.board_root);
        const std::optional<pruss_sim::Region> shared = board.region("shared");
        if (!shared) {
            std::fprintf(stderr, "pruss-sim firmware: this %s board has no shared RAM\n",
                         pruss_sim::variant_name(board.variant()));
            return 1;
        }
        const MappedWindow window(board);
        return run_firmware(window.word(shared->offset), window.word(board.control_offset(1)), options);
    } catch (const pruss_sim::BoardError& error) {
        std::fprintf(stderr, "pruss-sim firmware: %s\n", error.what());
        return 1;
    }
}
