// SPDX-License-Identifier: MIT
#include "preprocessor.h"

#include "operand.h"

#include "input_file.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <set>

namespace pruss_asm {

namespace fs = std::filesystem;

namespace {

// Turns a source text into the statement lines to assemble. Each logical line goes through
// joining, comment stripping and then either a hash command, which changes the definitions or the
// conditional stack, or substitution and storing. An #include enters the same line loop for the
// other file, so definitions, counters and results span the whole include tree, while the
// conditional stack and the block-comment state belong to one file. The first error is stored as a
// diagnostic and then thrown as Stop, so the caller gets the lines before it together with the
// reason.
constexpr int kMaxIncludeDepth = 64;
// Names already being expanded are not expanded again, so only a long chain of different #defines
// gets this deep; the limit bounds the recursion of substitute.
constexpr int kMaxSubstitutionDepth = 64;
// 65536 characters. The joined line is held to it as well, before its comments are stripped.
constexpr size_t kMaxLineLength = 1u << 16;       // after substitution
// Counts logical lines over all files, blank and skipped ones included, so even an include that
// yields no statements uses it up.
constexpr size_t kMaxTotalLines = 1u << 20;       // repeated includes cannot grow without end
// Over the source and all it includes, so that includes of big files cannot add up without end.
constexpr size_t kMaxInputBytes = 16u << 20;
// Spells out the value of kMaxInputBytes, as does a message in include; the three have to change
// together.
constexpr char kTooBig[] = "more than 16 MiB, too big for a PRU source";

// Carries no data, because fail stores the diagnostic before it throws and run only has to catch.
struct Stop {};  // the first error ends preprocessing

// The cast matters for bytes above 127: a negative char passed to isalpha is undefined behaviour.
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Moves `at` past the name it returns. Where no name starts it returns "" and leaves `at` alone,
// so callers check for "" and then compare `at` with the size to find trailing text: "A1+B" gives
// "A1" with `at` 2, "2x" gives "" with `at` 0.
std::string read_name(const std::string& text, size_t& at)
{
    const size_t start = at;
    if (at < text.size() && is_name_start(text[at]))
        while (at < text.size() && is_name_char(text[at])) ++at;
    return text.substr(start, at - start);
}

std::string location_text(const Location& where)
{
    return where.line > 0 ? where.file + ":" + std::to_string(where.line) : where.file;
}

// The text is stored as written, not expanded, so a later #define or #undef of a name inside it
// still has effect at the point of use.
struct Definition {
    std::string text;
    Location where;  // file "" for the command line
};

// One open #if with its branches. `taking` implies `parent_active`, and at most one branch is ever
// taken: for #if 0, #elif 1, #else, `taking` goes false, true, false and `any_taken` false, true,
// true.
struct Conditional {
    Location opened;
    std::string command;  // for messages: "#ifdef"
    // Fixed when the block opens. The enclosing block cannot change branch while this one is open,
    // since #elif and #else act on the innermost block.
    bool parent_active = true;
    bool taking = false;     // lines are read now
    bool any_taken = false;  // a branch was taken already (#elif, #else skip then)
    bool seen_else = false;
};

class Preprocessor {
public:
    // A name given twice keeps its last text, without a warning. The empty Location is what later
    // makes a redefinition message speak of the command line.
    explicit Preprocessor(const PreprocessOptions& options) : options_(options)
    {
        for (const auto& [name, text] : options.defines) defines_[name] = Definition{text, {}};
    }

    // Meant for one call per object: the result is moved out at the end, and the definitions stay
    // as the source left them.
    Preprocessed run(const std::string& file, const std::string& text)
    {
        // The root text counts toward the byte limit that include checks as it adds each further
        // file.
        input_bytes_ = text.size();
        try {
            process_file(file, text, {});
        } catch (const Stop&) {
        }
        return std::move(result_);
    }

private:
    // Being noreturn, it lets callers such as condition end a path here without returning a value.
    [[noreturn]] void fail(const Location& where, const Context& context, const std::string& reason)
    {
        result_.diagnostics.push_back(Diagnostic{where, context, reason, false, where.line});
        throw Stop{};
    }

