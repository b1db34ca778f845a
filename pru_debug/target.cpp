// SPDX-License-Identifier: MIT
#include "target.h"

#include <live_run.h>
#include <prussdrv.h>
#include <prussdrv_status.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// CONTROL bits and control-block offsets (pru-core-facts §5).
constexpr uint32_t kSoftResetN = 1u << 0, kEnable = 1u << 1, kSleeping = 1u << 2, kCounterEnable = 1u << 3,
                   kSingleStep = 1u << 8, kRunState = 1u << 15;
// What the debugger's writes of CONTROL keep: the reset address, the counter, and SLEEPING
// (a 0 written there would wake a core asleep in SLP).
constexpr uint32_t kKept = 0xFFFF0000u | kCounterEnable | kSleeping;
// These are byte offsets. General register n sits at kGpreg + 4 * n, so r3 is at 0x40C and r31 at
// 0x47C.
constexpr unsigned kRegControl = 0x00, kRegStatus = 0x04, kGpreg = 0x400;
// A core on a board stops within cycles; a simulated one runs in another process and
// answers at its next slice, well inside this even under sanitizers.
constexpr auto kAnswerTime = std::chrono::seconds(5);

// One flag for the whole process. The signal handler writes it while wait_stopped polls it, hence
// volatile and sig_atomic_t, which the language lets a handler store to.
volatile sig_atomic_t interrupted = 0;

void wait_a_little()
{
    // 20 microseconds. A signal may cut the sleep short and the rest is not slept; every caller
    // loops and looks at the core again, so an early return only costs one more poll.
    const timespec pause{0, 20000};
    nanosleep(&pause, nullptr);
}

}  // namespace

std::string shown(const std::string& text)
{
    // The limit counts bytes of input, not of output: an escape takes up to four characters, so
    // the longest result is 40 * 4 plus the three dots, 163 characters.
    constexpr size_t kShown = 40;
    std::string out;
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escaped[8];
        if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || c == 0x7F) {
            // The unsigned char above keeps the value within two hex digits: byte 0x1B becomes the
            // four characters \x1b, which fit the buffer with their NUL. Bytes from 0x80 up take
            // the branch below and pass unchanged.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > kShown)
        out += "...";
    return out;
}

bool interrupt_requested() { return interrupted != 0; }
void clear_interrupt() { interrupted = 0; }
extern "C" void pru_debug_note_interrupt(int) { interrupted = 1; }

// The size of IRAM is settled once, here, and later bounds both start() and the IRAM regions of
// Memories.
Target::Target(unsigned pru) : pru_(pru), iram_words_(prussdrv_version() == PRUSS_V1 ? 1024 : 2048) {}

uint32_t Target::control() const
{
    unsigned int value = 0;
    if (prussdrv_pru_read_reg(pru_, kRegControl, &value) != 0)
        throw DebugError("cannot read " + name() + "'s CONTROL register: " + std::strerror(errno));
    return value;
}

// This reads RUNSTATE, not ENABLE: a core whose ENABLE was just cleared still counts as running
// until it has really stopped.
bool Target::running() const { return (control() & kRunState) != 0; }

uint32_t Target::pc() const
{
    unsigned int value = 0;
    if (prussdrv_pru_read_reg(pru_, kRegStatus, &value) != 0)
        throw DebugError("cannot read " + name() + "'s STATUS register: " + std::strerror(errno));
    // Only the low 16 bits are the program counter; the rest of STATUS is dropped.
    return value & 0xFFFF;
}

// The check holds for the moment of the read only. It does not stop the core or keep another
// process from starting it.
void Target::require_halted() const
{
    if (running())
        throw DebugError(name() + " is running: halt it first");
}

// The mask is 0xFFFF000C, so a running core's 0x0000800B comes back as 0x00000008: the counter
// stays on, while ENABLE, SINGLE_STEP, RUNSTATE and SOFT_RST_N are gone. A caller must add
// SOFT_RST_N again, since writing it as 0 resets the core.
uint32_t Target::kept_control() const { return control() & kKept; }

void Target::write_control(uint32_t value)
{
    if (prussdrv_pru_write_reg(pru_, kRegControl, value) != 0)
        throw DebugError("cannot write " + name() + "'s CONTROL register: " + std::strerror(errno));
}

