/* SPDX-License-Identifier: MIT */
// The classic PRU assembler's hash commands, built in: #define (simple text, substituted late
// and recursively), #undef, #include "file" and <file>, #ifdef/#ifndef/#else/#endif, #error,
// and as an extension #if/#elif with integer expressions and defined(). Comments (// /* */ ;)
// and `\` line joins are dealt with here too, so the assembler sees only statements.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pruss_asm {

struct Location {
    std::string file;
    int line = 0;  // 1-based; 0: the file as a whole
};

// Where a line came from beyond its own file: "included from F:L", "in expansion of M at F:L".
struct Frame {
    std::string what;  // "included from" or "in expansion of NAME at"
    Location at;
};
using Context = std::vector<Frame>;  // innermost first

struct Diagnostic {
    Location where;
    Context context;
    std::string reason;
    bool warning = false;
    int line = 0;  // where.line, kept for callers that only look at lines

    std::string text() const;  // "FILE:LINE: error: REASON (in expansion of M at F:L)"
};

// A statement line after the preprocessor: comments gone, #defines substituted.
struct SourceLine {
    Location where;
    Context context;
    std::string code;  // what to assemble
    std::string text;  // the line as written (lines joined with `\` joined), for listings
};

// Reads a file: its contents, or nullopt with `error` set ("No such file or directory").
using FileReader = std::function<std::optional<std::string>(const std::string& path, std::string& error)>;
FileReader disk_reader();

struct PreprocessOptions {
    std::vector<std::string> include_dirs;                      // -I, searched for <file>
    std::vector<std::pair<std::string, std::string>> defines;  // -D NAME[=TEXT], TEXT "1" by default
    FileReader read = disk_reader();
};

struct Preprocessed {
    std::vector<SourceLine> lines;
    std::vector<std::string> included;   // every file #include opened, as opened, in order
    std::vector<Diagnostic> diagnostics;  // errors and warnings, in source order
};

// Runs the preprocessor over `text`, the contents of `file`. Stops at the first error (an
// #error, an include cycle, ...), since what follows would be read under the wrong definitions.
Preprocessed preprocess(const std::string& file, const std::string& text, const PreprocessOptions& options);

// Checks a -D argument: NAME must be a name; returns the reason when it is not.
std::optional<std::string> bad_define(const std::string& name);

}  // namespace pruss_asm