    void warn(const Location& where, const Context& context, const std::string& reason)
    {
        result_.diagnostics.push_back(Diagnostic{where, context, reason, true, where.line});
    }

    // Runs once per file, recursively through include. As `conditionals` is local, a file has to
    // close what it opens, and an #endif in a header cannot close a block of its includer.
    void process_file(const std::string& file, const std::string& text, const Context& context)
    {
        // Stored in canonical form so that include recognises a file reached by another spelling
        // of its path.
        files_.push_back(canonical(file));
        std::vector<Conditional> conditionals;
        bool in_block_comment = false;
        Location block_opened;
        // Editors on Windows start a UTF-8 file with a byte-order mark; it is not text of line 1.
        size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        int number = 0;
        while (at < text.size()) {
            // A logical line: physical lines joined where one ends in a backslash.
            const int first = ++number;
            std::string line;
            for (;;) {
                size_t end = text.find('\n', at);
                if (end == std::string::npos) end = text.size();
                std::string piece = text.substr(at, end - at);
                // After a last line without a newline this is one past the size, so the tests on
                // `at` compare with < and >=, not with equality.
                at = end + 1;
                // Has to come before the backslash tests, or a CRLF file would have '\r' as its
                // last character and no line would join.
                if (!piece.empty() && piece.back() == '\r') piece.pop_back();
                // A backslash ending the file continues onto nothing: the line stands without it.
                if (!piece.empty() && piece.back() == '\\' && at >= text.size()) piece.pop_back();
                if (!piece.empty() && piece.back() == '\\' && at < text.size()) {
                    piece.pop_back();
                    line += piece;
                    ++number;
                    if (line.size() > kMaxLineLength)
                        fail({file, first}, context, "line longer than " + std::to_string(kMaxLineLength) + " characters");
                    continue;
                }
                line += piece;
                break;
            }
            // The check inside the loop sees only pieces that continue; this one covers the last
            // piece and lines that were never joined.
            if (line.size() > kMaxLineLength)
                fail({file, first}, context, "line longer than " + std::to_string(kMaxLineLength) + " characters");
            if (++total_lines_ > kMaxTotalLines)
                fail({file, first}, context, "the source grows beyond " + std::to_string(kMaxTotalLines) +
                                                 " lines (a file included over and over?)");
            const Location where{file, first};
            if (!in_block_comment) block_opened = where;
            const std::string code = trim(strip_comments(line, in_block_comment));
            if (code.empty()) continue;
            // A lone '#' or one followed by, say, a digit is not a hash command and goes on as
            // statement text.
            if (code[0] == '#' && code.size() > 1 && (is_name_start(code[1]) || code[1] == ' ' || code[1] == '\t')) {
                // Done before the test for skipped lines, because an #if or #endif inside a
                // skipped block still has to be counted.
                hash_command(where, context, code, conditionals);
                continue;
            }
            if (!active(conditionals)) continue;
            // Substitution happens here, with the definitions as they stand at this line; the
            // listing text keeps its comments and indentation.
            SourceLine out{where, context, substitute(code, where, context), rtrim(line)};
            result_.lines.push_back(std::move(out));
        }
        // Reported ahead of an open conditional, since the unfinished comment may have swallowed
        // the #endif.
        if (in_block_comment) fail(block_opened, context, "unterminated /* comment");
        if (!conditionals.empty())
            fail(conditionals.back().opened, context,
                 "unterminated " + conditionals.back().command + ": no #endif before the end of " + file);
        // Only files still open count as a cycle, so the same header may be included again later.
        files_.pop_back();
    }

    static std::string rtrim(std::string text)
    {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        return text;
    }

