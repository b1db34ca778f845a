// SPDX-License-Identifier: MIT
#include "board.h"
#include "live_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "memory_file.h"

namespace fs = std::filesystem;

namespace pruss_sim {
namespace {

// The window is padded to this unit in the memory file, so the DDR pool starts at a page-aligned
// offset, as mmap requires of a mapping's offset.
constexpr uint32_t kPage = 4096;
constexpr int kUioDevices = 8;
constexpr const char* kMemoryFile = "pruss.mem";
// The presence of this file is what marks a directory as a board: create() refuses a directory
// that has it and the Board constructor rejects one that lacks it.
constexpr const char* kDescriptionFile = "board.conf";
constexpr const char* kRunStatusFile = "run.status";
// Offsets from Layout::intc, not from the window. They match ESR0, SRSR0, CMR0, HMR0, HIER and GER
// in pruss_intc.h and must stay equal to them, since both work on the same words.
constexpr uint32_t kIntcEnable = 0x300, kIntcRaw = 0x200, kIntcCmr = 0x400, kIntcHmr = 0x800,
                   kIntcHier = 0x1500, kIntcGer = 0x010;

// Byte offsets from the start of the window; two-element arrays are indexed by PRU number. A cfg
// of 0 can mean "none" because offset 0 is already PRU0's data RAM in both layouts.
struct Layout {
    uint32_t dataram[2];
    uint32_t iram[2];
    uint32_t iram_size;
    uint32_t control[2];
    uint32_t intc;
    bool has_shared;
    uint32_t cfg;  // 0: none
};

// REVID, SYSCFG (STANDBY_INIT set: firmware opens the OCP master port itself), CGR, MII_RT.
constexpr std::pair<uint32_t, uint32_t> kCfgResetValues[] = {
    {0x00, 0x47000000}, {0x04, 0x1A}, {0x10, 0x24924}, {0x2C, 1}};

constexpr Layout kAm33xxLayout{{0x00000, 0x02000}, {0x34000, 0x38000}, 0x2000,
                               {0x22000, 0x24000}, 0x20000, true, 0x26000};
constexpr Layout kAm18xxLayout{{0x0000, 0x2000}, {0x8000, 0xC000}, 0x1000,
                               {0x7000, 0x7800}, 0x4000, false, 0};

// Boards of unknown revision keep the AM33XX layout: only the revision word differs.
const Layout& layout_of(Variant variant)
{
    return variant == Variant::am18xx ? kAm18xxLayout : kAm33xxLayout;
}

bool valid_window_size(uint32_t bytes)
{
    // Multiples of 4 keep the window a whole number of words. The upper bound keeps the later
    // 32-bit sums small: the largest memory file is 0x1000000 + 0x40000 = 0x1040000 bytes.
    return bytes != 0 && bytes % 4 == 0 && bytes <= 0x1000000;
}

uint32_t round_to_page(uint32_t bytes)
{
    // Rounds up, leaving exact multiples alone: 4100 gives (4100 + 4095) / 4096 = 2 pages, 8192
    // bytes, while 4096 stays 4096. The addition would wrap for values near UINT32_MAX, so callers
    // need a size that valid_window_size() accepts.
    return (bytes + kPage - 1) / kPage * kPage;
}

std::string hex(uint32_t value, int width = 8)
{
    // `width` is a minimum number of digits, so a larger value is printed in full. The buffer
    // needs 11 bytes for "0x", eight digits and the terminating NUL.
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", width, value);
    return text;
}

void write_text(const fs::path& path, const std::string& text)
{
    // Errors stick to the stream, so the one test after flush() covers a failed open, write or
    // flush. Leaving the flush to the destructor would lose the error.
    std::ofstream out(path);
    out << text;
    if (!out.flush())
        throw BoardError("cannot write " + path.string());
}

void create_sysfs(const fs::path& root, const BoardShape& shape)
{
    for (int n = 0; n < kUioDevices; ++n) {
        fs::path uio = root / "sys/class/uio" / ("uio" + std::to_string(n));
        fs::create_directories(uio);
        write_text(uio / "name", "pruss_evt" + std::to_string(n) + "\n");
        write_text(uio / "version", "1.0\n");
    }
    // with_map1 counts only when with_maps is set, because this return comes first.
    if (!shape.with_maps)
        return;
    fs::path maps = root / "sys/class/uio/uio0/maps";
    uint32_t window_phys = shape.variant == Variant::am18xx ? 0x01c30000 : 0x4a300000;
    fs::create_directories(maps / "map0");
    write_text(maps / "map0/addr", hex(window_phys) + "\n");
    write_text(maps / "map0/size", hex(shape.window_size) + "\n");
    if (!shape.with_map1)
        return;
    fs::create_directories(maps / "map1");
    write_text(maps / "map1/addr", hex(kDdrPoolPhys) + "\n");
    write_text(maps / "map1/size", hex(kDdrPoolSize) + "\n");
}

void create_devices(const fs::path& root)
{
    fs::create_directories(root / "dev");
    // The link target is relative to dev/, so the links still resolve after the board directory is
    // moved. They are made before the memory file exists, which a symlink allows.
    for (int n = 0; n < kUioDevices; ++n)
        fs::create_symlink(fs::path("..") / kMemoryFile, root / "dev" / ("uio" + std::to_string(n)));
}

// Base 0 accepts decimal, 0x hexadecimal and leading-0 octal, so the "0x00080000" that create()
// writes reads back. Trailing characters, as in "12abc", are refused through `used`. Every failure
// is a std::exception, which the Board constructor relies on when it catches.
uint32_t parse_number(const std::string& text)
{
    size_t used = 0;
    unsigned long value = std::stoul(text, &used, 0);
    if (used != text.size() || value > UINT32_MAX)
        throw std::invalid_argument(text);
    return static_cast<uint32_t>(value);
}

}  // namespace

// These strings are also the file format: create() writes them to the description file and
// parse_variant() reads them back, so changing one makes existing boards unreadable.
const char* variant_name(Variant variant)
{
    switch (variant) {
    case Variant::am33xx:
        return "am33xx";
    case Variant::am18xx:
        return "am18xx";
    case Variant::unknown:
        break;
    }
    return "unknown";
}

// Compares against variant_name() so that the two directions cannot disagree. A new enumerator
// must be added to this list as well, or its name will not parse.
std::optional<Variant> parse_variant(const std::string& name)
{
    for (Variant v : {Variant::am33xx, Variant::am18xx, Variant::unknown}) {
        if (name == variant_name(v))
            return v;
    }
    return std::nullopt;
}

// Lists the names without regard to variant, so memory_region() may still return nullopt for one
// of them. "ddr" is not in the list; the error text in memory_word_offset() adds it separately.
const std::vector<std::string>& memory_names()
{
    static const std::vector<std::string> names{"pru0-dram", "pru1-dram", "shared", "pru0-iram",
                                                "pru1-iram"};
    return names;
}

std::vector<std::pair<uint32_t, uint32_t>> reset_words(Variant variant, uint32_t window_size)
{
    const Layout& layout = layout_of(variant);
    const uint32_t revision = variant == Variant::am33xx   ? kAm33xxRevision
                              : variant == Variant::am18xx ? kAm18xxRevision
                                                           : kUnknownRevision;
    std::vector<std::pair<uint32_t, uint32_t>> words;
    // A small window can end before a register block. Such words are dropped, because past the
    // window they would land in the padding or the DDR pool. With a window of 0x22004 bytes an
    // AM33XX board gets the INTC revision and PRU0's CONTROL (0x22000 + 4 just fits) but not
    // PRU1's CONTROL at 0x24000.
    auto add_if_inside = [&](uint32_t offset, uint32_t value) {
        if (offset + 4 <= window_size)
            words.emplace_back(offset, value);
    };
    add_if_inside(layout.intc, revision);
    add_if_inside(layout.control[0], kControlResetValue);
    add_if_inside(layout.control[1], kControlResetValue);
    if (layout.cfg) {
        for (const auto& [reg, value] : kCfgResetValues)
            add_if_inside(layout.cfg + reg, value);
    }
    return words;
}

uint32_t memory_file_size(uint32_t window_size)
{
    // With the default window this is 0x80000 + 0x40000 = 0xC0000 bytes. create() computes the
    // same sum when it makes the file, so the two must change together.
    return round_to_page(window_size) + kDdrPoolSize;
}

std::optional<Region> memory_region(Variant variant, uint32_t window_size, const std::string& memory)
{
    // The offsets inside the window come from the layout alone; window_size matters only for
    // "ddr", whose region starts after the padded window.
    const Layout& layout = layout_of(variant);
    if (memory == "pru0-dram")
        return Region{layout.dataram[0], 0x2000};
    if (memory == "pru1-dram")
        return Region{layout.dataram[1], 0x2000};
    if (memory == "shared")
        return layout.has_shared ? std::optional<Region>(Region{0x10000, 0x3000}) : std::nullopt;
    if (memory == "pru0-iram")
        return Region{layout.iram[0], layout.iram_size};
    if (memory == "pru1-iram")
        return Region{layout.iram[1], layout.iram_size};
    if (memory == "ddr")
        return Region{round_to_page(window_size), kDdrPoolSize};
    return std::nullopt;
}

static uint32_t checked_words(uint64_t base, uint64_t limit, const std::string& memory, uint64_t word, uint64_t count)
{
    // `limit` is an exclusive end. For pru0-dram (base 0, limit 0x2000) word 2047 gives offset
    // 0x1FFC, and one word ends exactly at 0x2000 and passes; word 2048 is refused. Capping word
    // and count at UINT32_MAX keeps both multiplications by 4 from wrapping in 64 bits.
    const uint64_t offset = base + 4 * word;
    if (word > UINT32_MAX || count > UINT32_MAX || offset + 4 * count > limit)
        throw MemoryRangeError("words " + std::to_string(word) + " to " + std::to_string(word + count - 1) +
                               " run past the end of " + memory);
    return static_cast<uint32_t>(offset);
}

uint32_t memory_word_offset(Variant variant, uint32_t window_size, const std::string& memory, uint64_t word,
                            uint64_t count)
{
    // A misspelt name and a memory that this variant lacks both come back as nullopt and get the
    // same MemoryNameError.
    const std::optional<Region> region = memory_region(variant, window_size, memory);
    if (!region) {
        std::string names;
        for (const std::string& name : memory_names())
            names += name + ", ";
        throw MemoryNameError("no memory '" + memory + "' on an " + variant_name(variant) + " board (" + names +
                              "ddr, or a byte offset)");
    }
    // The limit is the end of the named region, not of the file, so a run of words cannot spill
    // from pru0-dram into pru1-dram, although the two are adjacent.
    return checked_words(region->offset, static_cast<uint64_t>(region->offset) + region->size, memory, word, count);
}

uint32_t memory_word_offset(uint32_t window_size, uint64_t byte_offset, const std::string& shown, uint64_t word,
                            uint64_t count)
{
    if (byte_offset % 4 != 0)
        throw MemoryNameError("memory offset " + shown + " is not a multiple of 4");
    // Here the limit is the whole memory file, so unlike the named form a run may cross from one
    // memory into the next.
    const uint32_t size = memory_file_size(window_size);
    return checked_words(byte_offset, size, "the memory file (" + hex(size) + " bytes) from byte offset " + shown,
                         word, count);
}

Board Board::create(const std::string& dir, const BoardShape& shape)
{
    // Checked before anything is created, so a bad size leaves no directory behind.
    if (!valid_window_size(shape.window_size))
        throw BoardError("window size " + hex(shape.window_size) +
                         " must be a non-zero multiple of 4, at most 0x1000000");
    fs::path root(dir);
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        throw BoardError("cannot create " + dir + ": " + error.message());
    if (fs::exists(root / kDescriptionFile))
        throw BoardError(dir + " already holds a board: remove it first, or give another directory");

    create_sysfs(root, shape);
    if (shape.with_devices)
        create_devices(root);
    MemoryFile::create((root / kMemoryFile).string(), round_to_page(shape.window_size) + kDdrPoolSize);
    // Written after the memory file and before the board is opened: the constructor below reads
    // the variant and window size back from it. The "adc" line is present only for a reset ADC;
    // without it adc_reset_ keeps its false default.
    write_text(root / kDescriptionFile, std::string("variant ") + variant_name(shape.variant) +
                                            "\nwindow-size " + hex(shape.window_size) + "\n" +
                                            (shape.adc_reset ? "adc reset\n" : ""));

    Board board(dir);
    for (const auto& [offset, value] : reset_words(shape.variant, shape.window_size))
        board.write_word(offset, value);
    // On a layout without CFG this works out as 4, which is a word of PRU0's data RAM, so the test
    // of cfg below must stay. The update has to follow the reset words, which set SYSCFG to 0x1A;
    // clearing 0x10 leaves 0x0A.
    const uint32_t syscfg = layout_of(shape.variant).cfg + 0x04;
    if (shape.ocp_open && layout_of(shape.variant).cfg && syscfg + 4 <= shape.window_size)
        board.write_word(syscfg, board.read_word(syscfg) & ~0x10u);  // STANDBY_INIT
    return board;
}

Board::Board(std::string dir) : dir_(std::move(dir))
{
    std::ifstream in(fs::path(dir_) / kDescriptionFile);
    if (!in)
        throw BoardError(dir_ + " is not a simulated board (no " + kDescriptionFile +
                         "); make one with: pruss-sim create " + dir_);
    std::string key, value;
    bool have_variant = false, have_size = false;
    // Reads whitespace-separated pairs in any order. Unknown keys are passed over, and for a
    // repeated variant or adc key the last one counts.
    while (in >> key >> value) {
        if (key == "variant") {
            auto variant = parse_variant(value);
            // "unknown" is a valid variant in its own right, so a name that does not parse has to
            // be told apart by this flag and not by the fallback value.
            have_variant = variant.has_value();
            variant_ = variant.value_or(Variant::unknown);
        } else if (key == "adc") {
            adc_reset_ = value == "reset";
        } else if (key == "window-size") {
            // A bad number is swallowed here on purpose of the check below: have_size stays false
            // and the file is reported as damaged, with the same BoardError as for a missing key.
            try {
                window_size_ = parse_number(value);
                have_size = true;
            } catch (const std::exception&) {
            }
        }
    }
    // create() makes no other size; a larger one would wrap memory_size() round.
    if (!have_variant || !have_size || !valid_window_size(window_size_))
        throw BoardError(dir_ + "/" + kDescriptionFile + " is damaged");
}

std::string Board::memory_path() const
{
    return (fs::path(dir_) / kMemoryFile).string();
}

uint32_t Board::memory_size() const
{
    return memory_file_size(window_size_);
}

// The sum is done in 64 bits so that a high offset cannot wrap below the limit. On a default board
// of 0xC0000 bytes, offset 0xBFFFC passes with one word and fails with two.
static void check_range(const Board& board, uint32_t offset, size_t count)
{
    if (offset % 4 != 0)
        throw BoardError("offset " + hex(offset) + " is not a multiple of 4");
    if (static_cast<uint64_t>(offset) + 4 * static_cast<uint64_t>(count) > board.memory_size())
        throw BoardError("offset " + hex(offset) + " with " + std::to_string(count) +
                         " words runs past the board memory (" + hex(board.memory_size()) + " bytes)");
}

uint32_t Board::read_word(uint32_t offset) const
{
    return read_words(offset, 1).front();
}

void Board::write_word(uint32_t offset, uint32_t value)
{
    write_words(offset, {value});
}

std::vector<uint32_t> Board::read_words(uint32_t offset, size_t count) const
{
    check_range(*this, offset, count);
    // The file is opened for this call alone. Words are loaded one after another, so while another
    // process writes to the same file the result may mix older and newer words.
    const MemoryFile memory(*this, MemoryFile::Access::read_only, offset + 4 * count);
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < count; ++i)
        words[i] = memory.load(offset + 4 * static_cast<uint32_t>(i));
    return words;
}

