// SPDX-License-Identifier: MIT
// After the preprocessor, two passes: the first places every line (labels get their addresses,
// macros expand, structs are laid onto registers, sizes are known), the second encodes with
// every label known.
#include "assembler.h"

#include "instructions.h"
#include "operand.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace pruss_asm {

namespace {

// Turns preprocessed PRU source lines into instruction words, data bytes and a listing, and
// formats the words and the listing as text. process() numbers a line and place_line() hands it to
// macro recording, an open structure, a directive, a macro expansion or an instruction; an
// expansion feeds its lines back through process(). Whatever takes up room is queued as a
// Statement with its address and size already fixed, because later labels count on them, and
// encode() works through that queue once the symbol table is complete. Errors thrown as LineError
// are caught per line and sorted at the end, so one run can report many, while Stop cuts the first
// pass short.
enum class Section { text, data };

// Nested macros recurse through process(), place_line() and expand(), so this limit bounds the
// call stack as well as the nesting.
constexpr int kMaxMacroDepth = 64;
constexpr size_t kMaxExpandedLines = 1u << 16;  // 32 times instruction RAM's words

// What the first pass leaves for the second. SIZE, OFFSET and assignment names in the operands are
// replaced before it is queued, while the scopes stand as they do on that line; labels stay as
// text until encode() evaluates them.
struct Statement {
    size_t order = 0;  // of its line: diagnostics come out in this order
    Location where;
    Context context;
    std::string text;
    Section section = Section::text;
    std::string mnemonic;  // an instruction, ".word" or ".byte"
    std::vector<Operand> operands;
    uint32_t address = 0;  // text: word address; data: byte offset
    uint32_t size = 0;     // text: words; data: bytes
};

// Labels and .set names share one table, so a label and a .set value cannot have the same name.
struct Symbol {
    int64_t value = 0;
    Location where;
};

struct Param {
    std::string name;
    // No value means the argument is required. An empty string is a real default: `.mparam x=`
    // makes x expand to nothing.
    std::optional<std::string> fallback;
};

struct Macro {
    std::string name;
    Location where;
    std::vector<Param> params;
    // Lines as written, labels included: arguments and label names are put in anew at each
    // expansion.
    std::vector<SourceLine> body;
};

struct StructField {
    std::string name;
    // The offset is the sum of the sizes before it, without padding: .u8 a followed by .u32 b puts
    // b at offset 1. assign() checks whether that can land on registers.
    unsigned size = 0, offset = 0;
};

// `index` holds positions in `fields`, not pointers, so the structure can grow and be moved into
// types_. The fields must keep their order once they are indexed.
struct StructType {
    std::string name;
    Location where;
    std::vector<StructField> fields;
    std::map<std::string, size_t> index;  // field by name, so that a big structure stays linear
    unsigned size = 0;

    // The pointer leads into `fields` and is good only until another field is added.
    const StructField* exact_field(const std::string& wanted) const
    {
        const auto found = index.find(wanted);
        return found == index.end() ? nullptr : &fields[found->second];
    }

    // The field of that name, else the one whose name differs only in case (sources name
    // GPIO0_Clr as GPIO0_CLR); two such fields make the use ambiguous.
    const StructField* field(const std::string& wanted) const
    {
        // The exact name goes first, so a structure that declares both Clr and CLR stays usable as
        // long as each is written as declared.
        if (const StructField* f = exact_field(wanted)) return f;
        const StructField* found = nullptr;
        for (const StructField& f : fields) {
            if (lower(f.name) != lower(wanted)) continue;
            if (found)
                throw LineError("'" + wanted + "' matches two fields of structure " + name + " but neither exactly: '" +
                                found->name + "' and '" + f.name + "' (they differ only in case): write one as declared");
            found = &f;
        }
        return found;
    }
};

struct Instance {
    std::string name;
    // Points into types_, a std::map, whose elements stay where they are when others are added.
    const StructType* type = nullptr;
    // Four bytes to a register: an assignment from r5.b2 starts at 4 * 5 + 2 = 22.
    unsigned start = 0;      // register-file byte
    Field start_field;       // START as given
    std::string scope;       // empty: seen everywhere
};

// It is not a LineError, so guarded() lets it pass and it unwinds through all open expansions to
// run().
struct Stop {};  // a fault after which nothing sensible follows

// Splits "a, b, c" at the commas; an empty string gives no operands.
std::vector<std::string> split_operands(const std::string& text)
{
    // The parts are not trimmed, and empty ones between commas are kept: "a,,b" gives three.
    // Callers count the parts and trim them themselves.
    std::vector<std::string> parts;
    if (trim(text).empty()) return parts;
    size_t start = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (const std::optional<CharConstant> constant = char_constant_at(text, at)) {
            // One less than the length, because the loop's own ++at steps over the last character.
            at += constant->length - 1;  // ',' is a value, not a separator
        } else if (text[at] == ',') {
            parts.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    // The text after the last comma is a part too, so "a," gives "a" and an empty string.
    parts.push_back(text.substr(start));
    return parts;
}

// The cast matters: isalpha and isalnum are undefined for negative values, which a plain char
// above 127 can have.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Copies `text`, handing each whole name (not after a dot, not inside numbers) to
// `on_name(name, at, out)`, which appends what stands for it and may take more of the text
// from `at` on. Character constants are copied whole when `keep_char_constants` is set.
template <typename OnName>
std::string map_names(const std::string& text, bool keep_char_constants, OnName on_name)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        // A run that starts with a digit is copied whole; otherwise the x1F of 0x1F would pass for
        // a name.
        if (std::isdigit(static_cast<unsigned char>(text[at]))) {
            while (at < text.size() && name_char(text[at])) out += text[at++];
            continue;
        }
        // This comes before the name test, so that the letter in a constant such as 'a' is not
        // replaced as if it were a name.
        if (keep_char_constants) {
            if (const std::optional<CharConstant> constant = char_constant_at(text, at)) {
                out += text.substr(at, constant->length);
                at += constant->length;
                continue;
            }
        }
        if (!name_start(text[at])) {
            out += text[at++];
            continue;
        }
        // Looks at the input, not at `out`: in r1.b0 the b0 is a field, and it must stay even
        // where a parameter or assignment is called b0.
        const bool after_dot = at > 0 && text[at - 1] == '.';
        const size_t start = at;
        while (at < text.size() && name_char(text[at])) ++at;
        const std::string name = text.substr(start, at - start);
        if (after_dot)
            out += name;
        else
            on_name(name, at, out);
    }
    return out;
}

// Replaces whole names (not after a dot, not inside numbers) by `replace`'s answer.
template <typename Replace>
std::string replace_names(const std::string& text, Replace replace)
{
    // `replace` answers with an empty optional for names it does not know, and these are copied
    // unchanged.
    return map_names(text, true, [&](const std::string& name, size_t&, std::string& out) {
        const std::optional<std::string> with = replace(name);
        out += with ? *with : name;
    });
}

