// SPDX-License-Identifier: MIT
// pruss-sim's command line and board file. The first input byte picks the command; the fields
// after it (cut at NULs) are its words, and for read, write and show the first field is the
// board's board.conf; for disasm the whole rest of the input is the text image. Board directories are always the target's own: a fuzzed path never
// reaches the file system. Whatever the words, the command returns 0, 1 or 2 and throws nothing.
#include "board.h"
#include "commands.h"
#include "fuzz_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxFields = 16;

const pruss_fuzz::PristineBoard& sim()
{
    static const pruss_fuzz::PristineBoard made("sim");
    return made;
}

const pruss_sim::Board& board() { return sim().board(); }

int dispatch_checked(const pruss_sim::Args& args)
{
    const int status = pruss_sim::dispatch(args);
    if (status < 0 || status > 2)
        pruss_fuzz::finding("an exit status other than 0, 1 or 2");
    return status;
}

// Command names are lower-case words: any such word but help is left out of the top-level case,
// so no command runs with a directory or file the input names (and none waits, as run does).
bool may_name_a_command(const std::string& word)
{
    if (word.empty() || word == "help")
        return false;
    for (char c : word) {
        if (c < 'a' || c > 'z')
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Reports go nowhere; libFuzzer's -close_fd_mask=2 silences the messages.
    pruss_fuzz::silence_standard_output();
    sim();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<std::string> fields = pruss_fuzz::split_fields(data + 1, size - 1, kMaxFields);
    const std::string conf_path = board().dir() + "/board.conf";
    switch (data[0] % 6) {
    case 0: {  // create, in a directory made afresh
        const std::string dir = pruss_fuzz::scratch_dir() + "/created";
        pruss_sim::Args args{"create", dir};
        args.insert(args.end(), fields.begin(), fields.end());
        dispatch_checked(args);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        break;
    }
    case 1:
    case 2:
    case 3: {
        const char* command = data[0] % 6 == 1 ? "read" : data[0] % 6 == 2 ? "write" : "show";
        pruss_fuzz::write_file(conf_path, fields[0]);
        pruss_sim::Args args{command, board().dir()};
        args.insert(args.end(), fields.begin() + 1, fields.end());
        const int status = dispatch_checked(args);
        if (args[0] == std::string("write") && status == 0)
            sim().restore_memory();
        break;
    }
    case 4: {  // disasm of the rest of the input as a text image, from an origin bits 3..7 pick
        const std::string image = pruss_fuzz::scratch_dir() + "/text.bin";
        pruss_fuzz::write_file(image, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        dispatch_checked({"disasm", image, "--origin", std::to_string((data[0] >> 3) * 64u)});
        break;
    }
    default:  // the top level: help, unknown commands, nothing at all
        if (!may_name_a_command(fields[0]))
            dispatch_checked(fields.size() == 1 && fields[0].empty() ? pruss_sim::Args{} : fields);
        break;
    }
    return 0;
}
