// SPDX-License-Identifier: MIT
// `pruss-sim run`: executes both PRU cores of a board against its memory file, shared
// with the host programs that use the board, until a signal or a time limit.
// `pruss-sim disasm`: a listing of a text image in assembler syntax.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "board_pins.h"
#include "board_state.h"
#include "commands.h"
#include "memory_file.h"
#include "disasm.h"
#include "ending_signals.h"
#include "host_bus.h"
#include "host_queue.h"
#include "input_file.h"
#include "peripherals.h"
#include "pin_log.h"
#include "pruss.h"
#include "trace_file.h"
#include "uart_log.h"

namespace pruss_sim {
namespace {

constexpr double kClockHz = 200e6;
// Cycles between looks at the clock, signals and errors: 0.2 ms of PRU time, so that a
// host's write of CONTROL is seen well within a millisecond.
constexpr uint64_t kChunkCycles = 40000;
constexpr auto kStatusInterval = std::chrono::milliseconds(100);
// A core stopped on a program error during the run: what a script or CI tells from success.
constexpr int kProgramErrorStatus = 3;
// How long a new run waits for one that has released its cores to finish ending (or for one
// that is starting to publish its status) before it says the board is taken.
constexpr auto kEndingRunPatience = std::chrono::seconds(10);

struct RunOptions {
    std::string dir;
    std::optional<double> seconds;
    std::optional<uint64_t> cycles;  // of the 200 MHz clock, then stop
    bool real_speed = true;
    bool exact = false;  // the cycle-by-cycle reference
    pru_core::Engine engine = pru_core::Core::jit_available() ? pru_core::Engine::jit : pru_core::Engine::interpreter;
    std::string trace_path;
    std::string vcd_path;
    std::vector<std::string> vcd_pins;  // empty: all
    Stimulus stimulus;
    double adc_noise = 0;    // standard deviation, in codes
    uint64_t adc_seed = 1;
    std::string stimulus_path;
};

// Base 0 accepts decimal, hex and octal, so "0x10" is 16 and "010" is 8. The first character must
// be a digit because strtoull would otherwise skip spaces and accept a sign, turning "-1" into the
// largest 64-bit number. Zero is valid and ends the run before its first chunk.
uint64_t parse_cycles(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long cycles = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || errno != 0)
        throw UsageError("--cycles '" + text + "' is not a number of cycles");
    return cycles;
}

RunOptions parse_run_options(const Args& args)
{
    if (args.empty())
        throw UsageError("run needs a board directory");
    RunOptions options;
    options.dir = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        auto value = [&]() -> const std::string& { return option_value(args, i); };
        if (option == "--seconds") {
            const std::string& text = value();
            char* end = nullptr;
            errno = 0;
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 1e9)
                throw UsageError("--seconds '" + text + "' is not a positive number of seconds");
            options.seconds = seconds;
        } else if (option == "--cycles") {
            options.cycles = parse_cycles(value());
        } else if (option == "--speed") {
            const std::string& speed = value();
            if (speed != "real" && speed != "max")
                throw UsageError("--speed '" + speed + "' is neither real nor max");
            options.real_speed = speed == "real";
        } else if (option == "--exact") {
            options.exact = true;
        } else if (option == "--engine") {
            const std::string& engine = value();
            if (engine != "jit" && engine != "interp")
                throw UsageError("--engine '" + engine + "' is neither jit nor interp");
            if (engine == "jit" && !pru_core::Core::jit_available())
                throw UsageError("--engine jit: this build has no block compiler (built without libxbyak-dev, "
                                 "or not for x86-64); use --engine interp");
            options.engine = engine == "jit" ? pru_core::Engine::jit : pru_core::Engine::interpreter;
        } else if (option == "--trace") {
            options.trace_path = value();
        } else if (option == "--vcd") {
            options.vcd_path = value();
        } else if (option == "--vcd-pins") {
            const std::string& list = value();
            for (size_t start = 0;;) {
                const size_t comma = list.find(',', start);
                options.vcd_pins.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            try {
                BoardPins::vcd_scopes(options.vcd_pins);
            } catch (const std::invalid_argument& error) {
                throw UsageError("--vcd-pins: " + std::string(error.what()));
            }
        } else if (option == "--adc-noise") {
            const std::string& text = value();
            char* end = nullptr;
            errno = 0;
            const double lsb = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || errno != 0 || !(lsb >= 0) || lsb > 4096)
                throw UsageError("--adc-noise '" + text + "' is not a number of codes (LSB) from 0 to 4096");
            options.adc_noise = lsb;
        } else if (option == "--adc-seed") {
            const std::string& text = value();
            char* end = nullptr;
            errno = 0;
            const unsigned long long seed = std::strtoull(text.c_str(), &end, 0);
            if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || errno != 0)
                throw UsageError("--adc-seed '" + text + "' is not a number");
            options.adc_seed = seed;
        } else if (option == "--stimulus") {
            options.stimulus_path = value();
            options.stimulus = read_stimulus(options.stimulus_path);  // a bad line refuses the run before it starts
        } else {
            throw UsageError("unknown option '" + option + "' for run");
        }
    }
    if (!options.vcd_pins.empty() && options.vcd_path.empty())
        throw UsageError("--vcd-pins chooses the wires of --vcd FILE, which is not given");
    return options;
}