// Writes a field in source syntax, since the result goes back into operand text that
// parse_operand() reads. Register 4, width 16, first byte 2 gives r4.w2; a 32-bit field is the
// bare r4.
std::string field_text(const Field& f)
{
    std::string text = "r" + std::to_string(f.reg);
    if (f.width == 8) text += ".b" + std::to_string(f.first_byte);
    if (f.width == 16) text += ".w" + std::to_string(f.first_byte);
    return text;
}

std::string location_text(const Location& where)
{
    return where.line > 0 ? where.file + ":" + std::to_string(where.line) : where.file;
}

// Holds the state of one assembly. Symbols, macros, counters and results are not reset, so each
// source needs an object of its own, as assemble() makes.
class Assembler {
public:
    // Only a reference to the options is kept, so they must outlive this object.
    explicit Assembler(const Options& options) : options_(options) { target_.version = options.core_version; }

    Assembly run(const std::string& source)
    {
        PreprocessOptions pre;
        pre.include_dirs = options_.include_dirs;
        pre.defines = options_.defines;
        pre.read = options_.read;
        Preprocessed preprocessed = preprocess(options_.file, source, pre);
        result_.included = preprocessed.included;
        // Preprocessor errors go straight to result_.errors, without a line order; errors of the
        // two passes go to errors_order_ to be sorted.
        for (Diagnostic& d : preprocessed.diagnostics) (d.warning ? result_.warnings : result_.errors).push_back(d);
        // After a preprocessor error the lines cannot be relied on, and assembling them would add
        // errors that only follow from the first.
        if (!result_.errors.empty()) return std::move(result_);

        try {
            for (const SourceLine& line : preprocessed.lines) process(line);
        } catch (const Stop&) {
        }
        // Runs after a Stop as well, so an open .macro or .struct is still reported.
        finish_input();
        // Goes through the first pass's queue even if that pass had errors, so both kinds come out
        // of one run. guarded() skips statements whose line has failed already.
        for (const Statement& statement : statements_)
            guarded(statement.order, statement.where, statement.context, [&] { encode(statement); });
        // The entry is checked against the program's end and the label values, which mean little
        // once a line has failed.
        if (errors_order_.empty()) set_entry();
        // Asked again because set_entry() can itself add an error.
        if (errors_order_.empty()) build_listing();
        if (text_end_ == 0 && errors_order_.empty())
            result_.errors.push_back({{options_.file, 0}, {}, "there are no instructions: the text image would be empty"});
        // Second-pass errors were appended after all first-pass ones; sorting by line order mixes
        // them. The sort is stable, so errors of equal order keep the order in which they were
        // found.
        std::stable_sort(errors_order_.begin(), errors_order_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Diagnostic> errors;
        for (auto& [order, diagnostic] : errors_order_) errors.push_back(std::move(diagnostic));
        errors.insert(errors.end(), result_.errors.begin(), result_.errors.end());
        result_.errors = std::move(errors);
        // A failed run returns its diagnostics but no partly filled image or listing that a caller
        // could mistake for a result. Warnings stay.
        if (!result_.ok()) {
            result_.text.clear();
            result_.data.clear();
            result_.listing.clear();
        }
        return std::move(result_);
    }

private:
    // One diagnostic per line: the first error on it.
    template <typename Step>
    void guarded(size_t order, const Location& where, const Context& context, Step step)
    {
        // The same order number serves both passes, so a line that failed at placement is not
        // encoded and gives no second error.
        if (failed_.count(order)) return;
        try {
            step();
        } catch (const LineError& e) {
            // Only LineError is caught here; the line is dropped at the point of the throw, and
            // what it did before that, such as defining a label, stands.
            failed_.insert(order);
            errors_order_.push_back({order, Diagnostic{where, context, e.what(), false, where.line}});
        }
    }

    // Warnings are not sorted: they come out as found, those of the first pass ahead of those from
    // encoding.
    void warn(const Location& where, const Context& context, const std::string& text)
    {
        result_.warnings.push_back(Diagnostic{where, context, text, true, where.line});
    }

    void process(const SourceLine& line)
    {
        // Counts from 1, and lines made by an expansion take numbers of their own. A call numbered
        // 7 with three body lines gives them 8, 9 and 10, so their errors sort after the call's
        // and before those of the next source line.
        const size_t order = ++order_;
        // The count covers the whole program and is not reset between expansions. The depth limit
        // alone would not do: macros that each call the next one several times multiply their
        // lines at every level.
        if (!expanding_.empty() && ++expanded_lines_ > kMaxExpandedLines) {
            errors_order_.push_back({order, Diagnostic{line.where, line.context,
                                                       "the macros expand to more than " +
                                                           std::to_string(kMaxExpandedLines) + " lines",
                                                       false, line.where.line}});
            throw Stop{};
        }
        // Set before the line is placed, because start_macro() and statement_for() read the
        // current line and order from here rather than from a parameter.
        current_ = &line;
        current_order_ = order;
        guarded(order, line.where, line.context, [&] { place_line(line); });
    }

    void place_line(const SourceLine& line)
    {
        std::string rest = line.code;
        // Recording is tested first, so a body's labels are stored with their lines instead of
        // being defined at the place of the .macro.
        if (recording_) return record(line, rest);
        // Lines of an open structure go there whole, before labels or mnemonics are looked for.
        if (open_struct_) return struct_line(rest);
        // One line may carry several labels: with "a: b: add r1, r1, 1" both a and b get the
        // address of the add.
        while (const std::optional<size_t> colon = label_end(rest)) {
            define_label(trim(rest.substr(0, *colon)), line.where);
            rest = trim(rest.substr(*colon + 1));
        }
        // A line of labels alone takes no room; they name whatever is placed next.
        if (rest.empty()) return;
        size_t word_end = 0;
        while (word_end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[word_end]))) ++word_end;
        const std::string word = rest.substr(0, word_end);
        const std::string operands = trim(rest.substr(word_end));
        if (word[0] == '.') return directive(lower(word), operands, line);
        // Macros are looked up before instructions, which is what lets a macro hide one.
        if (const Macro* macro = macro_for(word)) return expand(*macro, operands, line);
        // Mnemonics are lowered here, so the tables and comparisons further on deal with one
        // spelling.
        instruction(lower(word), split_operands(operands), line);
    }

    // The macro `word` invokes: one of its name, or one hiding an instruction, which is named in
    // any case as instructions are. Inside its own body the instruction keeps its meaning, so a
    // macro can wrap the instruction it hides.
    const Macro* macro_for(const std::string& word) const
    {
        const auto hidden = hidden_instructions_.find(lower(word));
        if (hidden != hidden_instructions_.end()) {
            // Searches the whole chain of open expansions, not just the innermost, so a second
            // macro called from the hiding one also gets the plain instruction.
            const bool inside = std::find(expanding_.begin(), expanding_.end(), hidden->second) != expanding_.end();
            return inside ? nullptr : &macros_.at(hidden->second);
        }
        const auto macro = macros_.find(word);
        return macro == macros_.end() ? nullptr : &macro->second;
    }

    // `name:` at the start of the text: the index of the colon.
    static std::optional<size_t> label_end(const std::string& text)
    {
        const size_t colon = text.find(':');
        // What precedes the colon has to be a label name by itself, so a colon further along in an
        // operand does not turn the line into a label.
        if (colon == std::string::npos || colon == 0 || !is_label_name(trim(text.substr(0, colon))))
            return std::nullopt;
        return colon;
    }

    void define_label(const std::string& name, const Location& where)
    {
        define(name, here(), where);
        // Text labels are also kept in a list for the listing. Data labels are left out, as their
        // values are byte offsets and not word addresses.
        if (section_ == Section::text) labels_.push_back({text_pc_, name});
    }

    void define(const std::string& name, int64_t value, const Location& where)
    {
        // A register, constant or byte count would be ambiguous in an operand if a symbol could
        // have its name.
        if (is_reserved_name(name))
            throw LineError("'" + name + "' names a register, constant or byte count and cannot be a symbol");
        const auto existing = symbols_.find(name);
        if (existing != symbols_.end()) {
            const Location& first = existing->second.where;
            throw LineError("'" + name + "' is already defined " +
                            (first.file == where.file ? "on line " + std::to_string(first.line)
                                                      : "at " + location_text(first)));
        }
        symbols_[name] = Symbol{value, where};
    }

    // Words in the text section, bytes in the data section, so a label's value has the unit of the
    // section it stands in.
    int64_t here() const { return section_ == Section::text ? text_pc_ : data_pc_; }

    // The function reads the live tables through `this`, so it must not outlive the assembler.
    // During the first pass the table holds just what was defined so far, and that is what makes
    // "above this line" come true.
    SymbolLookup lookup(bool only_above) const
    {
        return [this, only_above](const std::string& name) -> std::optional<int64_t> {
            const auto symbol = symbols_.find(name);
            if (symbol != symbols_.end()) return symbol->second.value;
            // Reached only if no symbol has the name. Inside an expansion the body's own labels
            // are already renamed, so a match here usually means a use from outside the macro.
            const auto local = macro_locals_.find(name);
            if (local != macro_locals_.end())
                throw LineError("'" + name + "' is a label inside macro '" + local->second +
                                "': each expansion has its own, and only the macro's body can name it");
            // Throws instead of returning nothing, so the first pass reports the order of
            // definitions and does not just call the name unknown.
            if (only_above)
                throw LineError("'" + name + "' is not defined above this line (.set, .origin and the -V1 zero "
                                "take only values defined before them)");
            return std::nullopt;
        };
    }

    // Values that directives need at once: only what is defined above them.
    int64_t value_now(const std::string& text)
    {
        // Evaluates right away, since the result moves a counter or becomes a symbol on which
        // later sizes may depend.
        return evaluate(parse_operand(resolve(text)).text, lookup(true), here());
    }

    // ---- directives -------------------------------------------------------------------

    void directive(const std::string& name, const std::string& text, const SourceLine& line)
    {
        const std::vector<std::string> operands = split_operands(text);
        auto expect = [&](size_t count, const char* syntax) {
            if (operands.size() != count) throw LineError(name + " takes " + syntax);
        };
        if (name == ".text" || name == ".data") {
            expect(0, "no operands");
            section_ = name == ".text" ? Section::text : Section::data;
            // Set by the directive itself, so it is true even when no data follows.
            if (section_ == Section::data) result_.has_data = true;
        } else if (name == ".set") {
            expect(2, "a name and a value (.set NAME, VALUE)");
            const std::string symbol = trim(operands[0]);
            if (!is_identifier(symbol)) throw LineError("'" + symbol + "' is not a name for .set");
            // The value is worked out before the name is entered, so `.set N, N + 1` cannot refer
            // to itself.
            define(symbol, value_now(operands[1]), line.where);
        } else if (name == ".origin") {
            expect(1, "one address (.origin WORD, or BYTE after .data)");
            origin(value_now(operands[0]));
        } else if (name == ".entrypoint") {
            expect(1, "one label or word address (.entrypoint LABEL)");
            if (entry_) throw LineError(".entrypoint given twice (first at " + location_text(entry_->where) + ")");
            // Assignment names are resolved now, while the scopes are those of this line, but
            // set_entry() evaluates the operand after all lines are placed, so the label may come
            // later. The statement is not queued and takes no room.
            entry_ = Statement{current_order_, line.where, line.context, line.text, Section::text, ".entrypoint",
                               {parse_operand(resolve(operands[0]))}, 0, 0};
        } else if (name == ".setcallreg") {
            expect(1, "one 16-bit register field (.setcallreg r29.w2)");
            // Takes effect through target_, which both the sizing and the encoding of instructions
            // are given.
            set_call_register(parse_operand(resolve(operands[0])));
        } else if (name == ".macro") {
            expect(1, "one name (.macro NAME)");
            start_macro(trim(operands[0]), line.where);
        } else if (name == ".mparam" || name == ".endm") {
            throw LineError(name + " outside a macro (.macro NAME comes first)");
        } else if (name == ".struct") {
            expect(1, "one name (.struct NAME)");
            start_struct(trim(operands[0]), line.where);
        } else if (name == ".ends" || name == ".u8" || name == ".u16" || name == ".u32") {
            throw LineError(name + " outside a structure (.struct NAME comes first)");
        } else if (name == ".assign") {
            expect(4, "a structure, the first and last registers and a name (.assign TYPE, r4, r7, NAME; * "
                      "as the last register skips its check)");
            assign(operands);
        } else if (name == ".enter" || name == ".leave" || name == ".using") {
            expect(1, "one scope name");
            scope(name, trim(operands[0]));
        } else if (name == ".word" || name == ".byte") {
            if (operands.empty()) throw LineError(name + " needs at least one value");
            Statement statement = statement_for(line, name);
            for (const std::string& raw : operands) {
                // Forward labels are fine here: only the number of values sets the size, and
                // encode() works out the values.
                Operand operand = parse_operand(resolve(raw));
                warn_leading_zeros(operand.text, line);
                if (operand.kind != Operand::Kind::expression)
                    throw LineError(name + " takes values, not '" + operand.text + "'");
                statement.operands.push_back(operand);
            }
            // Five .byte values in the text take (5 + 3) / 4 = 2 words; in the data they take 5
            // bytes.
            const uint32_t bytes = static_cast<uint32_t>(operands.size()) * (name == ".word" ? 4 : 1);
            // In the text a .byte line is padded to whole words, so instructions stay aligned.
            statement.size = section_ == Section::data ? bytes : (bytes + 3) / 4;
            add(statement);
        } else {
            throw LineError("unknown directive '" + name +
                            "' (.origin, .entrypoint, .setcallreg, .macro, .mparam, .endm, .struct, .ends, .u8, "
                            ".u16, .u32, .assign, .enter, .leave, .using, and ours: .set, .word, .byte, .data, "
                            ".text)");
        }
    }

    // Takes the address from the current counter but does not move it; the caller fills in
    // operands and size, and add() then advances the counter.
    Statement statement_for(const SourceLine& line, const std::string& mnemonic) const
    {
        Statement statement;
        statement.order = current_order_;
        statement.where = line.where;
        statement.context = line.context;
        statement.text = line.text;
        statement.section = section_;
        statement.mnemonic = mnemonic;
        statement.address = static_cast<uint32_t>(here());
        return statement;
    }

    void origin(int64_t address)
    {
        const int64_t limit = section_ == Section::text ? kIramWords : kDataRamBytes;
        const char* unit = section_ == Section::text ? "word" : "data byte";
        // The counter can only move forwards. build_listing() depends on it, as it takes words and
        // labels to be in address order.
        if (address < here())
            throw LineError(".origin " + std::to_string(address) + " is below the current " + unit + " address " +
                            std::to_string(here()) + ": it would overwrite what is already placed");
        // An address equal to the limit is accepted: .origin 2048 in the text is valid, but add()
        // then refuses anything placed there.
        if (address > limit)
            throw LineError(".origin " + std::to_string(address) + " is beyond the end of " +
                            (section_ == Section::text ? "instruction RAM (2048 words)" : "data RAM (8192 bytes)"));
        (section_ == Section::text ? text_pc_ : data_pc_) = static_cast<uint32_t>(address);
    }

    void set_call_register(const Operand& operand)
    {
        // Instructions above are already sized and all are encoded later with one target_, so a
        // late change would reach back to them.
        if (instructions_seen_)
            throw LineError(".setcallreg must come before the first instruction: calls above it would use "
                            "another register");
        if (operand.kind != Operand::Kind::field || operand.field.width != 16)
            throw LineError(".setcallreg takes a 16-bit register field (rN.w0, rN.w1 or rN.w2), not '" +
                            operand.text + "'");
        // Replaces the register set by an earlier .setcallreg, if there was one.
        target_.call_register = operand.field;
    }

    // ---- macros -----------------------------------------------------------------------

    void start_macro(const std::string& name, const Location& where)
    {
        // A refused definition is still read up to its .endm, so that its body gives no errors.
        recording_ = Macro{name, where, {}, {}};
        // A Macro has no context of its own; this one is kept for the message about a missing
        // .endm, when the current line is long past.
        recording_context_ = current_->context;
        // True until every check below has passed, since each of them leaves by an exception.
        // record() then reads the body but does not store the macro.
        discard_recording_ = true;
        if (!is_identifier(name)) throw LineError("'" + name + "' is not a name for a macro");
        if (is_reserved_name(name))
            throw LineError("a macro cannot be named '" + name + "': that names a register, constant or byte count");
        const auto old = macros_.find(name);
        if (old != macros_.end())
            throw LineError("macro '" + name + "' is already defined at " + location_text(old->second.where));
        const std::string instruction = lower(name);
        if (is_mnemonic(instruction)) {
            // Instructions match in any case, so macros named Add and ADD would both claim add.
            // The names differ as macros, so the check above does not catch it.
            const auto other = hidden_instructions_.find(instruction);
            if (other != hidden_instructions_.end())
                throw LineError("macro '" + other->second + "' at " + location_text(macros_.at(other->second).where) +
                                " already hides the instruction '" + instruction + "'");
            warn(where, current_->context,
                 "macro '" + name + "' hides the instruction '" + instruction + "': from here on '" + instruction +
                     "', in any case, expands the macro");
        }
        discard_recording_ = false;
    }

    // Labels are skipped only to find the line's first word; the line itself is stored with its
    // labels, which expand() renames.
    void record(const SourceLine& line, std::string rest)
    {
        while (const std::optional<size_t> colon = label_end(rest)) rest = trim(rest.substr(*colon + 1));
        const std::string word = lower(rest.substr(0, rest.find_first_of(" \t")));
        if (word == ".endm") {
            if (!trim(rest.substr(word.size())).empty()) throw LineError(".endm takes no operands");
            // Copied, because recording_ is moved from before the name is last needed.
            const std::string name = recording_->name;
            if (!discard_recording_) {
                // The instruction is hidden only from .endm on, so lines above the macro keep
                // their meaning.
                if (is_mnemonic(lower(name))) hidden_instructions_[lower(name)] = name;
                macros_.emplace(name, std::move(*recording_));
            }
            recording_.reset();
            return;
        }
        if (word == ".mparam") return add_params(trim(rest.substr(word.size())));
        if (!word.empty() && word[0] == '.')
            throw LineError("a macro body holds no dot command but .mparam: " + word + " in macro '" +
                            recording_->name + "'");
        recording_->body.push_back(line);
    }

    void add_params(const std::string& text)
    {
        const std::vector<std::string> parts = split_operands(text);
        if (parts.empty()) throw LineError(".mparam needs at least one parameter name");
        for (const std::string& part : parts) {
            const size_t equals = part.find('=');
            // Without '=' the position is npos and substr() takes the whole part. `.mparam dst,
            // n=4` gives dst without a default and n with "4".
            Param param{trim(part.substr(0, equals)), std::nullopt};
            if (equals != std::string::npos) param.fallback = trim(part.substr(equals + 1));
            if (!is_identifier(param.name)) throw LineError("'" + param.name + "' is not a name for a parameter");
            for (const Param& other : recording_->params)
                if (other.name == param.name) throw LineError("parameter '" + param.name + "' is listed twice");
            // Arguments are matched by position, so a required parameter after an optional one
            // could not be given without filling the optional one too. Looking at the last
            // parameter is enough, and it covers a list spread over several .mparam lines.
            if (!param.fallback && !recording_->params.empty() && recording_->params.back().fallback)
                throw LineError("parameter '" + param.name +
                                "' has no default but follows one that has: optional parameters come last");
            recording_->params.push_back(param);
        }
    }

    // Puts arguments and fresh label names into a copy of the body and sends each line through
    // process(), as if it stood in the source at the call.
    void expand(const Macro& macro, const std::string& text, const SourceLine& call)
    {
        // Catches indirect recursion too: if A calls B and B calls A, A is still in the chain. A
        // macro that wraps the instruction it hides does not get here, because macro_for() gives
        // it the instruction.
        if (std::find(expanding_.begin(), expanding_.end(), macro.name) != expanding_.end())
            throw LineError("macro '" + macro.name + "' invokes itself: the expansion would never end");
        if (expanding_.size() >= kMaxMacroDepth)
            throw LineError("macros nested more than " + std::to_string(kMaxMacroDepth) + " deep");
        const std::vector<std::string> args = split_operands(text);
        if (args.size() > macro.params.size())
            throw LineError("macro '" + macro.name + "' takes " + std::to_string(macro.params.size()) +
                            " arguments, not " + std::to_string(args.size()));
        std::map<std::string, std::string> names;
        for (size_t i = 0; i < macro.params.size(); ++i) {
            const Param& param = macro.params[i];
            if (i < args.size() && trim(args[i]).empty())
                throw LineError("argument " + std::to_string(i + 1) + " of macro '" + macro.name +
                                "' is empty: arguments are by position, and an empty one cannot skip a parameter");
            if (i >= args.size() && !param.fallback)
                throw LineError("macro '" + macro.name + "' needs its argument '" + param.name + "'");
            names[param.name] = i < args.size() ? trim(args[i]) : *param.fallback;
        }
        // Labels of the body are the expansion's own: _NAME_N_, N counting every expansion.
        const std::string suffix = "_" + std::to_string(++expansions_) + "_";
        // All labels are collected before any line is rewritten, so a branch to a label further
        // down in the body is renamed as well.
        for (const SourceLine& body : macro.body) {
            std::string rest = body.code;
            while (const std::optional<size_t> colon = label_end(rest)) {
                const std::string label = trim(rest.substr(0, *colon));
                names[label] = "_" + label + suffix;
                // emplace keeps the first macro that used the label; the entry serves only the
                // message in lookup().
                macro_locals_.emplace(label, macro.name);
                rest = trim(rest.substr(*colon + 1));
            }
        }
        Context context = call.context;
        // The newest frame goes in front, so a diagnostic from nested macros lists the innermost
        // call first.
        context.insert(context.begin(), Frame{"in expansion of " + macro.name + " at", call.where});
        const auto replace = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = names.find(name);
            if (found == names.end()) return std::nullopt;
            return found->second;
        };
        std::vector<SourceLine> lines;
        // Only the code is rewritten; location and text remain those of the macro's definition,
        // and the context tells where it was called.
        for (const SourceLine& body : macro.body)
            lines.push_back(SourceLine{body.where, context, replace_names(body.code, replace), body.text});
        // Pushed after the arguments are checked, so a refused call leaves the chain as it was. An
        // error in a body line is caught inside process() and does not skip the pop_back() below.
        expanding_.push_back(macro.name);
        for (const SourceLine& line : lines) process(line);
        expanding_.pop_back();
        // The nested calls left current_ pointing into `lines`, which is destroyed on return.
        current_ = &call;
    }

    // ---- structures and assignments ---------------------------------------------------

    void start_struct(const std::string& name, const Location& where)
    {
        if (!is_identifier(name) || is_reserved_name(name)) throw LineError("'" + name + "' is not a name for a structure");
        const auto old = types_.find(name);
        if (old != types_.end())
            throw LineError("structure '" + name + "' is already defined at " + location_text(old->second.where));
        // Stored in types_ only at .ends, so a structure cannot be used while its fields are still
        // being read.
        open_struct_ = StructType{name, where, {}, {}, 0};
    }

    void struct_line(const std::string& rest)
    {
        const size_t space = rest.find_first_of(" \t");
        const std::string word = lower(rest.substr(0, space));
        const std::string operand = space == std::string::npos ? "" : trim(rest.substr(space));
        if (word == ".ends") {
            if (!operand.empty()) throw LineError(".ends takes no operands");
            // The structure is closed before it is checked; if an empty one threw while still
            // open, the lines after .ends would be taken for fields.
            StructType type = std::move(*open_struct_);
            open_struct_.reset();
            if (type.fields.empty()) throw LineError("structure '" + type.name + "' has no fields");
            const std::string name = type.name;
            types_.emplace(name, std::move(type));
            return;
        }
        // A size of 0 marks any word that is not a field directive.
        const unsigned size = word == ".u8" ? 1 : word == ".u16" ? 2 : word == ".u32" ? 4 : 0;
        if (!size)
            throw LineError("a structure holds only .u8, .u16 and .u32 fields, up to .ends (not '" + rest + "')");
        if (!is_identifier(operand)) throw LineError(word + " takes one field name, not '" + operand + "'");
        // Compared exactly: fields that differ in case are allowed, and field() decides when they
        // are used.
        if (open_struct_->exact_field(operand))
            throw LineError("structure '" + open_struct_->name + "' has two fields named '" + operand + "'");
        open_struct_->index.emplace(operand, open_struct_->fields.size());
        open_struct_->fields.push_back({operand, size, open_struct_->size});
        open_struct_->size += size;
    }

    void assign(const std::vector<std::string>& operands)
    {
        const std::string type_name = trim(operands[0]);
        const auto type = types_.find(type_name);
        if (type == types_.end()) throw LineError("no structure named '" + type_name + "' (.struct defines one)");
        const Operand start = parse_operand(resolve(operands[1]));
        if (start.kind != Operand::Kind::field)
            throw LineError(".assign: the first register must be a register or field, not '" + start.text + "'");
        // r4 gives byte 16 and r4.w2 gives byte 18.
        const unsigned first = 4 * start.field.reg + start.field.first_byte;
        const unsigned size = type->second.size;
        // r0 to r31 make 128 bytes. A structure of 16 bytes fits from r28, as 112 + 16 = 128, but
        // not from r29.
        if (first + size > 128)
            throw LineError(".assign " + type_name + " (" + std::to_string(size) + " bytes) from " + start.text +
                            " runs past r31");
        const std::string end_text = trim(operands[2]);
        if (end_text != "*") {
            const Operand end = parse_operand(resolve(end_text));
            if (end.kind != Operand::Kind::field)
                throw LineError(".assign: the last register must be a register, a field or *, not '" + end_text + "'");
            // The last byte covered, not the start of the last field: r7 gives 28 + 0 + 32 / 8 - 1
            // = 31. From r4 to r7 is then 32 - 16 = 16 bytes.
            const unsigned last = 4 * end.field.reg + end.field.first_byte + end.field.width / 8 - 1;
            if (last + 1 != first + size)
                throw LineError(".assign " + type_name + ": " + start.text + " to " + end_text + " holds " +
                                std::to_string(static_cast<int>(last + 1) - static_cast<int>(first)) +
                                " bytes, the structure " + std::to_string(size));
        }
        for (const StructField& f : type->second.fields) {
            const unsigned byte = first + f.offset;
            // A 16-bit field may start at byte 0, 1 or 2 of a register, since from byte 3 it would
            // cross into the next; a 32-bit one must start at byte 0. Structures are packed, so a
            // .u32 after a single .u8 fails here if the assignment starts at a whole register.
            if ((f.size == 2 && byte % 4 == 3) || (f.size == 4 && byte % 4 != 0))
                throw LineError(".assign " + type_name + " from " + start.text + ": field '" + f.name + "' (" +
                                std::to_string(f.size) + " bytes) lands on register-file byte " +
                                std::to_string(byte) + " (r" + std::to_string(byte / 4) + ".b" +
                                std::to_string(byte % 4) + "), where no register field of its size starts");
        }
        const std::string name = trim(operands[3]);
        if (!is_identifier(name) || is_reserved_name(name)) throw LineError("'" + name + "' is not a name for an assignment");
        if (const Instance* old = visible(name))
            throw LineError("'" + name + "' is already assigned (" + old->type->name + ") and visible here");
        // The assignment belongs to the scope opened last among those still open. With none open
        // it has no scope and is seen everywhere.
        instances_.push_back(Instance{name, &type->second, first, start.field, open_order_.empty() ? "" : open_order_.back()});
    }

    // Searches from the newest back. Reopening a scope can bring back a name assigned again in the
    // meantime, and then the later assignment wins.
    const Instance* visible(const std::string& name) const
    {
        for (auto it = instances_.rbegin(); it != instances_.rend(); ++it)
            if (it->name == name && (it->scope.empty() || open_scopes_.count(it->scope))) return &*it;
        return nullptr;
    }

    const Instance* instance(const std::string& name) const
    {
        if (const Instance* found = visible(name)) return found;
        // Nothing visible was found, so any assignment of this name is in a closed scope. Saying
        // so is more use than letting the name go on as an unknown symbol.
        for (const Instance& other : instances_)
            if (other.name == name)
                throw LineError("'" + name + "' belongs to scope " + other.scope + ", which is not open here "
                                "(.using " + other.scope + " opens it)");
        return nullptr;
    }

    void scope(const std::string& command, const std::string& name)
    {
        if (!is_identifier(name)) throw LineError("'" + name + "' is not a name for a scope");
        // scopes_ remembers every scope ever entered and open_scopes_ those open now; .leave
        // removes a scope only from the second, so .using can find it again.
        const bool known = scopes_.count(name) != 0;
        if (command == ".enter") {
            if (known) throw LineError("scope " + name + " exists already: .using " + name + " opens it again");
            scopes_.insert(name);
        } else if (!known) {
            throw LineError("no scope named " + name + " (.enter " + name + " makes it)");
        } else if (command == ".leave") {
            if (!open_scopes_.count(name)) throw LineError("scope " + name + " is not open");
            open_scopes_.erase(name);
            // Scopes need not close in the order they were opened, so the name is taken out
            // wherever it stands and the rest keep their order.
            open_order_.erase(std::remove(open_order_.begin(), open_order_.end(), name), open_order_.end());
            return;
        } else if (open_scopes_.count(name)) {
            throw LineError("scope " + name + " is open already");
        }
        // Reached by .enter with a new name and by .using with a known, closed one.
        open_scopes_.insert(name);
        open_order_.push_back(name);
    }

    // SIZE(x) and OFFSET(x) become numbers; assignment names and their fields become registers.
    std::string resolve(const std::string& text) const
    {
        std::string out = text;
        // Functions go first: resolving assignments earlier would turn the name inside SIZE(name)
        // into a register, and the structure would be lost.
        for (const char* function : {"SIZE", "OFFSET", "size", "offset"}) out = resolve_function(out, function);
        return resolve_instances(out);
    }

    std::string resolve_function(const std::string& text, const std::string& function) const
    {
        std::string out;
        size_t at = 0;
        for (;;) {
            const size_t found = text.find(function, at);
            if (found == std::string::npos) break;
            size_t open = found + function.size();
            while (open < text.size() && std::isspace(static_cast<unsigned char>(text[open]))) ++open;
            // The word must stand alone and be followed by a parenthesis, spaces allowed between:
            // RESIZE(x) and a symbol called SIZE are left as they are.
            const bool whole = (found == 0 || !(name_char(text[found - 1]) || text[found - 1] == '.')) &&
                               open < text.size() && text[open] == '(';
            if (!whole) {
                // Copies up to and including the rejected match, so the search moves on and the
                // loop ends.
                out += text.substr(at, found + function.size() - at);
                at = found + function.size();
                continue;
            }
            const size_t close = text.find(')', open);
            if (close == std::string::npos) throw LineError(function + "( without its ')'");
            out += text.substr(at, found - at);
            out += std::to_string(measure(function, trim(text.substr(open + 1, close - open - 1))));
            at = close + 1;
        }
        return out + text.substr(at);
    }

    unsigned measure(const std::string& function, const std::string& what) const
    {
        const bool size = function == "SIZE" || function == "size";
        const size_t dot = what.find('.');
        const std::string head = what.substr(0, dot);
        const std::string rest = dot == std::string::npos ? "" : what.substr(dot + 1);
        const StructType* type = nullptr;
        // An assignment is preferred to a structure of the same name. instance() throws if the
        // name belongs to a closed scope, so SIZE and OFFSET obey scopes too.
        if (const Instance* inst = instance(head)) type = inst->type;
        else if (types_.count(head)) type = &types_.at(head);
        if (!type) {
            const Operand operand = parse_operand(what);
            // SIZE also takes a plain register field: SIZE(r1.w0) is 16 / 8 = 2. OFFSET has no
            // meaning there and goes on to the error.
            if (size && operand.kind == Operand::Kind::field) return operand.field.width / 8;
            throw LineError(function + "(" + what + "): not a structure, assignment" +
                            (size ? " or register field" : " field"));
        }
        // The whole structure or assignment has its total size, and an offset of 0.
        if (rest.empty()) return size ? type->size : 0;
        const StructField* f = type->field(rest);
        if (!f) throw LineError(function + "(" + what + "): structure " + type->name + " has no field '" + rest + "'");
        return size ? f->size : f->offset;
    }

    std::string resolve_instances(const std::string& text) const
    {
        // Without assignments there is nothing to replace, and this runs for nearly every operand.
        if (instances_.empty()) return text;
        return map_names(text, false, [&](const std::string& head, size_t& at, std::string& out) {
            const Instance* inst = instance(head);
            if (!inst) {
                out += head;
                return;
            }
            // A dot followed by a name is a field of the structure. `at` is moved past it, so
            // map_names() does not copy the field name again.
            if (at < text.size() && text[at] == '.' && at + 1 < text.size() && name_start(text[at + 1])) {
                const size_t field_start = ++at;
                while (at < text.size() && name_char(text[at])) ++at;
                const std::string name = text.substr(field_start, at - field_start);
                const StructField* f = inst->type->field(name);
                if (!f) throw LineError("'" + head + "' (" + inst->type->name + ") has no field '" + name + "'");
                const unsigned byte = inst->start + f->offset;
                // An assignment from r4 with a 2-byte field at offset 6 gives byte 22, which is
                // r5.w2. The start is added before dividing, so fields carry over into later
                // registers.
                out += field_text(Field{byte / 4, f->size == 4 ? 0 : byte % 4, 8 * f->size, ""});
            } else {
                // The bare name stands for the start register as given to .assign, whatever the
                // structure's size.
                out += field_text(inst->start_field);
            }
        });
    }

    // ---- instructions -----------------------------------------------------------------

    void instruction(const std::string& mnemonic, const std::vector<std::string>& texts, const SourceLine& line)
    {
        if (section_ == Section::data)
            throw LineError("instruction '" + mnemonic + "' after .data: data holds only .word and .byte (.text "
                            "goes back to instructions)");
        if (!is_mnemonic(mnemonic)) throw LineError("unknown instruction '" + mnemonic + "'");
        // Set before the operands are read, so an instruction that fails still bars a later
        // .setcallreg.
        instructions_seen_ = true;
        Statement statement = statement_for(line, mnemonic);
        for (const std::string& text : texts) {
            statement.operands.push_back(parse_operand(resolve(text)));
            warn_leading_zeros(statement.operands.back().text, line);
        }
        // The size has to be settled now, since the labels that follow get their addresses from
        // it. encode() checks that the instruction really came out that long.
        statement.size = instruction_size(mnemonic, statement.operands, text_pc_, lookup(true), target_);
        add(statement);
    }

    // Whether the classic assembler read 010 as octal is not known: say how it is read here.
    void warn_leading_zeros(const std::string& text, const SourceLine& line)
    {
        for (size_t at = 0; at + 1 < text.size(); ++at) {
            // The character before tells a leading zero from an inner one: 010 is reported, 100
            // and r100 are not. 0x10 is left alone because x is not a digit.
            const bool starts = text[at] == '0' && (at == 0 || !name_char(text[at - 1])) &&
                                std::isdigit(static_cast<unsigned char>(text[at + 1]));
            if (!starts) continue;
            size_t end = at;
            while (end < text.size() && name_char(text[end])) ++end;
            warn(line.where, line.context,
                 "'" + text.substr(at, end - at) + "' is read as a decimal number: a leading zero does not make it octal");
            // Goes on after the number, so one like 0010 gives a single warning.
            at = end;
        }
    }

    // The one place where a statement takes up room: it checks the limit, advances the counter and
    // queues the statement.
    void add(const Statement& statement)
    {
        uint32_t& pc = statement.section == Section::text ? text_pc_ : data_pc_;
        const uint32_t limit = statement.section == Section::text ? kIramWords : kDataRamBytes;
        // The end may equal the limit: a one-word instruction at word 2047 is the last that fits.
        if (pc + statement.size > limit) {
            // Once, and stop: every line after it would say the same.
            errors_order_.push_back(
                {statement.order,
                 Diagnostic{statement.where, statement.context,
                            statement.section == Section::text
                                ? "the program does not fit in instruction RAM: it needs more than its 2048 words "
                                  "(8192 bytes)"
                                : "the data does not fit in data RAM: it needs more than its 8192 bytes",
                            false, statement.where.line}});
            throw Stop{};
        }
        pc += statement.size;
        uint32_t& end = statement.section == Section::text ? text_end_ : data_end_;
        // The end follows what is placed, not the counter, so a .origin with nothing after it does
        // not lengthen the image.
        end = std::max(end, pc);
        statements_.push_back(statement);
    }

    void finish_input()
    {
        // The order is one past the last line's, so these messages sort to the end although they
        // name the line of the opening directive.
        if (recording_)
            errors_order_.push_back({order_ + 1, Diagnostic{recording_->where, recording_context_,
                                                            "unterminated .macro " + recording_->name +
                                                                ": no .endm before the end of the source",
                                                            false, recording_->where.line}});
        if (open_struct_)
            errors_order_.push_back({order_ + 1, Diagnostic{open_struct_->where, {},
                                                            "unterminated .struct " + open_struct_->name +
                                                                ": no .ends before the end of the source",
                                                            false, open_struct_->where.line}});
    }

    // ---- the second pass ----------------------------------------------------------------

    void encode(const Statement& statement)
    {
        // The table is complete by now, so labels below this line are found as well.
        const SymbolLookup known = lookup(false);
        if (statement.section == Section::data) {
            place_data(statement, known);
            return;
        }
        std::vector<uint32_t> words;
        if (statement.mnemonic == ".word") {
            // `$` is the address of the value itself, as it is for data.
            for (const Operand& operand : statement.operands)
                words.push_back(static_cast<uint32_t>(
                    checked(operand, known, statement.address + words.size(), INT32_MIN, UINT32_MAX)));
        } else if (statement.mnemonic == ".byte") {
            words.assign(statement.size, 0);
            for (size_t i = 0; i < statement.operands.size(); ++i) {
                const auto byte = static_cast<uint8_t>(checked(statement.operands[i], known, statement.address + i / 4, -128, 255));
                // The first byte goes into the low bits: .byte 1, 2, 3, 4, 5 gives 0x04030201 and
                // 0x00000005. The cast to uint8_t above keeps a negative value from spilling into
                // its neighbours.
                words[i / 4] |= uint32_t{byte} << (8 * (i % 4));
            }
        } else {
            std::vector<std::string> warnings;
            encode_instruction(statement.mnemonic, statement.operands, statement.address, known, target_, words,
                               warnings);
            for (const std::string& text : warnings) warn(statement.where, statement.context, text);
        }
        // More or fewer words than the first pass reserved would overwrite the next statement or
        // leave a gap, as all addresses are fixed by now.
        if (words.size() != statement.size)
            throw LineError("the value of '" + statement.operands.back().text +
                            "' is known only below this line and needs two words: define it above, or use ldi32");
        // Grown once to the full length and filled with zeros, so words skipped by .origin read as
        // 0.
        if (result_.text.size() < text_end_) result_.text.resize(text_end_, 0);
        std::copy(words.begin(), words.end(), result_.text.begin() + statement.address);
        // One record for each word; all words of a statement show the same source line in the
        // listing.
        for (size_t i = 0; i < words.size(); ++i)
            words_.push_back(ListingRecord{static_cast<uint32_t>(statement.address + i), "", words[i],
                                           statement.where, statement.text});
    }

    void place_data(const Statement& statement, const SymbolLookup& known)
    {
        // As with the text, bytes that .origin skipped stay 0.
        if (result_.data.size() < data_end_) result_.data.resize(data_end_, 0);
        uint32_t at = statement.address;
        for (const Operand& operand : statement.operands) {
            if (statement.mnemonic == ".byte") {
                // `at` is the value's own byte offset, so `$` differs from one value to the next
                // on the same line.
                const int64_t byte = checked(operand, known, at, -128, 255);
                result_.data[at++] = static_cast<uint8_t>(byte);
                continue;
            }
            const uint32_t word = static_cast<uint32_t>(checked(operand, known, at, INT32_MIN, UINT32_MAX));
            // Low byte first: 0x11223344 is stored as 44 33 22 11.
            for (int i = 0; i < 4; ++i) result_.data[at++] = static_cast<uint8_t>(word >> (8 * i));
        }
    }

    // The range covers both signed and unsigned notation: -1 and 255 give the same byte, and so do
    // -1 and 4294967295 the same word. The check is made in 64 bits, before the callers narrow the
    // value.
    static int64_t checked(const Operand& operand, const SymbolLookup& known, int64_t here, int64_t lo, int64_t hi)
    {
        const int64_t value = evaluate(operand.text, known, here);
        if (value < lo || value > hi)
            throw LineError("'" + operand.text + "' = " + std::to_string(value) + " does not fit " +
                            (hi == 255 ? "a byte (-128 to 255)" : "a word (-2147483648 to 4294967295)"));
        return value;
    }

    // Without .entrypoint the program starts at its first real instruction, skipping .word and
    // .byte lines at the top.
    void set_entry()
    {
        for (const Statement& s : statements_)
            if (s.section == Section::text && s.mnemonic != ".word" && s.mnemonic != ".byte") {
                result_.entry = s.address;
                break;
            }
        if (!entry_) return;
        guarded(entry_->order, entry_->where, entry_->context, [&] {
            const Operand& operand = entry_->operands[0];
            if (operand.kind != Operand::Kind::expression)
                throw LineError(".entrypoint takes a label or a word address, not '" + operand.text + "'");
            const int64_t value = evaluate(operand.text, lookup(false), 0);
            // The upper bound is exclusive: in a program of 10 words the last valid entry is 9. A
            // label after the last instruction is therefore refused.
            if (value < 0 || value >= static_cast<int64_t>(text_end_))
                throw LineError(".entrypoint " + std::to_string(value) + " is outside the program (words 0 to " +
                                std::to_string(text_end_ == 0 ? 0 : text_end_ - 1) + ")");
            result_.entry = static_cast<uint32_t>(value);
        });
    }

    void build_listing()
    {
        // Both lists are in address order: merge them, labels first at an address.
        size_t label = 0;
        auto labels_up_to = [&](uint64_t address) {
            // `label` is shared by all calls and only moves on, so the merge goes through each
            // list once.
            for (; label < labels_.size() && labels_[label].first <= address; ++label)
                result_.listing.push_back(ListingRecord{labels_[label].first, labels_[label].second, 0, {}, ""});
        };
        for (const ListingRecord& word : words_) {
            labels_up_to(word.address);
            result_.listing.push_back(word);
        }
        // Labels behind the last word, such as one marking the end of the program, have no word to
        // bring them out.
        labels_up_to(UINT64_MAX);
    }

    const Options& options_;
    Assembly result_;
    // Sizing and encoding must see the same target, or the lengths of the two passes could differ.
    Target target_;
    std::vector<std::pair<size_t, Diagnostic>> errors_order_;
    // Orders of failed lines, shared by both passes.
    std::set<size_t> failed_;
    size_t order_ = 0, current_order_ = 0;
    size_t expanded_lines_ = 0;  // lines that macro expansions produced
    const SourceLine* current_ = nullptr;

    std::vector<Statement> statements_;
    std::map<std::string, Symbol> symbols_;
    std::vector<std::pair<uint32_t, std::string>> labels_;  // text labels, in source order
    std::vector<ListingRecord> words_;
    Section section_ = Section::text;
    // Where the next statement goes, one counter for each section, so switching between .text and
    // .data resumes where the section was left.
    uint32_t text_pc_ = 0, data_pc_ = 0;
    uint32_t text_end_ = 0, data_end_ = 0;
    bool instructions_seen_ = false;
    std::optional<Statement> entry_;

    std::map<std::string, Macro> macros_;
    std::map<std::string, std::string> hidden_instructions_;  // instruction -> the macro of its name
    // Holds a value exactly while the lines between .macro and .endm are read; place_line() tests
    // it to choose where a line goes.
    std::optional<Macro> recording_;
    bool discard_recording_ = false;
    Context recording_context_;
    // Names of the macros being expanded, outermost first.
    std::vector<std::string> expanding_;
    std::map<std::string, std::string> macro_locals_;  // label -> its macro
    unsigned expansions_ = 0;

    std::map<std::string, StructType> types_;
    std::optional<StructType> open_struct_;
    // Assignments are kept after their scope closes, so that .using can make them visible again.
    std::vector<Instance> instances_;
    std::set<std::string> scopes_, open_scopes_;
    // The open scopes in order of opening, which the sorted set open_scopes_ cannot tell.
    std::vector<std::string> open_order_;
};

}  // namespace