void Board::write_words(uint32_t offset, const std::vector<uint32_t>& values)
{
    // The whole range is checked before the first store, so a range error leaves the memory
    // unchanged.
    check_range(*this, offset, values.size());
    const MemoryFile memory(*this, MemoryFile::Access::read_write, offset + 4 * values.size());
    for (size_t i = 0; i < values.size(); ++i)
        memory.store(offset + 4 * static_cast<uint32_t>(i), values[i]);
}

std::optional<Region> Board::region(const std::string& memory) const
{
    return memory_region(variant_, window_size_, memory);
}

uint32_t Board::intc_offset() const
{
    return layout_of(variant_).intc;
}

uint32_t Board::control_offset(unsigned pru) const
{
    // The mask keeps the index inside the two-element array: 2 selects PRU0 and 3 selects PRU1.
    return layout_of(variant_).control[pru & 1];
}

PruState Board::pru(unsigned pru) const
{
    PruState state;
    // CONTROL is read once, so all the fields describe the same moment. The upper half holds the
    // start address in 4-byte instruction words: 0x00100003 means running, starting at 0x10 * 4 =
    // 0x40.
    state.control = read_word(control_offset(pru));
    state.running = state.control & 0x2;
    state.sleeping = state.control & 0x4;
    state.start_address = (state.control >> 16) * 4;
    return state;
}