// One `run` per board: a second would execute the same cores again and replace the pin logs.
// The lock goes with the process, however it ends. A run that has released its cores (its
// status gone) still keeps the board's state and its files before it ends; the tools that waited
// for the cores carry on at once, so a run started then waits for that end rather than failing.
class RunLock {
public:
    explicit RunLock(const Board& board)
    {
        const std::string path = board.dir() + "/run.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw BoardError("cannot open " + path + ": " + std::strerror(errno));
        const auto deadline = std::chrono::steady_clock::now() + kEndingRunPatience;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int lock_errno = errno;
            const std::optional<RunStatus> other = lock_errno == EWOULDBLOCK ? read_run_status(board) : std::nullopt;
            if (lock_errno == EWOULDBLOCK && !other && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            ::close(fd_);
            if (lock_errno != EWOULDBLOCK)
                throw BoardError("cannot lock " + path + ": " + std::strerror(lock_errno));
            throw BoardError(board.dir() + " is already run by another pruss-sim run" +
                             (other ? " (pid " + std::to_string(other->pid) + ")" : std::string()));
        }
    }
    ~RunLock() { ::close(fd_); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    int fd_ = -1;
};

// The memory file as the cores see it: what they store, host programs see at once.
pru_core::BoardView board_view(const Board& board, const MemoryFile& memory)
{
    pru_core::BoardView view;
    view.window = memory.base();
    view.window_size = board.window_size();
    if (std::optional<uint32_t> phys = ddr_address(board)) {
        const Region ddr = *board.region("ddr");
        view.ddr = memory.base() + ddr.offset;
        view.ddr_size = ddr.size;
        view.ddr_phys = *phys;
    }
    return view;
}

// An output that is an input (the stimulus) or a file of the board (the memory file under its
// own mapping, the pin logs, ...) would be replaced by the run that reads it; so would one of
// two outputs named twice. Files are compared, not names: a link or another spelling is the
// same file.
void refuse_outputs_that_are_inputs(const RunOptions& options)
{
    namespace fs = std::filesystem;
    auto identity = [](const std::string& path) -> std::optional<std::pair<dev_t, ino_t>> {
        struct stat info {};
        if (path.empty() || ::stat(path.c_str(), &info) != 0)
            return std::nullopt;
        return std::make_pair(info.st_dev, info.st_ino);
    };
    std::vector<std::pair<std::string, std::string>> outputs;  // option, path
    if (!options.trace_path.empty())
        outputs.push_back({"--trace", options.trace_path});
    if (!options.vcd_path.empty())
        outputs.push_back({"--vcd", options.vcd_path});
    if (outputs.size() == 2) {
        // Files not there yet are compared by where they would be: `out`, `./out` and the
        // absolute name are one file.
        auto where = [](const std::string& path) {
            std::error_code error;
            return fs::weakly_canonical(fs::absolute(path, error), error);
        };
        const auto a = identity(outputs[0].second), b = identity(outputs[1].second);
        if ((a && a == b) || where(outputs[0].second) == where(outputs[1].second))
            throw UsageError("--trace and --vcd name the same file " + outputs[1].second + ": each needs its own");
    }
    for (const auto& [option, path] : outputs) {
        const auto output = identity(path);
        if (!output)
            continue;  // not there yet: no input is it
        if (output == identity(options.stimulus_path))
            throw UsageError(option + " " + path + " is the stimulus " + options.stimulus_path +
                             ": the run would replace it; name another file");
        std::error_code error;
        for (fs::recursive_directory_iterator it(options.dir, error), end; !error && it != end; it.increment(error)) {
            if (identity(it->path().string()) == output)
                throw UsageError(option + " " + path + " is the board's " +
                                 fs::relative(it->path(), options.dir).string() +
                                 ": the run would replace it; name a file of its own");
        }
    }
}

const char* state_name(pru_core::RunState state)
{
    switch (state) {
    case pru_core::RunState::running:
        return "running";
    case pru_core::RunState::sleeping:
        return "sleeping";
    case pru_core::RunState::halted_on_error:
        return "halted on a program error";
    // Leaves the switch for the final return, which also covers a value outside the enumeration.
    // With no default label, a compiler can warn when a new state is added without a name.
    case pru_core::RunState::disabled:
        break;
    }
    return "disabled";
}

RunStatus run_status(const pru_core::Pruss& pruss, bool real_speed, double lag_ms)
{
    RunStatus status;
    status.pid = static_cast<long>(::getpid());
    status.speed = real_speed ? "real" : "max";
    status.lag_ms = lag_ms;
    for (unsigned n = 0; n < 2; ++n) {
        const pru_core::Core& core = pruss.core(n);
        status.cores[n].state = state_name(core.state());
        status.cores[n].pc = core.pc();
        if (core.error())
            status.cores[n].error = core.error()->message();
    }
    return status;
}

// Each new program error once on standard error; true when there was one.
bool report_errors(const pru_core::Pruss& pruss, std::optional<pru_core::ProgramError> (&reported)[2])
{
    bool any = false;
    for (unsigned n = 0; n < 2; ++n) {
        const auto& error = pruss.core(n).error();
        const bool is_new = error && (!reported[n] || reported[n]->pc != error->pc ||
                                      reported[n]->text != error->text);
        if (is_new)
            std::fprintf(stderr, "pruss-sim run: program error, core halted: %s\n", error->message().c_str());
        any = any || is_new;
        reported[n] = error;
    }
    return any;
}

void print_warning(const std::string& text)
{
    std::fprintf(stderr, "pruss-sim run: warning: %s\n", text.c_str());
}

// Every signal that would end the process unasked ends the run in order instead, so that
// the cores are released; a closed pipe or a file too large fails the write that met it.
void install_signal_handlers()
{
    ending_signals::catch_all(request_stop, {SIGPIPE, SIGXFSZ});
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// However the run ends (an error thrown, a signal), nothing executes the cores afterwards:
// RUNSTATE drops and the run status goes, so that no tool waits for cores nobody runs.
class Release {
public:
    Release(pru_core::Pruss& pruss, const Board& board) : pruss_(pruss), board_(board) {}
    ~Release() { now(); }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

    void now()
    {
        if (done_)
            return;
        done_ = true;
        pruss_.release();
        remove_run_status(board_);
    }

private:
    pru_core::Pruss& pruss_;
    const Board& board_;
    bool done_ = false;
};

// `pruss-sim devmem` on the board's devices: the accesses queued, taken at the board's clock
// and answered. Looking costs a stat while nothing new is queued.
class DevmemTaker {
public:
    // `publish` puts out what the accesses did to the pins, before devmem hears they were taken.
    DevmemTaker(const Board& board, HostBus& bus, std::function<void()> publish)
        : dir_(board.dir()), bus_(bus), publish_(std::move(publish))
    {
    }

    void take(uint64_t cycle)
    {
        struct stat status {};
        if (::stat(host_queue_path(dir_).c_str(), &status) != 0)
            return;
        const int64_t stamp = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        if (status.st_ino == inode_ && stamp == stamp_ && status.st_size == size_)
            return;
        inode_ = status.st_ino;
        stamp_ = stamp;
        size_ = status.st_size;
        try {
            std::vector<HostAccess> reads;
            std::vector<HostRefusal> refusals;
            uint64_t taken = 0;
            for (HostAccess access : queued_host_accesses(dir_, true)) {
                std::string error;
                if (!bus_.access(access, cycle, error)) {
                    print_warning("devmem access not taken: " + error);
                    refusals.push_back({access.number, error});  // and the waiting devmem fails with it
                } else if (!access.store) {
                    reads.push_back(access);
                }
                taken = access.number;
            }
            if (taken) {
                publish_();
                answer_host_accesses(dir_, taken, reads, refusals);
            }
        } catch (const BoardError& error) {
            std::fprintf(stderr, "pruss-sim run: devmem accesses not taken: %s\n", error.what());
        }
    }

private:
    std::string dir_;
    HostBus& bus_;
    std::function<void()> publish_;
    ino_t inode_ = 0;
    int64_t stamp_ = -1;
    off_t size_ = -1;
};

// A run continues the one before, as a board that keeps its power: the cores, the devices
// and the pins as it left them (what the host did since, a halt, a reset, a load, wins).
void continue_board(const Board& board, pru_core::Pruss& pruss, pru_periph::Peripherals& peripherals,
                    BoardPins& pins)
{
    const std::optional<std::vector<uint8_t>> state = take_board_state(board);
    if (!state)
        return;
    try {
        pru_core::StateReader in(state->data(), state->size());
        pruss.restore(in);
        peripherals.restore(in);
        pins.restore(in);
        if (!in.at_end())
            throw pru_core::StateError("bytes left over");
    } catch (const pru_core::StateError& error) {
        throw BoardError(board_state_path(board) + " is damaged (" + error.what() +
                         "); remove it to start the next run from reset");
    }
}

void keep_board(const Board& board, const pru_core::Pruss& pruss, pru_periph::Peripherals& peripherals,
                const BoardPins& pins)
{
    pru_core::StateWriter out;
    pruss.save(out);
    peripherals.save(out);
    pins.save(out);
    write_board_state(board, out.data());
}

// The stimulus counts from the run's start, which a continued run has past cycle 0.
std::vector<StimulusEvent> from_now(std::vector<StimulusEvent> events, uint64_t start)
{
    for (StimulusEvent& event : events)
        event.cycle += start;
    return events;
}

}  // namespace

// The DDR pool's address as the host library reads it (sysfs map1/addr), if the board has one.
std::optional<uint32_t> ddr_address(const Board& board)
{
    std::ifstream in(std::filesystem::path(board.dir()) / "sys/class/uio/uio0/maps/map1/addr");
    std::string text;
    if (!(in >> text))
        return std::nullopt;
    try {
        return parse_u32(text, "DDR address");
    } catch (const UsageError&) {
        return std::nullopt;
    }
}

// Where R30 changes go: one sink per core, given the core's clock and the new R30. Each
// core's pin log in the board, which `pruss-sim leds` reads, and the board's pins (the VCD).
using PinSink = std::function<void(uint64_t cycle, uint32_t r30)>;
// The sinks hold references to the log and the pins, so both must stay alive for as long as a core
// can call them. The core number is captured because both cores share one BoardPins.
static std::vector<PinSink> pin_sinks(PinLogWriter& log, BoardPins& pins, unsigned core)
{
    return {[&log](uint64_t cycle, uint32_t r30) { log.record(cycle, r30); },
            [&pins, core](uint64_t cycle, uint32_t r30) { pins.r30_changed(core, cycle, r30); }};
}

// What `pruss-sim uart --send` left for the board, on UART0's RX pin from `cycle`.
static void take_sent_characters(const Board& board, pru_periph::Uart& uart, uint64_t cycle)
{
    try {
        const std::string text = take_uart_input(board.dir());
        if (!text.empty())
            uart.receive(text, cycle);
    } catch (const BoardError& error) {
        std::fprintf(stderr, "pruss-sim run: characters for UART0 not taken: %s\n", error.what());
    }
}

int run_run(const Args& args)
{
    const RunOptions options = parse_run_options(args);
    Board board(options.dir);
    refuse_outputs_that_are_inputs(options);
    if (board.variant() != Variant::am33xx)
        throw BoardError(options.dir + " is an " + std::string(variant_name(board.variant())) +
                         " board; pruss-sim run executes AM33XX boards only");
    if (board.window_size() < pru_core::kMinimumWindow)
        throw BoardError("the window of " + options.dir + " is too small to hold both instruction RAMs; "
                         "make the board with --window-size 0x3a000 or more");
    const RunLock lock(board);
    install_signal_handlers();
    const MemoryFile memory(board);
    const pru_core::BoardView view = board_view(board, memory);
    // Outlives the cores' runs.
    pru_periph::Peripherals peripherals(view.word(pru_core::kIntc), view.word(pru_core::kCfg + pru_core::kRegMiiRt));
    peripherals.set_warning_sink(print_warning);
    if (board.adc_reset())
        peripherals.reset_adc();
    peripherals.adc().set_noise(options.adc_noise, options.adc_seed);
    pru_core::Pruss pruss(view);
    Release release(pruss, board);
    peripherals.map(pruss);
    pruss.set_exact(options.exact);
    pruss.set_engine(options.engine);
    UartLogWriter serial(uart_log_path(board.dir()));
    peripherals.uart().set_byte_sink([&serial](uint64_t, uint8_t byte) { serial.write(byte); });

    BoardPins pins(pruss, board.dir());
    pins.attach(peripherals);
    continue_board(board, pruss, peripherals, pins);
    HostBus host(peripherals);
    DevmemTaker devmem(board, host, [&pins] { pins.publish(); });
    devmem.take(pruss.clock());  // what the host set up while no run executed the board
    std::unique_ptr<PinLogWriter> pin_logs[2];
    for (unsigned n = 0; n < 2; ++n) {
        pin_logs[n] = std::make_unique<PinLogWriter>(pin_log_path(board.dir(), n), pruss.core(n).clock(),
                                                     pruss.core(n).registers().reg(30));
        std::vector<PinSink> sinks = pin_sinks(*pin_logs[n], pins, n);
        if (!sinks.empty())
            pruss.core(n).set_pin_observer([sinks](uint64_t cycle, uint32_t r30) {
                for (const PinSink& sink : sinks)
                    sink(cycle, r30);
            });
    }
    // The outputs last, once nothing else can refuse the run: a refused run leaves them as they were.
    std::unique_ptr<TraceFile> trace;
    if (!options.trace_path.empty()) {
        trace = std::make_unique<TraceFile>(options.trace_path, [] { stop_requested = 1; });
        for (unsigned n = 0; n < 2; ++n)
            pruss.core(n).set_trace_observer([&trace](const pru_core::TraceRecord& r) { trace->write(r); });
    }
    std::unique_ptr<VcdWriter> vcd;
    if (!options.vcd_path.empty()) {
        vcd = std::make_unique<VcdWriter>(options.vcd_path, BoardPins::vcd_scopes(options.vcd_pins));
        pins.record_to(*vcd);
    }
    pins.set_stimulus(from_now(options.stimulus.events, pruss.clock()));
    pins.add_reactions(options.stimulus.reactions);
    pins.start();

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point next_status = start;
    std::optional<pru_core::ProgramError> reported[2];
    bool program_error = false;
    uint64_t cycles = 0;
    double lag_ms = 0;
    while (!stop_requested) {
        const Clock::time_point now = Clock::now();
        if (options.seconds && std::chrono::duration<double>(now - start).count() >= *options.seconds)
            break;
        if (options.cycles && cycles >= *options.cycles)
            break;
        if (now >= next_status) {
            write_run_status(board, run_status(pruss, options.real_speed, lag_ms));
            pins.publish();
            next_status = now + kStatusInterval;
        }
        const uint64_t chunk = options.cycles ? std::min(kChunkCycles, *options.cycles - cycles) : kChunkCycles;
        devmem.take(pruss.clock());
        const bool inputs_set = pins.take_new_settings();
        take_sent_characters(board, peripherals.uart(), pruss.clock());
        pins.run(chunk);
        if (inputs_set)
            pins.publish();  // `pins --set` waits for this: the levels, and what firmware made of them
        for (unsigned n = 0; n < 2; ++n)
            pin_logs[n]->advance(pruss.core(n).clock());  // how long the pins have stayed as they are
        cycles += chunk;
        program_error = report_errors(pruss, reported) || program_error;
        const bool idle = !pruss.core(0).enabled() && !pruss.core(1).enabled();
        if (options.real_speed) {
            const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(cycles / kClockHz));
            const auto after = Clock::now();
            lag_ms = after > due ? std::chrono::duration<double, std::milli>(after - due).count() : 0;
            if (after < due)
                std::this_thread::sleep_until(due);
        } else if (idle && !options.cycles) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // nothing to run
        }
    }
    release.now();
    peripherals.report_counted_warnings();
    pins.finish();
    // A run that ends on an error keeps nothing for the next, which starts from reset.
    if (trace && !trace->flush())
        throw BoardError("cannot write the trace file " + options.trace_path + ": " + std::strerror(trace->error()) +
                         "; the run stopped there");
    if (!serial.error().empty())
        throw BoardError(serial.error());
    keep_board(board, pruss, peripherals, pins);
    return program_error ? kProgramErrorStatus : 0;
}

