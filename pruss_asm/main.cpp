// SPDX-License-Identifier: MIT
// pruss-asm: assembles a PRU source file into the instruction RAM image and, for a source with
// a .data section, the data RAM image; optionally a C header of the image and a listing. Takes
// the classic assembler's command line too (-b, -c, ... and names made from the source's), so
// that community Makefiles build unchanged.
#include "assembler.h"
#include "image_file.h"
#include "operand.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Turns the command line into one run of the assembler. parse_arguments fills an Arguments and
// either lets main go on or hands back an exit status: 0 after help, 1 if the help text could not
// be written, 2 for bad usage. main then reads the source through the reader in the options,
// assembles it, prints the diagnostics and builds the requested outputs in memory. They go to
// write_files_atomically in a single call, so a source with errors leaves before that call is
// reached.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: pruss-asm SOURCE -o TEXT_IMAGE [--data DATA_IMAGE] [-I DIR]... [-D NAME[=VALUE]]...\n"
    "                 [-V0|-V1|-V2|-V3] [--c-array FILE [--c-name NAME]] [--listing FILE]\n"
    "       pruss-asm [-bcmlLz] [-IDIR]... [-DNAME[=VALUE]]... [-V0..3] [-CNAME] SOURCE [OUTBASE]\n"
    "Assembles PRU assembly SOURCE (the classic PRU assembler's dialect). The first form writes\n"
    "TEXT_IMAGE (instruction RAM words, little-endian) and, for a source with a .data section,\n"
    "DATA_IMAGE (data RAM bytes); its default core is -V3, the AM335x's.\n"
    "The second is the classic assembler's command line (options before or after the names,\n"
    "grouped as -bl): in the current directory, as BASE = SOURCE's name without its extension,\n"
    "or as OUTBASE, -b writes BASE.bin, -c BASE_bin.h (array PRUcode, -CNAME renames it), -m\n"
    "BASE.img, -l BASE.lst and -L BASE.txt (listings); -c when none is given. Its default core\n"
    "is -V1, as the classic assembler's: give -V3 for the AM335x's instructions. See man pruss-asm.\n";

enum class Format { text_image, data_image, c_array, image_text, listing };

struct Output {
    Format format;
    std::string path;
};

struct Arguments {
    std::string source;
    std::vector<Output> outputs;
    std::string c_name = "PRUcode";
    bool classic = false;  // the classic command line
    bool verbose = false;  // -z
    pruss_asm::Options options;
};

int usage_error(const std::string& reason)
{
    std::fprintf(stderr, "pruss-asm: %s\n%s", reason.c_str(), kUsageText);
    return kUsage;
}

// A classic switch we do not take: one line saying why and what to use instead.
int refused(const std::string& reason)
{
    std::fprintf(stderr, "pruss-asm: %s\n", reason.c_str());
    return kUsage;
}

bool is_ours(const std::string& arg)
{
    return arg == "-o" || arg == "--data" || arg == "--c-array" || arg == "--listing" || arg == "--c-name";
}

// The classic command line is any that names none of our outputs.
bool classic_form(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (is_ours(argv[i])) return false;
    return true;
}

// -I DIR and -IDIR, -D NAME[=VALUE] and -DNAME[=VALUE]: `attached` is what follows the letter.
int take_include(const std::string& attached, int argc, char** argv, int& i, Arguments& args)
{
    const std::string dir = !attached.empty() ? attached : i + 1 < argc ? argv[++i] : "";
    if (dir.empty()) return usage_error("-I needs a directory");
    args.options.include_dirs.push_back(dir);
    return -1;
}

int take_define(const std::string& attached, int argc, char** argv, int& i, Arguments& args)
{
    const std::string value = !attached.empty() ? attached : i + 1 < argc ? argv[++i] : "";
    const size_t equals = value.find('=');
    const std::string name = value.substr(0, equals);
    if (const auto reason = pruss_asm::bad_define(name)) return usage_error(*reason);
    args.options.defines.push_back({name, equals == std::string::npos ? "1" : value.substr(equals + 1)});
    return -1;
}