    // The code of a line without its comments; `in_block` carries a /* */ over lines.
    static std::string strip_comments(const std::string& line, bool& in_block)
    {
        std::string code;
        // Starts afresh on each line, so a quote left open does not reach into the next line.
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (in_block) {
                if (line.compare(i, 2, "*/") == 0) {
                    in_block = false;
                    ++i;
                    code += ' ';
                }
                continue;
            }
            const char c = line[i];
            if (c == '"') quoted = !quoted;
            // ';' or '/' as a character constant is no comment.
            if (const std::optional<CharConstant> constant = quoted ? std::nullopt : char_constant_at(line, i)) {
                code += line.substr(i, constant->length);
                // One less than the length, because the loop adds the last step itself.
                i += constant->length - 1;
                continue;
            }
            if (!quoted) {
                if (line.compare(i, 2, "//") == 0 || c == ';') break;
                if (line.compare(i, 2, "/*") == 0) {
                    in_block = true;
                    ++i;
                    continue;
                }
            }
            code += c;
        }
        return code;
    }

    // The innermost block is enough to look at, because its `taking` is never true inside a
    // skipped parent.
    static bool active(const std::vector<Conditional>& conditionals)
    {
        return conditionals.empty() || conditionals.back().taking;
    }

    // Handles the conditionals first, whether or not lines are being read, and the other commands
    // only in a block that is read.
    void hash_command(const Location& where, const Context& context, const std::string& code,
                      std::vector<Conditional>& conditionals)
    {
        size_t at = 1;
        while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
        const std::string command = lower(read_name(code, at));
        // The name ends at the first character that cannot belong to it, so no blank is needed:
        // #include<x.h> gives "<x.h>" here.
        const std::string rest = trim(code.substr(at));
        const bool reading = active(conditionals);

        if (command == "ifdef" || command == "ifndef" || command == "if") {
            // Pushed in a skipped block too, so that its #endif finds its partner. Its condition
            // is then not evaluated, and a name unknown there causes no error.
            Conditional c{where, "#" + command, reading, false, false, false};
            if (reading) c.taking = command == "if" ? condition(rest, where, context)
                                                    : defined_test(command, rest, where, context);
            c.any_taken = c.taking;
            conditionals.push_back(c);
            return;
        }
        if (command == "elif" || command == "else" || command == "endif") {
            if (conditionals.empty()) fail(where, context, "#" + command + " without #if, #ifdef or #ifndef");
            Conditional& c = conditionals.back();
            if (command == "endif") {
                conditionals.pop_back();
                return;
            }
            if (c.seen_else) fail(where, context, "#" + command + " after the #else of the " + c.command + " at " +
                                                      location_text(c.opened));
            if (command == "else") {
                if (!rest.empty()) fail(where, context, "#else takes nothing after it");
                c.seen_else = true;
                // Needs both flags: `any_taken` is also false for a block inside a skipped parent,
                // whose #else has to stay skipped.
                c.taking = c.parent_active && !c.any_taken;
            } else {
                // The order of the tests matters: once a branch was taken, or in a skipped parent,
                // the expression is not evaluated and cannot fail.
                c.taking = c.parent_active && !c.any_taken && condition(rest, where, context);
            }
            c.any_taken = c.any_taken || c.taking;
            return;
        }
        // An #error, an #include or an unknown command in a skipped block therefore has no effect.
        if (!reading) return;  // in a skipped block only the nesting counts

        if (command == "define") return define(rest, where, context);
        if (command == "undef") {
            size_t name_end = 0;
            const std::string name = read_name(rest, name_end);
            if (name.empty() || name_end != rest.size())
                fail(where, context, "#undef takes one name, not '" + rest + "'");
            defines_.erase(name);  // an unknown name is fine: headers undefine before they define
            return;
        }
        if (command == "include") return include(rest, where, context);
        if (command == "error") fail(where, context, rest.empty() ? "#error" : rest);
        fail(where, context, "unknown hash command '#" + command +
                                 "' (#define, #undef, #include, #ifdef, #ifndef, #if, #elif, #else, #endif, #error)");
    }

