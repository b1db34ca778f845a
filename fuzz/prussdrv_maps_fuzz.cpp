// SPDX-License-Identifier: MIT
// The library's open against sysfs map files of any content, on boards of each variant and on
// two whose memory file is shorter than their window says (the first input byte picks the board
// and the event-out line; then the four files, cut at NULs, a missing one left out). The open either fails with a reason or
// succeeds with exactly the values written, on a window whose every block can be touched.
#include "fuzz_support.h"
#include "prussdrv.h"
#include "prussdrv_status.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

const char* const kMapFiles[] = {"map0/addr", "map0/size", "map1/addr", "map1/size"};

struct FuzzBoard {
    std::string root;
    uint32_t last_window_byte;  // the end of the variant's last block
};

// An AM33XX board whose memory file ends before the window its map files describe.
FuzzBoard short_board(const char* name, off_t bytes)
{
    const pruss_sim::Board board = pruss_fuzz::make_board(name);
    if (truncate(board.memory_path().c_str(), bytes) != 0)
        pruss_fuzz::finding("cannot shorten a memory file");
    return FuzzBoard{board.dir(), 0x3A000};
}

constexpr size_t kBoards = 5;

const FuzzBoard* boards()
{
    static const FuzzBoard made[] = {
        {pruss_fuzz::make_board("am33xx").dir(), 0x3A000},
        {pruss_fuzz::make_board("am18xx", {pruss_sim::Variant::am18xx}).dir(), 0xD000},
        {pruss_fuzz::make_board("unknown", {pruss_sim::Variant::unknown}).dir(), 0x3A000},
        short_board("short-window", 0x21000),  // the library's reads fit, a program's do not
        short_board("short-intc", 0x10000),    // the revision word is past the end
    };
    return made;
}

// The documented form: "0x", hexadecimal digits, an optional newline; short enough to be read
// whole and small enough for an unsigned long.
std::optional<unsigned long> documented_value(const std::string& text)
{
    std::string digits = text;
    if (!digits.empty() && digits.back() == '\n')
        digits.pop_back();
    if (text.size() >= 31 || digits.size() < 3 || digits.compare(0, 2, "0x") != 0)
        return std::nullopt;
    digits.erase(0, 2);
    unsigned long value = 0;
    for (char c : digits) {
        const char* hex = "0123456789abcdefABCDEF";
        const char* at = c ? std::strchr(hex, c) : nullptr;
        if (!at)
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(at - hex < 16 ? at - hex : at - hex - 6);
        if (value > (~0ul >> 4))
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const FuzzBoard& board = boards()[data[0] % kBoards];
    const unsigned line = data[0] / kBoards % 8;
    const std::vector<std::string> fields = pruss_fuzz::split_fields(data + 1, size - 1, 4);

    std::optional<unsigned long> values[4];
    for (size_t i = 0; i < 4; ++i) {
        const std::string path = board.root + "/sys/class/uio/uio0/maps/" + kMapFiles[i];
        if (i < fields.size()) {
            pruss_fuzz::write_file(path, fields[i]);
            values[i] = documented_value(fields[i]);
        } else {
            unlink(path.c_str());
        }
    }

    setenv("PRUSS_SIM_ROOT", board.root.c_str(), 1);
    prussdrv_init();
    const int opened = prussdrv_open(line);
    const char* reason = prussdrv_strfailure(prussdrv_open_failure());
    if (!reason || !*reason)
        pruss_fuzz::finding("a failure without a description");
    if (opened == 0) {
        for (const std::optional<unsigned long>& value : values) {
            if (!value)
                pruss_fuzz::finding("opened with a map file that is not a 0x number");
        }
        void* base = nullptr;
        if (prussdrv_map_prumem(PRUSS0_PRU0_DATARAM, &base) != 0)
            pruss_fuzz::finding("PRU0 data RAM cannot be mapped after a successful open");
        if (prussdrv_get_phys_addr(base) != static_cast<unsigned int>(*values[0]))
            pruss_fuzz::finding("map0/addr read wrongly");
        if (prussdrv_extmem_size() != static_cast<unsigned int>(*values[3]))
            pruss_fuzz::finding("map1/size read wrongly");
        // Both ends of the window's blocks and of the DDR pool: a page past the memory file
        // would fault here.
        volatile uint32_t* window = static_cast<volatile uint32_t*>(base);
        (void)window[0];
        (void)window[board.last_window_byte / 4 - 1];
        void* ddr = nullptr;
        if (prussdrv_map_extmem(&ddr) == 0 && *values[3] >= 4) {
            volatile uint8_t* pool = static_cast<volatile uint8_t*>(ddr);
            (void)pool[0];
            (void)pool[*values[3] - 1];
        }
    }
    prussdrv_exit();
    return 0;
}
