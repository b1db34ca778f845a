// SPDX-License-Identifier: MIT
// Two passes over the source: the first places every line (labels get their addresses, sizes
// are known), the second encodes with every label known.
#include "assembler.h"

#include "instructions.h"
#include "operand.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>

namespace pruss_asm {

namespace {

enum class Section { text, data };

struct Statement {
    int line = 0;
    Section section = Section::text;
    std::string mnemonic;  // an instruction, ".word" or ".byte"
    std::vector<Operand> operands;
    uint32_t address = 0;  // text: word address; data: byte offset
    uint32_t size = 0;     // text: words; data: bytes
};

struct Symbol {
    int64_t value = 0;
    int line = 0;
};

// Splits "a, b, c" at the commas; an empty string gives no operands.
std::vector<std::string> split_operands(const std::string& text)
{
    std::vector<std::string> parts;
    if (trim(text).empty()) return parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

std::string strip_comment(const std::string& line)
{
    const size_t slashes = line.find("//");
    const size_t semicolon = line.find(';');
    return line.substr(0, std::min(slashes, semicolon));
}

class Assembler {
public:
    Assembly run(const std::string& source)
    {
        std::istringstream lines(source);
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            guarded(number, [&] { place_line(number, line); });
        }
        for (const Statement& statement : statements_) guarded(statement.line, [&] { encode(statement); });
        if (text_end_ == 0 && result_.errors.empty())
            result_.errors.push_back({0, "there are no instructions: the text image would be empty"});
        std::stable_sort(result_.errors.begin(), result_.errors.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
        return std::move(result_);
    }

private:
    // One diagnostic per line: the first error on it.
    template <typename Step>
    void guarded(int line, Step step)
    {
        if (failed_lines_.count(line)) return;
        try {
            step();
        } catch (const LineError& e) {
            failed_lines_.insert({line, true});
            result_.errors.push_back({line, e.what()});
        }
    }

    void place_line(int number, const std::string& raw)
    {
        std::string rest = trim(strip_comment(raw));
        while (const std::optional<size_t> colon = label_end(rest)) {
            define(trim(rest.substr(0, *colon)), here(), number);
            rest = trim(rest.substr(*colon + 1));
        }
        if (rest.empty()) return;
        size_t word_end = 0;
        while (word_end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[word_end]))) ++word_end;
        const std::string word = lower(rest.substr(0, word_end));
        const std::vector<std::string> operands = split_operands(rest.substr(word_end));
        if (word[0] == '.') directive(number, word, operands);
        else instruction(number, word, operands);
    }

    // `name:` at the start of the text: the index of the colon.
    static std::optional<size_t> label_end(const std::string& text)
    {
        const size_t colon = text.find(':');
        if (colon == std::string::npos || colon == 0 || !is_identifier(trim(text.substr(0, colon))))
            return std::nullopt;
        return colon;
    }

    void define(const std::string& name, int64_t value, int line)
    {
        if (is_reserved_name(name))
            throw LineError("'" + name + "' names a register, constant or byte count and cannot be a symbol");
        const auto existing = symbols_.find(name);
        if (existing != symbols_.end())
            throw LineError("'" + name + "' is already defined on line " + std::to_string(existing->second.line));
        symbols_[name] = Symbol{value, line};
    }

    int64_t here() const { return section_ == Section::text ? text_pc_ : data_pc_; }

    // Values that directives need at once: only what is defined above them.
    int64_t value_now(const std::string& text) const
    {
        const SymbolLookup lookup = [this](const std::string& name) -> std::optional<int64_t> {
            const auto symbol = symbols_.find(name);
            if (symbol == symbols_.end())
                throw LineError("'" + name + "' is not defined above this line (.set and .origin take only values "
                                "defined before them)");
            return symbol->second.value;
        };
        return evaluate(parse_operand(text).text, lookup, here());
    }

    void directive(int line, const std::string& name, const std::vector<std::string>& operands)
    {
        auto expect = [&](size_t count, const char* syntax) {
            if (operands.size() != count) throw LineError(name + " takes " + syntax);
        };
        if (name == ".text" || name == ".data") {
            expect(0, "no operands");
            section_ = name == ".text" ? Section::text : Section::data;
            if (section_ == Section::data) result_.has_data = true;
        } else if (name == ".set") {
            expect(2, "a name and a value (.set NAME, VALUE)");
            const std::string symbol = trim(operands[0]);
            if (!is_identifier(symbol)) throw LineError("'" + symbol + "' is not a name for .set");
            define(symbol, value_now(operands[1]), line);
        } else if (name == ".origin") {
            expect(1, "one address (.origin WORD, or BYTE after .data)");
            origin(value_now(operands[0]));
        } else if (name == ".word" || name == ".byte") {
            if (operands.empty()) throw LineError(name + " needs at least one value");
            Statement statement{line, section_, name, {}, static_cast<uint32_t>(here()), 0};
            for (const std::string& text : operands) {
                Operand operand = parse_operand(text);
                if (operand.kind != Operand::Kind::expression)
                    throw LineError(name + " takes values, not '" + operand.text + "'");
                statement.operands.push_back(operand);
            }
            const uint32_t bytes = static_cast<uint32_t>(operands.size()) * (name == ".word" ? 4 : 1);
            // In the text a .byte line is padded to whole words, so instructions stay aligned.
            statement.size = section_ == Section::data ? bytes : (bytes + 3) / 4;
            add(statement);
        } else {
            throw LineError("unknown directive '" + name + "' (.set, .origin, .word, .byte, .data, .text)");
        }
    }