bool is_version(const std::string& arg) { return arg.size() == 3 && arg[0] == '-' && arg[1] == 'V' && arg[2] >= '0' && arg[2] <= '3'; }

// One output of each format: a later option names it again.
void set_output(Arguments& args, Format format, const std::string& path)
{
    for (Output& output : args.outputs)
        if (output.format == format) {
            output.path = path;
            return;
        }
    args.outputs.push_back({format, path});
}

int parse_ours(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int status = -1;
        if (is_ours(arg)) {
            if (i + 1 >= argc) return usage_error(arg + " needs a file name");
            const std::string value = argv[++i];
            if (arg == "--c-name") args.c_name = value;
            else set_output(args, arg == "-o" ? Format::text_image : arg == "--data" ? Format::data_image
                                  : arg == "--c-array" ? Format::c_array : Format::listing, value);
        } else if (is_version(arg)) {
            args.options.core_version = static_cast<unsigned>(arg[2] - '0');
        } else if (arg.compare(0, 2, "-I") == 0) {
            status = take_include(arg.substr(2), argc, argv, i, args);
        } else if (arg.compare(0, 2, "-D") == 0) {
            status = take_define(arg.substr(2), argc, argv, i, args);
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.find_first_of("bcmlLC") == 1) {
            return usage_error("'" + arg + "' belongs to the classic command line (pruss-asm -b SOURCE [OUTBASE]), "
                               "which names no output with -o, --data, --c-array or --listing");
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else if (args.source.empty()) {
            args.source = arg;
        } else {
            return usage_error("one source file only ('" + args.source + "' and '" + arg + "')");
        }
        if (status >= 0) return status;
    }
    if (args.source.empty()) return usage_error("no source file given");
    bool image = false;
    for (const Output& output : args.outputs) image = image || output.format == Format::text_image || output.format == Format::c_array;
    if (!image) return usage_error("no output file given (-o text.bin, or --c-array FILE)");
    return -1;
}

// Why a classic switch is not taken, and what to use.
const char* refusal(char letter)
{
    switch (letter) {
    case 'd': return "-d (a .dbg debugger file) is not written: pru-debug reads the listing, which -l writes as BASE.lst";
    case 'B': return "-B (a big-endian .bib image) is not written: the AM335x loads the little-endian image, which -b "
                     "writes as BASE.bin";
    case 'E': return "-E (assemble for a big-endian core) never applies to the AM335x, whose PRU cores are "
                     "little-endian: leave it out";
    case 'x': return "-x (a legacy behaviour of the AM18x-era assembler) has no meaning for the AM335x: leave it out";
    case 'e': return "-e has no documented meaning: leave it out";
    default: return nullptr;
    }
}

// -b -c -m -l -L: the outputs, in a fixed order so that names come out the same way each time.
constexpr char kClassicOutputs[] = "bcmlL";

// One argument of single-letter options: flags grouped (-bl), -V with its digit, and -I, -D, -C
// taking the rest of the argument (-I and -D also the next one, as in our form).
int parse_classic_group(const std::string& arg, int argc, char** argv, int& i, Arguments& args,
                        std::set<char>& selected)
{
    for (size_t at = 1; at < arg.size(); ++at) {
        const char letter = arg[at];
        const std::string rest = arg.substr(at + 1);
        if (std::strchr(kClassicOutputs, letter)) {
            selected.insert(letter);
        } else if (letter == 'z') {
            args.verbose = true;
        } else if (letter == 'V') {
            if (rest.empty() || rest[0] < '0' || rest[0] > '3') return usage_error("-V takes the core version attached: -V0 to -V3");
            args.options.core_version = static_cast<unsigned>(rest[0] - '0');
            ++at;
        } else if (letter == 'I') {
            return take_include(rest, argc, argv, i, args);
        } else if (letter == 'D') {
            return take_define(rest, argc, argv, i, args);
        } else if (letter == 'C') {
            if (rest.empty()) return usage_error("-C takes the C array's name attached, as -CPRUcode");
            args.c_name = rest;
            return -1;
        } else if (const char* why = refusal(letter)) {
            return refused(why);
        } else {
            return usage_error("unknown option '-" + std::string(1, letter) + "'" +
                               (arg.size() > 2 ? " (in '" + arg + "')" : ""));
        }
    }
    return -1;
}