void Target::halt()
{
    const uint32_t now = control();
    // Both bits must be clear to skip the write. With ENABLE set and RUNSTATE not yet up, the core
    // could still begin to run after the return.
    if (!(now & (kEnable | kRunState)))
        return;
    // Leaving out ENABLE stops the core, and leaving out SINGLE_STEP drops a step mode left from
    // before. The value read above is reused, so the test and the write rest on the same CONTROL.
    write_control((now & kKept) | kSoftResetN);
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw DebugError(name() + " did not stop within 5 s of clearing ENABLE");
        wait_a_little();
    }
}

// A simulated board whose cores no `pruss-sim run` executes would leave a step waiting in vain.
void Target::require_executed() const
{
    // A null or empty root skips the check. Only an answer of exactly 0 refuses the step; with any
    // other answer the step is tried and its own time limit decides.
    const char* root = prussdrv_root();
    if (root && *root && pruss_sim_live_run(root) == 0)
        throw DebugError(name() + " cannot take a step: no `pruss-sim run` executes the simulated board " +
                         std::string(root) + "; start one (`pruss-sim run " + std::string(root) + " &`) and step again");
}

// Setting ENABLE together with SINGLE_STEP lets the core execute one instruction, after which it
// clears ENABLE itself. That is what the loop waits for.
void Target::step()
{
    require_halted();
    require_executed();
    // Taken before the step is written, so that the time-out path below can put back the same bits
    // without another read.
    const uint32_t kept = kept_control();
    write_control(kept | kSingleStep | kEnable | kSoftResetN);
    // Set as soon as the write went through, even if the step then times out: from here on leave()
    // has to look for a SINGLE_STEP bit left behind.
    stepped_ = true;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    for (;;) {
        const uint32_t now = control();
        // ENABLE has to be clear as well as RUNSTATE. Right after the write RUNSTATE may still be
        // 0 because the core has not begun, and testing it alone would report a step that never
        // happened.
        if (!(now & (kEnable | kRunState)))
            return;
        if (std::chrono::steady_clock::now() > deadline) {
            // Withdraws the request before reporting. With ENABLE left set, the core would take
            // the step at some later time, after the user was told that it had failed.
            write_control(kept | kSoftResetN);
            // Asleep in SLP, it takes the step only once it wakes: the run is not what is missing.
            if (now & kSleeping)
                throw DebugError(name() + " is asleep (SLP) and did not wake within 5 s to take the step: an "
                                          "event that WAKEUP_EN lets through wakes it (slp 1), or a reset");
            throw DebugError(name() + " did not complete a single step within 5 s (nothing executes it: "
                                      "on a simulated board, is `pruss-sim run` running?)");
        }
        wait_a_little();
    }
}

void Target::resume()
{
    // The kept bits do not include SINGLE_STEP, so a core that was stepped before now runs freely.
    // SOFT_RST_N goes in as 1, which is what keeps the program counter where it was.
    write_control(kept_control() | kEnable | kSoftResetN);
    wait_started();
}

void Target::start(uint32_t address)
{
    // The library call takes a byte address: word 16 goes in as 64. The range test comes first, so
    // an address outside IRAM never reaches the call and the product cannot overflow.
    if (address >= iram_words_ || prussdrv_pru_enable_at(pru_, 4 * address) != 0)
        throw DebugError("cannot start " + name() + " at " + std::to_string(address));
    wait_started();
}

// Until RUNSTATE shows the core executing (or it has already stopped again), so that the
// next command sees it running, as it would at once on a board.
void Target::wait_started() const
{
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    for (;;) {
        const uint32_t now = control();
        // The second half is for a short program: it may run and halt between two polls, so that
        // RUNSTATE is never seen set. ENABLE being clear again shows that it has been and gone.
        if ((now & kRunState) || !(now & kEnable))
            return;
        if (std::chrono::steady_clock::now() > deadline)
            throw DebugError(name() + " did not start within 5 s (nothing executes it: on a simulated "
                                      "board, is `pruss-sim run` running?)");
        wait_a_little();
    }
}