IntcState Board::intc() const
{
    // Nothing here tests that the INTC block lies inside the window; with a small one these reads
    // would return other memory or throw. describe() makes that test before it calls this.
    const uint32_t base = intc_offset();
    IntcState state;
    state.revision = read_word(base);
    state.global_enable = read_word(base + kIntcGer) & 1;
    // The first word holds events 0 to 31 and the second 32 to 63, so bit 3 of the second word
    // becomes bit 35. The cast must come before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    auto pair = [&](uint32_t reg) {
        std::vector<uint32_t> w = read_words(base + reg, 2);
        return static_cast<uint64_t>(w[1]) << 32 | w[0];
    };
    state.enabled_events = pair(kIntcEnable);
    state.pending_events = pair(kIntcRaw);
    // Four events share a word, one byte each: event 17 is in cmr[4], shifted down by 8. The mask
    // keeps four bits, so a channel of 10 to 15 can come out although only 0 to 9 exist, and users
    // of channel_of_event must check it before indexing.
    std::vector<uint32_t> cmr = read_words(base + kIntcCmr, 16);
    for (unsigned e = 0; e < 64; ++e)
        state.channel_of_event[e] = (cmr[e / 4] >> (8 * (e % 4))) & 0xF;
    // Same packing as CMR, for ten channels: channel 9 is byte 1 of hmr[2]. Hosts of 10 to 15 are
    // possible here too.
    std::vector<uint32_t> hmr = read_words(base + kIntcHmr, 3);
    for (unsigned c = 0; c < 10; ++c)
        state.host_of_channel[c] = (hmr[c / 4] >> (8 * (c % 4))) & 0xF;
    state.enabled_hosts = read_word(base + kIntcHier) & 0x3FF;
    return state;
}