// BASE: OUTBASE, or the source's file name without its last extension, in the current directory.
int name_classic_outputs(const std::string& outbase, const std::set<char>& selected, Arguments& args)
{
    std::string base = outbase;
    if (base.empty()) base = fs::path(args.source).stem().string();
    if (base.empty()) return usage_error("'" + args.source + "' has no file name to make the outputs' names of: give OUTBASE");
    std::error_code error;
    if (base.back() == '/' || fs::is_directory(base, error))
        return usage_error("OUTBASE '" + base + "' is a directory: give the outputs' base name in it, as " +
                           (fs::path(base) / fs::path(args.source).stem()).string());
    for (const char letter : std::string(kClassicOutputs)) {
        if (!selected.count(letter)) continue;
        switch (letter) {
        case 'b': args.outputs.push_back({Format::text_image, base + ".bin"}); break;
        case 'c': args.outputs.push_back({Format::c_array, base + "_bin.h"}); break;
        case 'm': args.outputs.push_back({Format::image_text, base + ".img"}); break;
        case 'l': args.outputs.push_back({Format::listing, base + ".lst"}); break;
        case 'L': args.outputs.push_back({Format::listing, base + ".txt"}); break;
        }
    }
    return -1;
}

int parse_classic(int argc, char** argv, Arguments& args)
{
    args.classic = true;
    args.options.core_version = 1;  // the classic assembler's default: a Makefile without -V gets its old image
    std::set<char> selected;
    std::string outbase;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            const int status = parse_classic_group(arg, argc, argv, i, args, selected);
            if (status >= 0) return status;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else if (args.source.empty()) {
            args.source = arg;
        } else if (outbase.empty()) {
            if (arg.empty()) return usage_error("OUTBASE is empty");
            outbase = arg;
        } else {
            return usage_error("a source and an output base only ('" + args.source + "', '" + outbase + "' and '" +
                               arg + "')");
        }
    }
    if (args.source.empty()) return usage_error("no source file given");
    if (selected.empty()) selected.insert('c');  // as the classic assembler: no output option, the C header
    return name_classic_outputs(outbase, selected, args);
}

// An output that is an input, or two outputs that are one file, would lose one of them.
std::string clash(const Arguments& args, const std::vector<std::string>& inputs)
{
    for (size_t a = 0; a < args.outputs.size(); ++a) {
        const std::string& output = args.outputs[a].path;
        for (size_t b = 0; b < a; ++b)
            if (pruss_asm::same_file(output, args.outputs[b].path))
                return "'" + args.outputs[b].path + "' and '" + output + "' are one file, named for two outputs: each "
                       "needs its own file";
        for (size_t i = 0; i < inputs.size(); ++i)
            if (pruss_asm::same_file(output, inputs[i]))
                return "the output '" + output + "' is " + (i == 0 ? "the source '" : "the included file '") + inputs[i] +
                       "': writing it would destroy it" + (args.classic ? " (give another OUTBASE)" : "");
    }
    return {};
}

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