    bool defined_test(const std::string& command, const std::string& rest, const Location& where,
                      const Context& context)
    {
        size_t end = 0;
        const std::string name = read_name(rest, end);
        if (name.empty() || end != rest.size())
            fail(where, context, "#" + command + " takes one name, not '" + rest + "'");
        // Compares two truths: #ifdef wants "defined" to be true, #ifndef wants it false, so
        // #ifndef of an unknown name is false == false, which is true.
        return (defines_.count(name) != 0) == (command == "ifdef");
    }

    // #if and #elif: defined(NAME) or defined NAME, then the #define names, then the value.
    bool condition(const std::string& rest, const Location& where, const Context& context)
    {
        if (rest.empty()) fail(where, context, "#if needs an expression");
        // Gathers the expression with each defined test already answered. This has to precede
        // substitution, which would replace the tested name by its text: with A defined and N as
        // 3, "defined(A) && N > 2" becomes " 1  && N > 2" and then " 1  && 3 > 2".
        std::string text;
        for (size_t at = 0; at < rest.size();) {
            if (!is_name_start(rest[at])) {
                text += rest[at++];
                continue;
            }
            const std::string name = read_name(rest, at);
            if (name != "defined") {
                text += name;
                continue;
            }
            while (at < rest.size() && std::isspace(static_cast<unsigned char>(rest[at]))) ++at;
            const bool paren = at < rest.size() && rest[at] == '(';
            if (paren) ++at;
            while (at < rest.size() && std::isspace(static_cast<unsigned char>(rest[at]))) ++at;
            const std::string tested = read_name(rest, at);
            while (at < rest.size() && std::isspace(static_cast<unsigned char>(rest[at]))) ++at;
            // With an opening parenthesis the test itself consumes the closing one; without it,
            // `at` stays on whatever follows the name.
            if (tested.empty() || (paren && (at >= rest.size() || rest[at++] != ')')))
                fail(where, context, "defined takes a name: defined(NAME)");
            text += defines_.count(tested) ? " 1 " : " 0 ";
        }
        const std::string expanded = substitute(text, where, context);
        try {
            // Answers nullopt for each name, so a name can get a value here only through a
            // #define.
            const SymbolLookup none = [](const std::string&) -> std::optional<int64_t> { return std::nullopt; };
            return evaluate_condition(expanded, none) != 0;
        } catch (const LineError& e) {
            fail(where, context, std::string("#if: ") + e.what() + " (a name in #if must be a #define; test it "
                                                                     "with defined(NAME))");
        }
    }

    void define(const std::string& rest, const Location& where, const Context& context)
    {
        size_t at = 0;
        const std::string name = read_name(rest, at);
        if (name.empty()) fail(where, context, "#define needs a name, not '" + rest + "'");
        if (at < rest.size() && rest[at] == '(')
            fail(where, context, "#define " + name + "(...): the classic dialect has no function-like #define; "
                                 "write a .macro with .mparam for parameters");
        if (at < rest.size() && !std::isspace(static_cast<unsigned char>(rest[at])))
            fail(where, context, "#define " + name + ": a blank must separate the name from its text");
        // May be empty: after "#define X" the name counts as defined and is replaced by nothing.
        const std::string text = trim(rest.substr(at));
        const auto old = defines_.find(name);
        // Repeating a definition with the same text is silent and keeps the first location. A
        // different text gives a warning and then takes over.
        if (old != defines_.end() && old->second.text != text) {
            const std::string first = old->second.where.file.empty() ? "on the command line (-D)"
                                                                     : "at " + location_text(old->second.where);
            warn(where, context, "'" + name + "' redefined (first defined " + first + "); #undef it first");
        }
        if (old == defines_.end() || old->second.text != text) defines_[name] = Definition{text, where};
    }