namespace {

// ENABLE asks the core to run; only a `pruss-sim run` makes it so.
std::string describe_pru(const PruState& pru, bool executed, const std::string& dir)
{
    // `executed` says whether a live run exists, since the ENABLE bit alone does not show that
    // instructions are being carried out. For a core that is not enabled, CONTROL bit 0 separates
    // one held in reset (0) from one merely halted (1, as on a fresh board).
    std::ostringstream out;
    if (pru.running && !executed)
        out << "enabled but not executed, started at " << hex(pru.start_address, 4);
    else if (pru.running)
        out << "running, started at " << hex(pru.start_address, 4);
    else if ((pru.control & 1) == 0)
        out << "halted, held in reset";
    else
        out << "halted";
    if (pru.sleeping)
        out << ", sleeping";
    out << " (CONTROL " << hex(pru.control) << ")";
    if (pru.running && !executed)
        out << "; start `pruss-sim run " << dir << "`";
    return out.str();
}

std::string describe_host(unsigned host)
{
    if (host < 2)
        return "host " + std::to_string(host) + " (PRU R31 bit " + std::to_string(30 + host) + ")";
    if (host < 10)
        return "host " + std::to_string(host) + " (event-out line " + std::to_string(host - 2) + ")";
    return "host " + std::to_string(host) + " (no such host)";
}

std::string bit_list(uint64_t bits, unsigned count)
{
    std::string list;
    for (unsigned i = 0; i < count; ++i) {
        // The shift binds tighter than the `&`, so this tests bit i. A value of 5 gives "0 2".
        // `count` may be at most 64, the width of `bits`.
        if (bits >> i & 1)
            list += (list.empty() ? "" : " ") + std::to_string(i);
    }
    return list.empty() ? "none" : list;
}

}  // namespace