void Target::reset()
{
    // Stopping first means a core that will not stop is reported as such, before any reset is
    // asked for.
    halt();
    if (prussdrv_pru_reset(pru_) != 0)
        throw DebugError("cannot reset " + name());
    // SOFT_RST_N reads back 1 once the core has taken the reset (and STATUS shows word 0).
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    while (!(control() & kSoftResetN)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw DebugError(name() + " did not take the reset within 5 s (on a simulated board, is "
                                      "`pruss-sim run` running?)");
        wait_a_little();
    }
}

void Target::leave()
{
    // A session that never stepped leaves CONTROL untouched, and does not even read it.
    if (!stepped_)
        return;
    const uint32_t now = control();
    // A running core is left alone. For a stopped one only the two named bits are written as 0:
    // 0x0101 after a step becomes 0x0001, with SOFT_RST_N still 1 so that registers and program
    // counter survive.
    if ((now & kSingleStep) && !(now & (kEnable | kRunState)))
        write_control(now & ~(kSingleStep | kRunState));
}

bool Target::wait_stopped(std::chrono::steady_clock::time_point deadline) const
{
    for (;;) {
        // The core is looked at before the interrupt and the deadline, so a core that has stopped
        // gives true even when both have come, and a deadline already past still gets one look.
        if (!(control() & (kEnable | kRunState)))
            return true;
        if (interrupt_requested() || std::chrono::steady_clock::now() > deadline)
            return false;
        wait_a_little();
    }
}

// n is expected to be 0 to 31 and is not checked here. There is no running() call first: the
// library refuses a running core with EBUSY, which is turned into the same message as
// require_halted gives.
uint32_t Target::reg(unsigned n) const
{
    unsigned int value = 0;
    if (prussdrv_pru_read_reg(pru_, kGpreg + 4 * n, &value) != 0) {
        if (errno == EBUSY)
            throw DebugError(name() + " is running: halt it first");
        throw DebugError("cannot read r" + std::to_string(n) + ": " + std::strerror(errno));
    }
    return value;
}

void Target::set_reg(unsigned n, uint32_t value)
{
    if (prussdrv_pru_write_reg(pru_, kGpreg + 4 * n, value) != 0) {
        if (errno == EBUSY)
            throw DebugError(name() + " is running: halt it first");
        throw DebugError("cannot write r" + std::to_string(n) + ": " + std::strerror(errno));
    }
}

uint32_t Target::iram_word(uint32_t address) const
{
    unsigned int word = 0;
    // Adding the core number relies on the two IRAM ids being consecutive. The length is in bytes
    // but the result counts words, so 4 bytes read well give 1.
    if (prussdrv_pru_read_memory(PRUSS0_PRU0_IRAM + pru_, address, &word, 4) != 1) {
        if (errno == EBUSY)
            throw DebugError(name() + " is running: halt it first");
        throw DebugError("cannot read IRAM word " + std::to_string(address) + ": " + std::strerror(errno));
    }
    return word;
}

void Target::write_iram(uint32_t address, uint32_t word)
{
    const unsigned int value = word;
    if (prussdrv_pru_write_memory(PRUSS0_PRU0_IRAM + pru_, address, &value, 4) != 1)
        throw DebugError("cannot write IRAM word " + std::to_string(address));
}

std::string Memories::names() { return "pru0-dram, pru1-dram, shared, pru0-iram, pru1-iram, ddr"; }