Assembly assemble(const std::string& source, const Options& options)
{
    Assembler assembler(options);
    return assembler.run(source);
}

std::string listing_text(const Assembly& assembly)
{
    std::string out = "# pruss-asm listing 1\n";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "entry\t%04x\n", assembly.entry);
    out += buffer;
    // Tabs separate the columns and newlines the records, so either one in a file name would break
    // the line for a reader of the listing.
    const auto clean = [](std::string text) {
        for (char& c : text)
            if (c == '\t' || c == '\n' || c == '\r') c = '?';
        return text;
    };
    for (const ListingRecord& record : assembly.listing) {
        if (!record.label.empty()) {
            std::snprintf(buffer, sizeof buffer, "%04x\t", record.address);
            // Label lines have two columns, the second ending in a colon; word lines have five.
            out += buffer + record.label + ":\n";
            continue;
        }
        std::snprintf(buffer, sizeof buffer, "%04x\t%08x\t", record.address, record.word);
        // The source text is the last column, so its tabs can stay; only line breaks have to go.
        std::string text = record.text;
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        out += buffer + clean(record.where.file) + "\t" + std::to_string(record.where.line) + "\t" + text + "\n";
    }
    return out;
}

// One word per line as eight hex digits without a prefix: 0x1F becomes 0000001f.
std::string image_text(const std::vector<uint32_t>& words)
{
    std::string out;
    char buffer[16];
    for (uint32_t word : words) {
        std::snprintf(buffer, sizeof buffer, "%08x\n", word);
        out += buffer;
    }
    return out;
}

std::string c_array_text(const std::vector<uint32_t>& words, const std::string& name)
{
    std::string out = "\n\n";
    out += "/* This file holds PRU instructions as a C array, for a host  */\n";
    out += "/* program to download into the PRU's instruction memory.     */\n";
    out += "/* pruss-asm generated it.                                    */\n";
    out += "\nconst unsigned int " + name + "[] =  {\n";
    char buffer[32];
    for (size_t i = 0; i < words.size(); ++i) {
        // The last word carries the closing brace in place of a comma, so two words end in
        // "0x00000001," and "0x00000002 };".
        std::snprintf(buffer, sizeof buffer, "     0x%08x%s\n", words[i], i + 1 == words.size() ? " };" : ",");
        out += buffer;
    }
    // With no words there is no last line to close the array.
    if (words.empty()) out += " };\n";
    out += "\n";
    return out;
}

}  // namespace pruss_asm