std::string with_nuls_shown(const std::string& text)
{
    std::string shown;
    // Walks the string by its length, so it continues past an embedded NUL; each one becomes the
    // two characters backslash and 0.
    for (char c : text)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return shown;
}

std::optional<input_file::Contents> read_board_file(const std::string& path, size_t limit)
{
    input_file::Contents contents = input_file::read_whole(path, limit);
    // A missing file must be singled out before the general failure test, which would otherwise
    // turn it into an error.
    if (contents.status == input_file::Contents::Status::failed && contents.error == ENOENT)
        return std::nullopt;
    if (contents.status == input_file::Contents::Status::failed)
        throw BoardError("cannot read " + path + ": " + contents.reason);
    return contents;
}

void replace_file(const std::string& path, const std::string& text)
{
    // Being in the same directory keeps the rename within one file system, where it replaces the
    // target in a single step. The process id keeps two processes that replace the same file from
    // writing to one temporary.
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        errno = 0;
        out << text;
        if (!out.flush()) {
            // The error number is saved before close() and remove(), which may overwrite it.
            // Streams are not bound to set errno, so a zero falls back to EIO.
            const int error = errno ? errno : EIO;
            out.close();
            std::remove(temporary.c_str());
            throw BoardError("cannot write " + path + ": " + std::strerror(error));
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // The message is built first because remove() may change errno.
        const std::string message = "cannot put " + path + " in place: " + std::strerror(errno);
        std::remove(temporary.c_str());
        throw BoardError(message);
    }
}

