// SPDX-License-Identifier: MIT
// pruss-asm: assembles a PRU source file into the instruction RAM image and, for a source with
// a .data section, the data RAM image; optionally a C header of the image and a listing.
#include "assembler.h"
#include "image_file.h"
#include "operand.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: pruss-asm SOURCE -o TEXT_IMAGE [--data DATA_IMAGE] [-I DIR]... [-D NAME[=VALUE]]...\n"
    "                 [-V0|-V1|-V2|-V3] [--c-array FILE [--c-name NAME]] [--listing FILE]\n"
    "Assembles PRU assembly SOURCE (the classic PRU assembler's dialect) into TEXT_IMAGE\n"
    "(instruction RAM words, little-endian) and, for a source with a .data section, DATA_IMAGE\n"
    "(data RAM bytes). -V3, the AM335x core, is the default. See man pruss-asm.\n";

struct Arguments {
    std::string source;
    std::string text_image, data_image, c_array, listing;
    std::string c_name = "PRUcode";
    pruss_asm::Options options;
};

// A keyword of C (to C23) cannot name the array: the header would not compile.
bool is_c_keyword(const std::string& name)
{
    static const char* const kKeywords[] = {
        "alignas", "alignof", "auto", "bool", "break", "case", "char", "const", "constexpr", "continue",
        "default", "do", "double", "else", "enum", "extern", "false", "float", "for", "goto", "if", "inline",
        "int", "long", "nullptr", "register", "restrict", "return", "short", "signed", "sizeof", "static",
        "static_assert", "struct", "switch", "thread_local", "true", "typedef", "typeof", "typeof_unqual",
        "union", "unsigned", "void", "volatile", "while", "_Alignas", "_Alignof", "_Atomic", "_BitInt", "_Bool",
        "_Complex", "_Decimal128", "_Decimal32", "_Decimal64", "_Generic", "_Imaginary", "_Noreturn",
        "_Static_assert", "_Thread_local"};
    for (const char* keyword : kKeywords)
        if (name == keyword) return true;
    return false;
}

int usage_error(const std::string& reason)
{
    std::fprintf(stderr, "pruss-asm: %s\n%s", reason.c_str(), kUsageText);
    return kUsage;
}

// -I DIR and -IDIR, -D NAME[=VALUE] and -DNAME[=VALUE].
bool valued(const std::string& arg, const char* flag, int argc, char** argv, int& i, std::string& value)
{
    const std::string prefix = flag;
    if (arg.compare(0, prefix.size(), prefix) != 0) return false;
    if (arg.size() > prefix.size()) {
        value = arg.substr(prefix.size());
    } else if (i + 1 < argc) {
        value = argv[++i];
    } else {
        value.clear();
    }
    return true;
}

// Fills `args`; returns -1 to go on, or the exit status.
int parse_arguments(int argc, char** argv, Arguments& args)
{
    // Help only as the first argument, as every tool of ours; later it is an unknown option.
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
        return std::fputs(kUsageText, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : kFailed;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (arg == "-o" || arg == "--data" || arg == "--c-array" || arg == "--listing" || arg == "--c-name") {
            if (i + 1 >= argc) return usage_error(arg + " needs a file name");
            std::string& target = arg == "-o"          ? args.text_image
                                  : arg == "--data"    ? args.data_image
                                  : arg == "--c-array" ? args.c_array
                                  : arg == "--c-name"  ? args.c_name
                                                       : args.listing;
            target = argv[++i];
        } else if (arg.size() == 3 && arg[0] == '-' && arg[1] == 'V' && arg[2] >= '0' && arg[2] <= '3') {
            args.options.core_version = static_cast<unsigned>(arg[2] - '0');
        } else if (valued(arg, "-I", argc, argv, i, value)) {
            if (value.empty()) return usage_error("-I needs a directory");
            args.options.include_dirs.push_back(value);
        } else if (valued(arg, "-D", argc, argv, i, value)) {
            const size_t equals = value.find('=');
            const std::string name = value.substr(0, equals);
            if (const auto reason = pruss_asm::bad_define(name)) return usage_error(*reason);
            args.options.defines.push_back({name, equals == std::string::npos ? "1" : value.substr(equals + 1)});
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else if (args.source.empty()) {
            args.source = arg;
        } else {
            return usage_error("one source file only ('" + args.source + "' and '" + arg + "')");
        }
    }
    if (args.source.empty()) return usage_error("no source file given");
    if (args.text_image.empty() && args.c_array.empty())
        return usage_error("no output file given (-o text.bin, or --c-array FILE)");
    const std::vector<std::string> outputs = {args.text_image, args.data_image, args.c_array, args.listing};
    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
            if (!outputs[a].empty() && outputs[a] == outputs[b])
                return usage_error("'" + outputs[a] + "' is named for two outputs: each needs its own file");
    for (const std::string& output : outputs)
        if (output == args.source) return usage_error("'" + output + "' is the source: an output would overwrite it");
    if (!pruss_asm::is_identifier(args.c_name)) return usage_error("--c-name '" + args.c_name + "' is not a C name");
    if (is_c_keyword(args.c_name)) return usage_error("--c-name '" + args.c_name + "' is a C keyword");
    args.options.file = args.source;
    return -1;
}

void report(const std::vector<pruss_asm::Diagnostic>& diagnostics)
{
    for (const pruss_asm::Diagnostic& d : diagnostics) std::fprintf(stderr, "%s\n", d.text().c_str());
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    const int status = parse_arguments(argc, argv, args);
    if (status >= 0) return status;

    std::string error;
    const std::optional<std::string> source = args.options.read(args.source, error);
    if (!source) {
        std::fprintf(stderr, "pruss-asm: %s: %s\n", args.source.c_str(), error.c_str());
        return kFailed;
    }

    pruss_asm::Assembly assembly = pruss_asm::assemble(*source, args.options);
    if (assembly.ok() && assembly.has_data && args.data_image.empty())
        assembly.errors.push_back({{args.source, 0}, {}, "the source has a .data section: name its image with --data data.bin"});
    report(assembly.warnings);
    if (!assembly.ok()) {
        report(assembly.errors);
        return kFailed;
    }

    std::vector<pruss_asm::OutputFile> files;
    if (!args.text_image.empty()) files.push_back({args.text_image, pruss_asm::little_endian(assembly.text)});
    // An empty data image is one that no loader takes: none is better than a file load refuses.
    if (!args.data_image.empty() && !assembly.data.empty()) files.push_back({args.data_image, assembly.data});
    if (!args.data_image.empty() && assembly.data.empty())
        std::fprintf(stderr, "pruss-asm: warning: the source has no data (.data): %s is not written\n",
                     args.data_image.c_str());
    if (!args.c_array.empty()) files.push_back({args.c_array, bytes_of(pruss_asm::c_array_text(assembly.text, args.c_name))});
    if (!args.listing.empty()) files.push_back({args.listing, bytes_of(pruss_asm::listing_text(assembly))});
    const std::string failure = pruss_asm::write_files_atomically(files);
    if (!failure.empty()) {
        std::fprintf(stderr, "pruss-asm: %s\n", failure.c_str());
        return kFailed;
    }
    return 0;
}