// Turns a name and a range into a library id, or throws. read() and write() both come through here
// first, so the limits are checked in one place and before any access.
Memories::Region Memories::region(const std::string& memory, uint32_t word, uint32_t count) const
{
    Region r{};
    if (memory == "pru0-dram" || memory == "pru1-dram") {
        // The fourth character of the name is the core's digit. The name was compared whole just
        // above, so it can only be 0 or 1.
        r = {memory[3] == '0' ? PRUSS0_PRU0_DATARAM : PRUSS0_PRU1_DATARAM, 2048};
    } else if (memory == "shared") {
        if (prussdrv_version() != PRUSS_V2)
            throw DebugError("no shared RAM on this processor (AM33XX only)");
        r = {PRUSS0_SHARED_DATARAM, 3072};
    } else if (memory == "pru0-iram" || memory == "pru1-iram") {
        const int core = memory[3] - '0';
        r = {PRUSS0_PRU0_IRAM + core, target_.iram_words(), core};
    } else if (memory == "ddr") {
        // The pool's size comes in bytes; a remainder of less than a word is not reachable.
        r = {-1, prussdrv_extmem_size() / 4};
    } else {
        throw DebugError("no memory '" + shown(memory) + "' (" + names() + ")");
    }
    if (count == 0)
        throw DebugError("the count must be at least 1");
    // The sum is made in 64 bits, since word 0xFFFFFFFF with count 1 would wrap to 0 and pass.
    // With 2048 words, word 2047 and count 1 are accepted; count 2 gives 2049 and is refused as
    // words 2047 to 2048.
    if (static_cast<uint64_t>(word) + count > r.words) {
        throw DebugError(memory + " holds " + std::to_string(r.words) + " words: " +
                         (count == 1 ? "word " + std::to_string(word)
                                     : "words " + std::to_string(word) + " to " +
                                           std::to_string(static_cast<uint64_t>(word) + count - 1)) +
                         (count == 1 ? " lies" : " lie") + std::string(" outside it"));
    }
    // The IRAM asked for may belong to the other core, not to target_, so a temporary Target asks
    // the owner. Data memories keep iram_of at -1 and are open while cores run.
    if (r.iram_of >= 0 && Target(static_cast<unsigned>(r.iram_of)).running())
        throw DebugError("PRU" + std::to_string(r.iram_of) + " is running: halt it first (its IRAM is locked)");
    return r;
}

namespace {

// The pointer is volatile so that each word is really read or written, as a core may change the
// pool at the same time.
volatile uint32_t* ddr_pool()
{
    void* base = nullptr;
    if (prussdrv_map_extmem(&base) != 0 || !base)
        throw DebugError("the DDR pool cannot be mapped");
    return static_cast<volatile uint32_t*>(base);
}

}  // namespace

std::vector<uint32_t> Memories::read(const std::string& memory, uint32_t word, uint32_t count) const
{
    // Comes before the vector is made, so a huge count is refused by the range check instead of
    // being allocated.
    const Region r = region(memory, word, count);
    std::vector<uint32_t> words(count);
    if (r.id < 0) {
        volatile uint32_t* ddr = ddr_pool();
        for (uint32_t i = 0; i < count; ++i)
            words[i] = ddr[word + i];
    } else if (prussdrv_pru_read_memory(static_cast<unsigned>(r.id), word, words.data(), 4 * count) < 0) {
        throw DebugError("cannot read " + memory + ": " + std::strerror(errno));
    }
    return words;
}

void Memories::write(const std::string& memory, uint32_t word, const std::vector<uint32_t>& values) const
{
    // An empty list becomes a count of 0, which region() refuses.
    const Region r = region(memory, word, static_cast<uint32_t>(values.size()));
    if (r.id < 0) {
        volatile uint32_t* ddr = ddr_pool();
        for (size_t i = 0; i < values.size(); ++i)
            ddr[word + i] = values[i];
    } else if (prussdrv_pru_write_memory(static_cast<unsigned>(r.id), word, values.data(),
                                         static_cast<unsigned>(4 * values.size())) < 0) {
        throw DebugError("cannot write " + memory);
    }
}

namespace {

std::string record_path(unsigned pru)
{
    const char* board = std::getenv("PRUSS_SIM_ROOT");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string name = "/pru-debug-pru" + std::to_string(pru) + ".breaks";
    // The simulated board's directory wins over the runtime directory, and a variable set to
    // nothing counts as unset. The core's number is in the name, so sessions on PRU0 and PRU1 do
    // not overwrite each other's record.
    if (board && *board)
        return board + name;
    if (runtime && *runtime)
        return runtime + name;
    return "";
}

// load() compares the whole first line with this text, so after a change of wording the records
// already on disk are ignored.
constexpr char kRecordHeader[] = "# pru-debug: the words under the breakpoints in IRAM (address, word)";

}  // namespace

BreakpointRecord::BreakpointRecord(unsigned pru) : path_(record_path(pru)) {}