void write_run_status(const Board& board, const RunStatus& status)
{
    // One "key value" pair per line, in the form read_run_status() parses. A value runs to the end
    // of its line, so the state and error texts must not contain a line break.
    const fs::path path = fs::path(board.dir()) / kRunStatusFile;
    std::ostringstream out;
    out << "pid " << status.pid << "\nspeed " << status.speed << "\nlag-ms " << status.lag_ms << "\n";
    for (unsigned n = 0; n < 2; ++n) {
        out << "pru" << n << "-state " << status.cores[n].state << "\n";
        out << "pru" << n << "-pc " << status.cores[n].pc << "\n";
        out << "pru" << n << "-error " << status.cores[n].error << "\n";
    }
    // Replaced whole, and on a full disk no half-written status left behind.
    replace_file(path.string(), out.str());
}

void remove_run_status(const Board& board)
{
    // The error_code overload does not throw, so a missing file or a failed deletion goes
    // unreported. A file left behind is still rejected by the process check in read_run_status().
    std::error_code ignored;
    fs::remove(fs::path(board.dir()) / kRunStatusFile, ignored);
}

std::optional<RunStatus> read_run_status(const Board& board)
{
    std::ifstream in(fs::path(board.dir()) / kRunStatusFile);
    if (!in)
        return std::nullopt;
    RunStatus status;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first space only, so a value such as "halted on a program error" survives
        // whole. A line without a space gives the entire line as key and an empty value.
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        try {
            if (key == "pid")
                status.pid = std::stol(value);
            else if (key == "speed")
                status.speed = value;
            else if (key == "lag-ms")
                status.lag_ms = std::stod(value);
            else if (key.size() > 4 && key.compare(0, 3, "pru") == 0 && (key[3] == '0' || key[3] == '1')) {
                // The test above admits only '0' or '1' here, which keeps the index inside
                // cores[2]. For "pru0-state" the remaining field is "-state".
                CoreRunStatus& core = status.cores[key[3] - '0'];
                const std::string field = key.substr(4);
                if (field == "-state")
                    core.state = value;
                else if (field == "-pc")
                    core.pc = static_cast<uint32_t>(std::stoul(value));
                else if (field == "-error")
                    core.error = value;
            }
        } catch (const std::exception&) {
            return std::nullopt;  // damaged: say nothing rather than something wrong
        }
    }
    // A run that was killed leaves its file behind: only a live process counts.
    if (status.pid <= 0 || pruss_sim_live_run(board.dir().c_str()) != status.pid)
        return std::nullopt;
    // Reached only when the recorded pid is that of the board's live run. A file without a pid
    // line leaves pid at 0 and is turned away by the same test.
    return status;
}