    void origin(int64_t address)
    {
        const int64_t limit = section_ == Section::text ? kIramWords : kDataRamBytes;
        const char* unit = section_ == Section::text ? "word" : "data byte";
        if (address < here())
            throw LineError(".origin " + std::to_string(address) + " is below the current " + unit + " address " +
                            std::to_string(here()) + ": it would overwrite what is already placed");
        if (address > limit)
            throw LineError(".origin " + std::to_string(address) + " is beyond the end of " +
                            (section_ == Section::text ? "instruction RAM (2048 words)" : "data RAM (8192 bytes)"));
        (section_ == Section::text ? text_pc_ : data_pc_) = static_cast<uint32_t>(address);
    }

    void instruction(int line, const std::string& mnemonic, const std::vector<std::string>& texts)
    {
        if (section_ == Section::data)
            throw LineError("instruction '" + mnemonic + "' after .data: data holds only .word and .byte (.text "
                            "goes back to instructions)");
        if (!is_mnemonic(mnemonic)) throw LineError(unknown_mnemonic(mnemonic));
        Statement statement{line, Section::text, mnemonic, {}, text_pc_, 0};
        for (const std::string& text : texts) statement.operands.push_back(parse_operand(text));
        const SymbolLookup known = [this](const std::string& name) -> std::optional<int64_t> {
            const auto symbol = symbols_.find(name);
            if (symbol == symbols_.end()) return std::nullopt;
            return symbol->second.value;
        };
        statement.size = instruction_size(mnemonic, statement.operands, text_pc_, known);
        add(statement);
    }

    static std::string unknown_mnemonic(const std::string& mnemonic)
    {
        if (mnemonic == "scan") return "scan is not an instruction of the AM335x core";
        if (mnemonic == "mvib" || mnemonic == "mviw" || mnemonic == "mvid")
            return mnemonic + " is not supported: its encoding is not confirmed on the AM335x core";
        return "unknown instruction '" + mnemonic + "'";
    }

    void add(const Statement& statement)
    {
        uint32_t& pc = statement.section == Section::text ? text_pc_ : data_pc_;
        const uint32_t limit = statement.section == Section::text ? kIramWords : kDataRamBytes;
        if (pc + statement.size > limit)
            throw LineError(statement.section == Section::text
                                ? "the program does not fit in instruction RAM: it needs more than its 2048 words "
                                  "(8192 bytes)"
                                : "the data does not fit in data RAM: it needs more than its 8192 bytes");
        pc += statement.size;
        uint32_t& end = statement.section == Section::text ? text_end_ : data_end_;
        end = std::max(end, pc);
        statements_.push_back(statement);
    }

    void encode(const Statement& statement)
    {
        const SymbolLookup lookup = [this](const std::string& name) -> std::optional<int64_t> {
            const auto symbol = symbols_.find(name);
            if (symbol == symbols_.end()) return std::nullopt;
            return symbol->second.value;
        };
        if (statement.section == Section::data) {
            place_data(statement, lookup);
            return;
        }
        std::vector<uint32_t> words;
        if (statement.mnemonic == ".word") {
            // `$` is the address of the value itself, as it is for data.
            for (const Operand& operand : statement.operands)
                words.push_back(static_cast<uint32_t>(
                    checked(operand, lookup, statement.address + words.size(), INT32_MIN, UINT32_MAX)));
        } else if (statement.mnemonic == ".byte") {
            words.assign(statement.size, 0);
            for (size_t i = 0; i < statement.operands.size(); ++i)
            {
                const auto byte = static_cast<uint8_t>(checked(statement.operands[i], lookup, statement.address + i / 4, -128, 255));
                words[i / 4] |= uint32_t{byte} << (8 * (i % 4));
            }
        } else {
            encode_instruction(statement.mnemonic, statement.operands, statement.address, lookup, words);
        }
        if (words.size() != statement.size)
            throw LineError("the value of '" + statement.operands.back().text +
                            "' is known only below this line and needs two words: define it above, or use ldi32");
        if (result_.text.size() < text_end_) result_.text.resize(text_end_, 0);
        std::copy(words.begin(), words.end(), result_.text.begin() + statement.address);
    }

    void place_data(const Statement& statement, const SymbolLookup& lookup)
    {
        if (result_.data.size() < data_end_) result_.data.resize(data_end_, 0);
        uint32_t at = statement.address;
        for (const Operand& operand : statement.operands) {
            if (statement.mnemonic == ".byte") {
                const int64_t byte = checked(operand, lookup, at, -128, 255);
                result_.data[at++] = static_cast<uint8_t>(byte);
                continue;
            }
            const uint32_t word = static_cast<uint32_t>(checked(operand, lookup, at, INT32_MIN, UINT32_MAX));
            for (int i = 0; i < 4; ++i) result_.data[at++] = static_cast<uint8_t>(word >> (8 * i));
        }
    }

    static int64_t checked(const Operand& operand, const SymbolLookup& lookup, int64_t here, int64_t lo, int64_t hi)
    {
        const int64_t value = evaluate(operand.text, lookup, here);
        if (value < lo || value > hi)
            throw LineError("'" + operand.text + "' = " + std::to_string(value) + " does not fit " +
                            (hi == 255 ? "a byte (-128 to 255)" : "a word (-2147483648 to 4294967295)"));
        return value;
    }

    Assembly result_;
    std::vector<Statement> statements_;
    std::map<std::string, Symbol> symbols_;
    std::map<int, bool> failed_lines_;
    Section section_ = Section::text;
    uint32_t text_pc_ = 0, data_pc_ = 0;
    uint32_t text_end_ = 0, data_end_ = 0;
};

}  // namespace

Assembly assemble(const std::string& source)
{
    Assembler assembler;
    return assembler.run(source);
}

}  // namespace pruss_asm
