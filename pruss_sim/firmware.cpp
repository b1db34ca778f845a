// `pruss-sim firmware`: stands in for PRU1's firmware on a simulated board. While PRU1 is
// enabled it keeps the trace marker in the shared RAM words it was told, and it serves the
// LED command block the way LED firmware would: decode, report, acknowledge by clearing.
#include "board.h"
#include "commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

int serve_as_pru1(volatile uint32_t* shared, const volatile uint32_t* control,
                  const pruss_sim::FirmwareOptions& options) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);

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
        // Pages past the end of the file would raise SIGBUS at the first access.
        struct stat info {};
        if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(size_)) {
            close(fd);
            throw pruss_sim::BoardError(board.memory_path() + " is shorter than the board's window (" +
                                        std::to_string(size_) + " bytes)");
        }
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

namespace pruss_sim {

FirmwareOptions parse_firmware_options(const Args& args) {
    FirmwareOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
            return args[++i];
        };
        if (option == "--marker") {
            const uint32_t word = parse_u32(value(), "marker word");
            if (word >= kSharedRamWords)
                throw UsageError("marker word " + args[i] + " is outside the shared RAM (0 to " +
                                 std::to_string(kSharedRamWords - 1) + ")");
            options.marker_words.push_back(word);
        } else if (option == "--seconds") {
            options.seconds = parse_u32(value(), "seconds");
            if (options.seconds == 0) throw UsageError("seconds must be at least 1");
        } else if (options.board_root.empty() && !option.empty() && option[0] != '-') {
            options.board_root = option;
        } else {
            throw UsageError("unexpected argument '" + option + "'");
        }
    }
    if (options.board_root.empty()) throw UsageError("firmware needs a board directory");
    return options;
}

int run_firmware(const Args& args) {
    const FirmwareOptions options = parse_firmware_options(args);
    const Board board(options.board_root);
    const std::optional<Region> shared = board.region("shared");
    if (!shared)
        throw BoardError(std::string("an ") + variant_name(board.variant()) + " board has no shared RAM");
    // A short window would put these words past the mapping below.
    if (shared->offset + shared->size > board.window_size() || board.control_offset(1) + 4 > board.window_size())
        throw BoardError("the board's window is too short to hold the shared RAM and PRU1's CONTROL register");
    const MappedWindow window(board);
    return serve_as_pru1(window.word(shared->offset), window.word(board.control_offset(1)), options);
}

}  // namespace pruss_sim
