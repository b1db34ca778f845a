// SPDX-License-Identifier: MIT
// pruss-sim's load, uart, pins and devmem commands on the target's own board. The first byte
// picks the command; the fields after it (cut at NULs) are its words. For load the words are
// the core and the two images' bytes, which go into files of the target's; for uart the first
// field is the serial log's contents. No fuzzed word is ever a path, and none of the commands
// waits (uart --watch is left out). Whatever the words, the status is 0, 1 or 2, nothing
// escapes, and the board is put back as made after each input.
#include "board.h"
#include "commands.h"
#include "fuzz_support.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxFields = 12;

const pruss_fuzz::PristineBoard& commands()
{
    static const pruss_fuzz::PristineBoard made("commands");
    return made;
}

const pruss_sim::Board& board() { return commands().board(); }

// What the commands may change: the memory file, the levels file, the host's queued accesses.
void restore_board()
{
    commands().restore_memory();
    for (const char* name : {"pins.in", "devmem.queue", "uart0.out"}) {
        std::error_code ignored;
        std::filesystem::remove(board().dir() + "/" + name, ignored);
    }
}

void dispatch_checked(const pruss_sim::Args& args)
{
    const int status = pruss_sim::dispatch(args);
    if (status < 0 || status > 2)
        pruss_fuzz::finding("an exit status other than 0, 1 or 2");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pruss_fuzz::silence_standard_output();
    commands();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<std::string> fields = pruss_fuzz::split_fields(data + 1, size - 1, kMaxFields);
    const std::string dir = board().dir();
    switch (data[0] % 4) {
    case 0: {  // load DIR CORE TEXT [DATA]
        fields.resize(std::max<size_t>(fields.size(), 2));
        const std::string text = pruss_fuzz::scratch_dir() + "/text.bin", image = pruss_fuzz::scratch_dir() + "/data.bin";
        pruss_fuzz::write_file(text, fields[1]);
        pruss_sim::Args args{"load", dir, fields[0], text};
        if (fields.size() > 2) {
            pruss_fuzz::write_file(image, fields[2]);
            args.push_back(image);
        }
        dispatch_checked(args);
        break;
    }
    case 1: {  // uart DIR [WORD...] on a log of the input's bytes
        pruss_fuzz::write_file(dir + "/uart0.out", fields[0]);
        pruss_sim::Args args{"uart", dir};
        for (size_t i = 1; i < fields.size(); ++i) {
            if (fields[i] != "--watch")
                args.push_back(fields[i]);
        }
        dispatch_checked(args);
        break;
    }
    default: {  // pins DIR WORD..., devmem DIR WORD...
        pruss_sim::Args args{data[0] % 4 == 2 ? "pins" : "devmem", dir};
        args.insert(args.end(), fields.begin(), fields.end());
        dispatch_checked(args);
        break;
    }
    }
    restore_board();
    return 0;
}