    void include(const std::string& rest, const Location& where, const Context& context)
    {
        // The length test comes first because a single '"' would otherwise count as both its
        // opening and its closing quote.
        if (rest.size() < 2 || !((rest.front() == '"' && rest.back() == '"') || (rest.front() == '<' && rest.back() == '>')))
            fail(where, context, "#include takes \"file\" or <file>, not '" + rest + "'");
        std::string name = rest.substr(1, rest.size() - 2);
        for (char& c : name)
            if (c == '\\') c = '/';
        if (name.empty()) fail(where, context, "#include of an empty file name");
        const bool quoted = rest.front() == '"';

        // Tried in order, and the first file that can be read wins. From src/prog.p with -I inc,
        // "pins.h" gives src/pins.h, pins.h, inc/pins.h.
        std::vector<std::string> candidates;
        if (fs::path(name).is_absolute()) {
            candidates.push_back(name);
        } else {
            // "file": beside the includer, then the current directory, then as <file>, since
            // sources name headers that only their -I path reaches this way too.
            if (quoted) {
                const fs::path dir = fs::path(where.file).parent_path();
                candidates.push_back(dir.empty() ? name : (dir / name).string());
                if (!dir.empty()) candidates.push_back(name);
            }
            for (const std::string& dir : options_.include_dirs) candidates.push_back((fs::path(dir) / name).string());
        }
        if (candidates.empty())
            fail(where, context, "#include <" + name + ">: no -I directory to look in (\"" + name +
                                     "\" looks beside this file)");

        std::string reason;
        for (const std::string& path : candidates) {
            std::string error;
            std::optional<std::string> text = options_.read(path, error);
            if (!text) {
                // Keeps the most telling failure: a later error replaces an earlier one unless it
                // only says that the file does not exist.
                if (reason.empty() || error != "No such file or directory") reason = path + ": " + error;
                continue;
            }
            const std::string id = canonical(path);
            for (const std::string& open : files_)
                if (open == id) fail(where, context, "#include \"" + name + "\": " + path + " includes itself");
            if (static_cast<int>(files_.size()) >= kMaxIncludeDepth)
                fail(where, context, "#include nested more than " + std::to_string(kMaxIncludeDepth) + " deep");
            // Counted at each inclusion, so a header included ten times adds its size ten times.
            input_bytes_ += text->size();
            if (input_bytes_ > kMaxInputBytes)
                fail(where, context, "#include \"" + name + "\": the source and its includes come to more than 16 MiB, "
                                     "too big for a PRU source");
            // Recorded before the file is processed, so an includer comes ahead of the files it
            // includes.
            result_.included.push_back(path);
            Context inner = context;
            // Put in front to keep the innermost frame first: in a file included by b.h, itself
            // included by a.p, the frames name b.h and then a.p.
            inner.insert(inner.begin(), Frame{"included from", where});
            process_file(path, *text, inner);
            return;
        }
        std::string looked;
        for (const std::string& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
        // Cuts the path off the stored reason, as the tried paths are listed already: "inc/a.h:
        // Permission denied" leaves "Permission denied".
        fail(where, context, "cannot open include file '" + name + "' (tried " + looked + ")" +
                                 (reason.empty() ? "" : ": " + reason.substr(reason.rfind(": ") + 2)));
    }

    // Resolves links and dots as far as the path exists, and falls back to tidying the text of the
    // path when the file system reports an error.
    static std::string canonical(const std::string& path)
    {
        std::error_code error;
        const fs::path full = fs::weakly_canonical(fs::path(path), error);
        return error ? fs::path(path).lexically_normal().string() : full.string();
    }

    // Late substitution: each #define name in `code` is replaced by its text, itself
    // substituted, with the definitions in force now. A name is not substituted inside its own
    // text, so `#define A A` ends; names after a dot (fields, directives) are left alone.
    std::string substitute(const std::string& code, const Location& where, const Context& context)
    {
        std::set<std::string> open;
        return substitute(code, where, context, open, 0);
    }

    // Replacement text goes in bare, without parentheses: with A as "B+1" and B as "2", the code
    // "A*3" becomes "2+1*3". `open` holds the names whose text is being expanded on the way down.
    std::string substitute(const std::string& code, const Location& where, const Context& context,
                           std::set<std::string>& open, int depth)
    {
        if (defines_.empty()) return code;
        std::string out;
        for (size_t at = 0; at < code.size();) {
            const char c = code[at];
            // Copies a number whole, letters included, so that the x1F of 0x1F is not taken for a
            // name.
            if (std::isdigit(static_cast<unsigned char>(c))) {
                while (at < code.size() && is_name_char(code[at])) out += code[at++];
                continue;
            }
            if (const std::optional<CharConstant> constant = char_constant_at(code, at)) {
                out += code.substr(at, constant->length);  // 'a' stays 'a' whatever a names
                at += constant->length;
                continue;
            }
            if (!is_name_start(c)) {
                out += code[at++];
                continue;
            }
            const bool after_dot = at > 0 && code[at - 1] == '.';
            const std::string name = read_name(code, at);
            const auto definition = defines_.find(name);
            if (after_dot || definition == defines_.end() || open.count(name)) {
                out += name;
                continue;
            }
            if (depth >= kMaxSubstitutionDepth)
                fail(where, context, "#define '" + name + "' nests more than " +
                                         std::to_string(kMaxSubstitutionDepth) + " deep");
            open.insert(name);
            out += substitute(definition->second.text, where, context, open, depth + 1);
            // Released after its own text is done, so a second use of the name later in the line
            // is expanded as well.
            open.erase(name);
            // Checked after each replacement at each level, because #defines that each use the
            // previous one twice double the text at every step.
            if (out.size() > kMaxLineLength)
                fail(where, context, "the substitution of '" + name + "' grows beyond " +
                                         std::to_string(kMaxLineLength) + " characters");
        }
        return out;
    }

    // Held by reference, so the options have to outlive this object.
    const PreprocessOptions& options_;
    Preprocessed result_;
    std::map<std::string, Definition> defines_;
    std::vector<std::string> files_;  // the include chain, for cycles
    size_t total_lines_ = 0;
    size_t input_bytes_ = 0;
};

}  // namespace

// Gives, for example, "a.h:3: error: REASON (included from b.p:1)"; the frames follow in their
// stored order, innermost first.
std::string Diagnostic::text() const
{
    std::string out = location_text(where) + (warning ? ": warning: " : ": error: ") + reason;
    if (!context.empty()) {
        out += " (";
        for (size_t i = 0; i < context.size(); ++i)
            out += (i ? ", " : "") + context[i].what + " " + location_text(context[i].at);
        out += ")";
    }
    return out;
}

// The limit passed here holds for a single file; include applies the same number to the sum of
// them all.
FileReader disk_reader()
{
    return [](const std::string& path, std::string& error) -> std::optional<std::string> {
        input_file::Contents contents = input_file::read_whole(path, kMaxInputBytes);
        if (contents.status == input_file::Contents::Status::too_big) error = kTooBig;
        if (contents.status == input_file::Contents::Status::failed) error = contents.reason;
        if (contents.status != input_file::Contents::Status::ok) return std::nullopt;
        return std::move(contents.bytes);
    };
}

// Returns nullopt for a good name. "2x" fails because no name starts there, "A-B" because reading
// stops at 1 of 3 characters.
std::optional<std::string> bad_define(const std::string& name)
{
    size_t at = 0;
    const std::string read = read_name(name, at);
    if (read.empty() || at != name.size()) return "'" + name + "' is not a name for -D (letters, digits, _)";
    return std::nullopt;
}

// Builds a new Preprocessor for each call, so no definition or count carries over from one source
// to the next.
Preprocessed preprocess(const std::string& file, const std::string& text, const PreprocessOptions& options)
{
    Preprocessor preprocessor(options);
    return preprocessor.run(file, text);
}

}  // namespace pruss_asm