// Fills `args`; returns -1 to go on, or the exit status.
int parse_arguments(int argc, char** argv, Arguments& args)
{
    // Help only as the first argument, as every tool of ours; later it is an unknown option.
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
        return std::fputs(kUsageText, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : kFailed;
    const int status = classic_form(argc, argv) ? parse_classic(argc, argv, args) : parse_ours(argc, argv, args);
    if (status >= 0) return status;
    const std::string named_by = args.classic ? "-C" : "--c-name";
    if (!pruss_asm::is_identifier(args.c_name)) return usage_error(named_by + " '" + args.c_name + "' is not a C name");
    if (is_c_keyword(args.c_name)) return usage_error(named_by + " '" + args.c_name + "' is a C keyword");
    const std::string problem = clash(args, {args.source});
    if (!problem.empty()) return usage_error(problem);
    args.options.file = args.source;
    return -1;
}

void report(const std::vector<pruss_asm::Diagnostic>& diagnostics)
{
    for (const pruss_asm::Diagnostic& d : diagnostics)
        std::fprintf(stderr, "%s\n", pruss_asm::LineError::nuls_shown(d.text()).c_str());
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<pruss_asm::OutputFile> output_files(const Arguments& args, const pruss_asm::Assembly& assembly)
{
    std::vector<pruss_asm::OutputFile> files;
    for (const Output& output : args.outputs) {
        switch (output.format) {
        case Format::text_image: files.push_back({output.path, pruss_asm::little_endian(assembly.text)}); break;
        case Format::data_image:
            // An empty data image is one that no loader takes: none is better than a file load refuses.
            if (!assembly.data.empty())
                files.push_back({output.path, assembly.data});
            else
                std::fprintf(stderr, "pruss-asm: warning: the source has no data (.data): %s is not written\n",
                             output.path.c_str());
            break;
        case Format::c_array:
            files.push_back({output.path, bytes_of(pruss_asm::c_array_text(assembly.text, args.c_name))});
            break;
        case Format::image_text: files.push_back({output.path, bytes_of(pruss_asm::image_text(assembly.text))}); break;
        case Format::listing: files.push_back({output.path, bytes_of(pruss_asm::listing_text(assembly))}); break;
        }
    }
    return files;
}

bool names_data(const Arguments& args)
{
    for (const Output& output : args.outputs)
        if (output.format == Format::data_image) return true;
    return false;
}

// -z: what was read and written, for a build that does not do what its author expected.
void describe(const Arguments& args, const pruss_asm::Assembly& assembly, const std::vector<pruss_asm::OutputFile>& files)
{
    std::printf("pruss-asm: %s: %zu words for core -V%u, entry point %u\n", args.source.c_str(), assembly.text.size(),
                args.options.core_version, assembly.entry);
    for (const std::string& path : assembly.included) std::printf("pruss-asm: included %s\n", path.c_str());
    for (const pruss_asm::OutputFile& file : files)
        std::printf("pruss-asm: wrote %s (%zu bytes)\n", file.path.c_str(), file.bytes.size());
    std::fflush(stdout);
}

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
    if (assembly.ok() && assembly.has_data && !names_data(args))
        assembly.errors.push_back({{args.source, 0}, {}, args.classic
            ? "the source has a .data section, for which the classic command line writes no image: use "
              "pruss-asm SOURCE -o TEXT_IMAGE --data DATA_IMAGE"
            : "the source has a .data section: name its image with --data data.bin"});
    report(assembly.warnings);
    if (!assembly.ok()) {
        report(assembly.errors);
        return kFailed;
    }

    std::vector<std::string> inputs = {args.source};
    inputs.insert(inputs.end(), assembly.included.begin(), assembly.included.end());
    const std::string overwrite = clash(args, inputs);
    if (!overwrite.empty()) return usage_error(overwrite);

    const std::vector<pruss_asm::OutputFile> files = output_files(args, assembly);
    const std::string failure = pruss_asm::write_files_atomically(files);
    if (!failure.empty()) {
        std::fprintf(stderr, "pruss-asm: %s\n", failure.c_str());
        return kFailed;
    }
    if (args.verbose) describe(args, assembly, files);
    return 0;
}
