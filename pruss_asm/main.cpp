// SPDX-License-Identifier: MIT
// pruss-asm: assembles a PRU source file into the instruction RAM image and, for a source with
// a .data section, the data RAM image.
#include "assembler.h"
#include "image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: pruss-asm SOURCE -o TEXT_IMAGE [--data DATA_IMAGE]\n"
    "Assembles PRU assembly SOURCE into TEXT_IMAGE (instruction RAM words, little-endian) and,\n"
    "for a source with a .data section, DATA_IMAGE (data RAM bytes). See man pruss-asm.\n";

struct Options {
    std::string source;
    std::string text_image;
    std::string data_image;
};

int usage_error(const std::string& reason)
{
    std::fprintf(stderr, "pruss-asm: %s\n%s", reason.c_str(), kUsageText);
    return kUsage;
}

// Fills `options`; returns -1 to go on, or the exit status.
int parse_arguments(int argc, char** argv, Options& options)
{
    // Help only as the first argument, as every tool of ours; later it is an unknown option.
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
        return std::fputs(kUsageText, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : kFailed;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" || arg == "--data") {
            if (i + 1 >= argc) return usage_error(arg + " needs a file name");
            (arg == "-o" ? options.text_image : options.data_image) = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else if (options.source.empty()) {
            options.source = arg;
        } else {
            return usage_error("one source file only ('" + options.source + "' and '" + arg + "')");
        }
    }
    if (options.source.empty()) return usage_error("no source file given");
    if (options.text_image.empty()) return usage_error("no output file given (-o text.bin)");
    if (options.text_image == options.data_image)
        return usage_error("the text and data images must be different files");
    return -1;
}

bool read_source(const std::string& path, std::string& text)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        std::fprintf(stderr, "pruss-asm: %s: %s\n", path.c_str(), std::strerror(EISDIR));
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "pruss-asm: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // Far above any program for a 2048-word RAM; an endless input (a device, a pipe) stops here.
    constexpr size_t kMaxSource = 16u << 20;
    text.clear();
    char chunk[65536];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(file.gcount()));
        if (text.size() > kMaxSource) {
            std::fprintf(stderr, "pruss-asm: %s: more than 16 MiB, too big for a PRU source\n", path.c_str());
            return false;
        }
    }
    if (file.bad()) {
        std::fprintf(stderr, "pruss-asm: %s: read error\n", path.c_str());
        return false;
    }
    return true;
}

void report(const std::string& source, const std::vector<pruss_asm::Diagnostic>& errors)
{
    for (const pruss_asm::Diagnostic& error : errors) {
        if (error.line > 0)
            std::fprintf(stderr, "%s:%d: error: %s\n", source.c_str(), error.line, error.reason.c_str());
        else
            std::fprintf(stderr, "%s: error: %s\n", source.c_str(), error.reason.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    const int status = parse_arguments(argc, argv, options);
    if (status >= 0) return status;

    std::string source;
    if (!read_source(options.source, source)) return kFailed;

    pruss_asm::Assembly assembly = pruss_asm::assemble(source);
    if (assembly.ok() && assembly.has_data && options.data_image.empty())
        assembly.errors.push_back({0, "the source has a .data section: name its image with --data data.bin"});
    if (!assembly.ok()) {
        report(options.source, assembly.errors);
        return kFailed;
    }

    std::vector<pruss_asm::OutputFile> files = {{options.text_image, pruss_asm::little_endian(assembly.text)}};
    if (!options.data_image.empty()) files.push_back({options.data_image, assembly.data});
    const std::string failure = pruss_asm::write_files_atomically(files);
    if (!failure.empty()) {
        std::fprintf(stderr, "pruss-asm: %s\n", failure.c_str());
        return kFailed;
    }
    return 0;
}