int run_disasm(const Args& args)
{
    if (args.empty())
        throw UsageError("disasm needs a text image");
    uint32_t origin = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--origin" && i + 1 < args.size())
            origin = parse_u32(args[++i], "origin");
        else if (args[i] == "--origin")
            throw UsageError("--origin needs a word address");
        else
            throw UsageError("unknown option '" + args[i] + "' for disasm");
    }
    // A regular file only, so that a FIFO is not waited on and a device not read without end.
    constexpr size_t kIramBytes = 4 * pru_core::kIramWords;
    const input_file::Contents contents = input_file::read_whole(args[0], kIramBytes);
    if (contents.status == input_file::Contents::Status::failed)
        throw BoardError("cannot open " + args[0] + ": " + contents.reason);
    if (contents.status == input_file::Contents::Status::too_big)
        throw BoardError(args[0] + " holds more than " + std::to_string(kIramBytes) +
                         " bytes: it does not fit the instruction RAM of 2048 words");
    const std::vector<uint8_t> bytes(contents.bytes.begin(), contents.bytes.end());
    if (bytes.empty() || bytes.size() % 4 != 0)
        throw BoardError(args[0] + " holds " + std::to_string(bytes.size()) +
                         " bytes: a text image is a non-empty run of 4-byte instruction words");
    const uint64_t words = bytes.size() / 4;
    if (origin + words > pru_core::kIramWords)
        throw BoardError(args[0] + " (" + std::to_string(words) + " words from word " + std::to_string(origin) +
                         ") does not fit the instruction RAM of 2048 words");
    std::vector<uint32_t> image(words);
    for (size_t i = 0; i < words; ++i)
        image[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    const std::string text = pru_core::listing(image, origin);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw BoardError("cannot write the listing: " + std::string(std::strerror(errno)));
    return 0;
}

}  // namespace pruss_sim