std::string describe(const Board& board)
{
    std::ostringstream out;
    out << "board: " << board.dir() << "\n";
    out << "variant: " << variant_name(board.variant()) << ", window " << hex(board.window_size())
        << " bytes\n";
    // Read once, so the lines on both cores and on the emulator come from the same report, and its
    // presence decides whether an enabled core is called running.
    const std::optional<RunStatus> run = read_run_status(board);
    for (unsigned n = 0; n < 2; ++n) {
        if (board.control_offset(n) + 4 > board.window_size())
            out << "PRU" << n << ": outside the window\n";
        else
            out << "PRU" << n << ": " << describe_pru(board.pru(n), run.has_value(), board.dir()) << "\n";
        if (run) {
            out << "  executed by pruss-sim run (pid " << run->pid << "): " << run->cores[n].state
                << ", PC " << hex(run->cores[n].pc, 4) << "\n";
            if (!run->cores[n].error.empty())
                out << "  program error: " << run->cores[n].error << "\n";
        }
    }
    if (run) {
        out << "emulator: " << run->speed << " speed";
        if (run->speed == "real") {
            // A lag under one millisecond counts as keeping up. Larger values are cut to whole
            // milliseconds, so 2.9 prints as 2.
            if (run->lag_ms >= 1)
                out << ", " << static_cast<long long>(run->lag_ms) << " ms behind the 200 MHz clock";
            else
                out << ", keeping up with the 200 MHz clock";
        }
        out << "\n";
    }
    // 0x1504 is the end of HIER, the last register that intc() reads, and equals PRUSS_INTC_SIZE.
    // An AM33XX window must therefore reach 0x21504 bytes and an AM18XX one 0x5504 for the INTC to
    // be shown.
    if (board.intc_offset() + 0x1504 > board.window_size()) {
        out << "INTC: outside the window\n";
        return out.str();
    }
    IntcState intc = board.intc();
    out << "INTC: revision " << hex(intc.revision) << ", host interrupts "
        << (intc.global_enable ? "globally enabled" : "globally disabled") << "\n";
    out << "  enabled events: " << bit_list(intc.enabled_events, 64) << "\n";
    out << "  pending events: " << bit_list(intc.pending_events, 64) << "\n";
    out << "  enabled hosts: " << bit_list(intc.enabled_hosts, 10) << "\n";
    for (unsigned e = 0; e < 64; ++e) {
        unsigned channel = intc.channel_of_event[e];
        // A disabled event on channel 0 looks the same as one that was not set up, so it is left
        // out. A disabled event on another channel is still listed, marked as disabled.
        if (!(intc.enabled_events >> e & 1) && channel == 0)
            continue;
        // host_of_channel has ten entries while a channel can be as high as 15, so the range test
        // must precede the lookup.
        unsigned host = channel < 10 ? intc.host_of_channel[channel] : 0;
        out << "  event " << e << " -> channel " << channel << " -> " << describe_host(host)
            << ((intc.enabled_events >> e & 1) ? "" : ", event disabled")
            << ((intc.enabled_hosts >> host & 1) ? "" : ", host disabled") << "\n";
    }
    return out.str();
}

}  // namespace pruss_sim