// Written whole to a temporary and renamed, so that a kill while it is written leaves the old
// record or the new one.
void BreakpointRecord::save(const Words& originals) const
{
    if (path_.empty())
        return;
    std::ostringstream text;
    text << kRecordHeader << "\n";
    for (const auto& [address, word] : originals) {
        char line[32];
        std::snprintf(line, sizeof line, "%04x %08x\n", address, word);
        text << line;
    }
    const std::string temporary = path_ + ".new";
    const std::string bytes = text.str();
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure: a record with some words missing must not replace a
    // complete one.
    const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0)
        close(fd);
    // A failure here only warns. The breakpoints still go in, and what is lost is the clean-up
    // after a kill.
    if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
        unlink(temporary.c_str());
        std::fprintf(stderr, "pru-debug: warning: cannot keep the breakpoints' words in %s: %s (if this run is "
                             "killed, they stay in IRAM)\n", path_.c_str(), std::strerror(errno ? errno : EIO));
    }
}

BreakpointRecord::Words BreakpointRecord::load() const
{
    Words words;
    if (path_.empty())
        return words;
    std::ifstream in(path_);
    std::string line;
    // A missing file fails here too, so no record and a foreign file both give an empty list.
    if (!std::getline(in, line) || line != kRecordHeader)
        return words;
    while (std::getline(in, line)) {
        unsigned address = 0, word = 0;
        char rest = 0;
        // A line is four hex digits, a space and eight more, 13 characters, as in "0010 240000e4".
        // The %c must find nothing, so a good line converts exactly 2 items; other lines are
        // skipped.
        if (line.size() == 13 && std::sscanf(line.c_str(), "%4x %8x%c", &address, &word, &rest) == 2)
            words.emplace_back(address, word);
    }
    return words;
}

void BreakpointRecord::clear() const
{
    if (!path_.empty())
        unlink(path_.c_str());
}

Patched::Patched(const Breakpoints& breakpoints, Target& target, const BreakpointRecord& record)
    : target_(target), record_(record)
{
    // Outside the try on purpose: if the core runs, nothing has been read or patched and there is
    // nothing to restore.
    target_.require_halted();
    try {
        // All words are read and recorded before the first HALT goes in. Were the two mixed, a
        // kill in between could leave a HALT in IRAM whose original word is in no record.
        for (uint32_t address : breakpoints.addresses())
            originals_.emplace_back(address, target_.iram_word(address));
        if (!originals_.empty())
            record_.save(originals_);
        for (const auto& [address, original] : originals_)
            target_.write_iram(address, kHaltWord);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the words patched
        // so far are put back here. Those not yet patched do not read as HALT and are left as they
        // are.
        restore();
        throw;
    }
}

void Patched::finish()
{
    // Set before the halt, so that when it throws the destructor does not try to stop the core and
    // wait a second time.
    finished_ = true;
    try {
        target_.halt();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

Patched::~Patched()
{
    if (finished_)
        return;
    try {
        // A destructor must not let an exception out, least of all while another one is unwinding,
        // so the failure is printed and the restore goes on.
        target_.halt();
    } catch (const DebugError& error) {
        std::fprintf(stderr, "pru-debug: %s; restoring the breakpoints' words all the same\n", error.what());
    }
    restore();
}

void Patched::restore() noexcept
{
    bool all_back = true;
    for (const auto& [address, original] : originals_) {
        try {
            // A word that is no longer our HALT was written since (a new image): it stays.
            bool ours = true;
            // The inner try keeps a failed read from skipping the write: ours stays true and the
            // word is still put back. Only a failed write reaches the outer handler.
            try {
                ours = target_.iram_word(address) == kHaltWord;
            } catch (const DebugError&) {
                // Locked (a core that would not stop): put the word back regardless.
            }
            if (ours)
                target_.write_iram(address, original);
        } catch (const DebugError& error) {
            std::fprintf(stderr, "pru-debug: %s: the breakpoint at 0x%04x is still in IRAM\n", error.what(), address);
            all_back = false;
        }
    }
    // The record goes only when no write failed, so a later run can still repair what stayed.
    // Without breakpoints it is not touched either, as it may then be the one a killed run left.
    if (all_back && !originals_.empty())
        record_.clear();
    // Makes a second call do nothing.
    originals_.clear();
}
