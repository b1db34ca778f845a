// SPDX-License-Identifier: MIT
#include "operand.h"

#include <cctype>

namespace pruss_asm {

namespace {

// Values stay within this range at every step, so no arithmetic on them overflows int64_t and
// every 32-bit value, signed or unsigned, is representable.
constexpr int64_t kValueMin = -(int64_t{1} << 32);
// The bounds are wider than 32 bits so that a step may pass a power of two on the way: (1 << 32) -
// 1 goes through 4294967296 and still evaluates. Both ends are themselves valid values.
constexpr int64_t kValueMax = (int64_t{1} << 33) - 1;

bool is_digits(const std::string& text, size_t from)
{
    // With nothing after `from` the answer is false, so a bare "r" is not a numbered name.
    if (from >= text.size()) return false;
    for (size_t i = from; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// "r12" -> 12; nullopt when `text` is not a letter `letter` followed by decimal digits.
std::optional<unsigned> numbered(const std::string& text, char letter)
{
    // One to three digits are accepted, which keeps std::stoul from overflowing and still lets r99
    // through as a number, so that callers can report a bad index instead of an unknown name.
    // `letter` must be given in lower case, since only the text is folded.
    if (text.size() < 2 || text.size() > 4 || std::tolower(static_cast<unsigned char>(text[0])) != letter ||
        !is_digits(text, 1))
        return std::nullopt;
    return static_cast<unsigned>(std::stoul(text.substr(1)));
}

// r5, r5.w1, r5.w1.b0, and with `allow_bit` a final .tN.
Operand parse_register(const std::string& text, bool allow_bit)
{
    const size_t dot = text.find('.');
    // Without a dot, `dot` is npos: the head is then the whole text and the suffix loop below does
    // not run.
    const std::string head = text.substr(0, dot);
    const std::optional<unsigned> reg = numbered(head, 'r');
    if (!reg) throw LineError("'" + text + "' is not a register (r0 to r31)");
    if (*reg > 31) throw LineError("'" + head + "' is not a register: there are r0 to r31");

    Operand operand;
    operand.kind = Operand::Kind::field;
    operand.field.reg = *reg;
    operand.field.text = text;
    unsigned offset = 0;  // bit offset of the current field in the register
    unsigned width = 32;
    size_t at = dot;
    // Each pass narrows the field chosen by the passes before it. For r5.w1.b1, w1 gives offset 8
    // and width 16, then b1 adds 8 and narrows to 8, so the result is offset 16, width 8: the same
    // field as r5.b2.
    while (at != std::string::npos) {
        const size_t next = text.find('.', at + 1);
        const std::string suffix = lower(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        const std::string parent = text.substr(0, at);
        // This test precedes the look at the suffix, so r5.t3.b0 is refused for following a bit
        // and not for its size.
        if (operand.kind == Operand::Kind::bit)
            throw LineError("'" + text + "': nothing can follow a bit (." + suffix + ")");
        // One letter and one or two digits: the length limit bounds `n` to 99 for the arithmetic
        // below. A trailing dot, as in "r5.", yields an empty suffix and is refused here too.
        const bool known = suffix.size() >= 2 && is_digits(suffix, 1) && suffix.size() <= 3 &&
                           (suffix[0] == 'b' || suffix[0] == 'w' || suffix[0] == 't');
        if (!known)
            throw LineError("'" + text + "': ." + suffix + " is not a field (.b0 to .b3, .w0 to .w2, .t0 to .t31)");
        const unsigned n = static_cast<unsigned>(std::stoul(suffix.substr(1)));
        if (suffix[0] == 't') {
            if (!allow_bit) throw LineError("'" + text + "': a bit (.t" + std::to_string(n) + ") is not allowed here");
            // The limit is the width of the field reached so far: r5.t8 is valid, r5.b0.t8 is not.
            if (n >= width)
                throw LineError("'" + text + "': bit " + std::to_string(n) + " is outside " + parent + " (" +
                                std::to_string(width) + " bits)");
            operand.kind = Operand::Kind::bit;
            // The bit stays relative to its field, and `offset` and `width` are left alone.
            // r5.w1.t3 is stored as bit 3 of a field starting at byte 1, which is bit 11 of the
            // register.
            operand.bit = n;
        } else {
            const unsigned child = suffix[0] == 'b' ? 8 : 16;
            // `n` counts bytes for words as well, so w1 starts at bit 8 and overlaps w0 and w2.
            // The last test keeps the child inside its parent: r5.w1.w1 needs 8 + 16 = 24 bits of
            // a 16-bit field and is refused.
            if ((suffix[0] == 'b' && n > 3) || (suffix[0] == 'w' && n > 2) || 8 * n + child > width)
                throw LineError("'" + text + "': ." + suffix + " does not fit in " + parent + " (" +
                                std::to_string(width) + " bits)");
            offset += 8 * n;
            width = child;
        }
        at = next;
    }
    // `offset` is a sum of multiples of 8, so the division is exact.
    operand.field.first_byte = offset / 8;
    operand.field.width = width;
    return operand;
}

// Recursive-descent evaluation over the text, one precedence level per function.
class Evaluator {
public:
    // Text and lookup are held by reference and must outlive the object. The cursor is not reset
    // by run(), so one object evaluates one expression.
    Evaluator(const std::string& text, const SymbolLookup& lookup, int64_t here, bool conditions)
        : text_(text), lookup_(lookup), here_(here), conditions_(conditions) {}

    int64_t run()
    {
        const int64_t value = binary(0);
        skip_space();
        // binary() stops at the first thing it cannot use, so leftovers have to be caught here: "1
        // 2" would otherwise evaluate to 1.
        if (at_ < text_.size()) throw LineError("unexpected '" + text_.substr(at_) + "' in '" + text_ + "'");
        return value;
    }

private:
    // Levels from loosest to tightest, as in C: || && | ^ & (== !=) (< <= > >=) (<< >>) (+ -)
    // (* / %). Comparisons and logic only in #if conditions.
    static constexpr int kLevels = 10;
    // Counts unary() calls in progress. A sign or a parenthesis each adds one and the innermost
    // value takes one, so 199 nested parentheses around a number pass and 200 do not.
    static constexpr int kMaxDepth = 200;

    // The numbers are row indexes of kOperators: ||, &&, equality and ordering. Reordering that
    // table means changing them too.
    static bool condition_level(int level) { return level == 0 || level == 1 || level == 5 || level == 6; }

    int64_t binary(int level)
    {
        if (level == kLevels) return unary();
        // Skipping the level leaves its operator unread, so a "<" in a plain expression ends up as
        // unexpected text in run(), or as a missing ")" inside parentheses.
        if (!conditions_ && condition_level(level)) return binary(level + 1);
        int64_t value = binary(level + 1);
        for (;;) {
            skip_space();
            const std::string op = match_operator(level);
            if (op.empty()) return value;
            // Parsing the right side one level tighter makes equal operators group to the left: 10
            // - 3 - 2 is (10 - 3) - 2 = 5. The right side is evaluated before apply() runs,
            // whatever the left value is.
            const int64_t right = binary(level + 1);
            value = apply(op, value, right);
        }
    }

    std::string match_operator(int level)
    {
        // Rows are indexed by level, and a null ends the shorter ones. Within a row the longer
        // spelling comes first: with "<" ahead of "<=", the "=" would be left behind as a stray
        // character.
        static const char* const kOperators[kLevels][4] = {
            {"||", nullptr}, {"&&", nullptr}, {"|", nullptr}, {"^", nullptr}, {"&", nullptr},
            {"==", "!=", nullptr}, {"<=", ">=", "<", ">"}, {"<<", ">>", nullptr}, {"+", "-", nullptr},
            {"*", "/", "%", nullptr}};
        for (const char* op : kOperators[level]) {
            if (!op) break;
            const std::string candidate(op);
            // The cursor may stand at the very end of the text, where compare() sees an empty
            // string and matches nothing. Beyond the end it would throw std::out_of_range, so at_
            // must never pass text_.size().
            if (text_.compare(at_, candidate.size(), candidate) != 0) continue;
            // "&&" is not two "&", "<<" not two "<": let the right level take them.
            if (candidate == "&" && text_.compare(at_, 2, "&&") == 0) continue;
            // The tighter level looks first: in "1 || 0", level 2 meets the "||" before level 0
            // does, and taking one "|" would leave the other where a value is expected.
            if (candidate == "|" && text_.compare(at_, 2, "||") == 0) continue;
            if ((candidate == "<" || candidate == "<=") && text_.compare(at_, 2, "<<") == 0) continue;
            if ((candidate == ">" || candidate == ">=") && text_.compare(at_, 2, ">>") == 0) continue;
            at_ += candidate.size();
            return candidate;
        }
        return {};
    }

    // Both inputs are already within the value range, so a sum or difference fits easily in
    // int64_t and one check at the end suffices. Products and left shifts need their own tests.
    int64_t apply(const std::string& op, int64_t a, int64_t b)
    {
        int64_t result = 0;
        if (op == "+") result = a + b;
        else if (op == "-") result = a - b;
        else if (op == "*") {
            // Two in-range factors can reach about 2 to the 66th, which int64_t cannot hold, so
            // the overflow must be caught before checked() sees the result.
            if (__builtin_mul_overflow(a, b, &result)) throw out_of_range();
        } else if (op == "/" || op == "%") {
            // Covers % as well as /. Both truncate toward zero: -7 / 2 is -3 and -7 % 2 is -1.
            if (b == 0) throw LineError("division by zero in '" + text_ + "'");
            result = op == "/" ? a / b : a % b;
        } else if (op == "<<" || op == ">>") {
            // Limits the count before any shift is done, because a negative count or one of 64 and
            // more is undefined in C++.
            if (b < 0 || b > 33) throw LineError("shift by " + std::to_string(b) + " in '" + text_ + "'");
            if (op == "<<") {
                // Compares before shifting, so the shift itself cannot overflow. With b = 32 the
                // limit is 1: 1 << 32 passes, 2 << 32 throws. Negative left operands are refused.
                if (a < 0 || a > (kValueMax >> b)) throw out_of_range();
                result = a << b;
            } else {
                result = a >> b;  // arithmetic for negative values, as in C on this compiler
            }
        } else if (op == "&") result = a & b;
        else if (op == "^") result = a ^ b;
        else if (op == "|") result = a | b;
        else if (op == "||") result = a || b;
        else if (op == "&&") result = a && b;
        else if (op == "==") result = a == b;
        else if (op == "!=") result = a != b;
        else if (op == "<") result = a < b;
        else if (op == "<=") result = a <= b;
        else if (op == ">") result = a > b;
        else result = a >= b;
        // Comparisons and logic arrive here as 0 or 1, so they pass unchanged.
        return checked(result);
    }

    int64_t unary()
    {
        // Each nesting recurses: bound it, so no line can exhaust the stack.
        if (++depth_ > kMaxDepth) throw LineError("expression nested too deeply in '" + text_.substr(0, 40) + "...'");
        // A throw from inside skips the decrement below. That does no harm while the evaluator is
        // dropped with the exception, but depth_ would be wrong if one were used again.
        const int64_t value = unary_unbounded();
        --depth_;
        return value;
    }

    int64_t unary_unbounded()
    {
        skip_space();
        if (at_ < text_.size() && (text_[at_] == '-' || text_[at_] == '~' || text_[at_] == '+' ||
                                   (conditions_ && text_[at_] == '!' && text_.compare(at_, 2, "!=") != 0))) {
            const char op = text_[at_++];
            // Calling unary() and not binary() binds the sign to the next value alone, so -2 + 3
            // is 1, and it allows chains such as ~-1, which is 0.
            const int64_t value = unary();
            // ~ of a 32-bit value stays a 32-bit value: ~0 is 0xffffffff.
            return checked(op == '-' ? -value : op == '~' ? (~value & 0xFFFFFFFF) : op == '!' ? !value : value);
        }
        return primary();
    }

    int64_t primary()
    {
        skip_space();
        if (at_ >= text_.size()) throw LineError("missing value in '" + text_ + "'");
        const char c = text_[at_];
        if (c == '(') {
            ++at_;
            // Restarts at the loosest level, so parentheses may hold any expression the mode
            // allows. The recursion comes back through unary(), which is what bounds the nesting.
            const int64_t value = binary(0);
            skip_space();
            if (at_ >= text_.size() || text_[at_] != ')') throw LineError("missing ')' in '" + text_ + "'");
            ++at_;
            return value;
        }
        if (c == '$') {
            ++at_;
            return here_;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) return number();
        if (c == '\'') {
            const std::optional<CharConstant> constant = char_constant_at(text_, at_);
            if (!constant)
                throw LineError("bad character constant in '" + text_ +
                                "': one character or escape between single quotes ('h', '\\n', '\\x41')");
            // The length includes both quotes, so the cursor lands just after the closing one.
            at_ += constant->length;
            return constant->value;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const size_t start = at_;
            // Dots belong to the name, so a label such as state.idle is looked up whole.
            while (at_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' || text_[at_] == '.'))
                ++at_;
            const std::string name = text_.substr(start, at_ - start);
            // Tested before the lookup, so a symbol with such a name could never be reached from
            // an expression.
            if (is_reserved_name(name))
                throw LineError("'" + name + "' is a register, constant or byte count, not a value, in '" + text_ + "'");
            const std::optional<int64_t> value = lookup_(name);
            if (!value) throw LineError("undefined symbol '" + name + "'");
            return *value;
        }
        throw LineError("unexpected '" + text_.substr(at_) + "' in '" + text_ + "'");
    }

    int64_t number()
    {
        int base = 10;
        // A prefix is skipped before the digits are read, so "0x" alone leaves no digits and is
        // refused after the loop.
        if (text_[at_] == '0' && at_ + 1 < text_.size() && (text_[at_ + 1] == 'x' || text_[at_ + 1] == 'X')) {
            base = 16;
            at_ += 2;
        } else if (text_[at_] == '0' && at_ + 1 < text_.size() && (text_[at_ + 1] == 'b' || text_[at_ + 1] == 'B')) {
            base = 2;
            at_ += 2;
        }
        const size_t start = at_;
        int64_t value = 0;
        // Takes letters as well as valid digits, so that "12ab" is one bad number and not 12
        // followed by a name.
        while (at_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[at_]))) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[at_])));
            // Letters continue after 9, from a = 10 to z = 35, and the base test rejects what does
            // not belong: the 2 in 0b12, or the g in 0x1g.
            const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10;
            if (digit >= base) throw LineError("'" + token_at(start) + "' is not a number");
            value = value * base + digit;
            // Checking after each digit keeps the next step small: at most 0xFFFFFFFF * 16 + 15,
            // far below the int64_t limit, however long the number is.
            if (value > 0xFFFFFFFF) throw LineError("'" + token_at(start) + "' does not fit in 32 bits");
            ++at_;
        }
        if (at_ == start) throw LineError("'" + token_at(start) + "' is not a number");
        return value;
    }

    // Walks both ways from `start`, because number() passes the position after the prefix: for
    // 0xZZ the message then quotes the whole token and not just ZZ.
    std::string token_at(size_t start) const
    {
        size_t end = start;
        while (end < text_.size() && std::isalnum(static_cast<unsigned char>(text_[end]))) ++end;
        size_t begin = start;
        while (begin > 0 && std::isalnum(static_cast<unsigned char>(text_[begin - 1]))) --begin;
        return text_.substr(begin, end - begin);
    }

    int64_t checked(int64_t value) const
    {
        if (value < kValueMin || value > kValueMax) throw out_of_range();
        return value;
    }

    // Builds the error without throwing it; the caller writes the throw.
    LineError out_of_range() const { return LineError("'" + text_ + "' is out of range for 32 bits"); }

    void skip_space()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }

    const std::string& text_;
    const SymbolLookup& lookup_;
    int64_t here_;
    bool conditions_;
    // Shared by all the parsing methods: each leaves it just after what it consumed, and it stays
    // at or below text_.size().
    size_t at_ = 0;
    int depth_ = 0;
};

}  // namespace

std::string lower(std::string text)
{
    // The cast matters for bytes above 127: where char is signed they would be negative, which
    // std::tolower does not accept.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // For text that is all blanks the first loop stops at `end`, and the result is empty.
    return text.substr(begin, end - begin);
}

bool is_identifier(const std::string& text)
{
    // Reserved names such as r5 pass this test; is_reserved_name() is the separate check for them.
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

bool is_label_name(const std::string& text)
{
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    // A dot can be neither first nor last, but the text is otherwise free to hold several, even
    // side by side.
    return text.back() != '.';
}

bool is_reserved_name(const std::string& name)
{
    // Goes by shape and not by range: r99 is reserved although there is no such register, while
    // b1234 has too many digits to be. Upper case counts as well.
    return numbered(name, 'r') || numbered(name, 'c') || numbered(name, 'b');
}

// *r1.b0, *r1.b0++, *--r1.b0: a pointer byte of r1; *&r3.b1: a register-file address known now.
Operand parse_pointer(const std::string& text)
{
    // Drops the leading "*", which the caller has already seen.
    std::string inner = trim(text.substr(1));
    unsigned mode = 1;
    // Only one of the two steps is removed. In *--r1.b0++ the "++" stays in the text and
    // parse_register() refuses it as part of the field name.
    if (inner.compare(0, 2, "--") == 0) {
        mode = 3;
        inner = trim(inner.substr(2));
    } else if (inner.size() > 2 && inner.compare(inner.size() - 2, 2, "++") == 0) {
        mode = 2;
        inner = trim(inner.substr(0, inner.size() - 2));
    }
    const bool constant = !inner.empty() && inner[0] == '&';
    Operand operand = parse_register(constant ? trim(inner.substr(1)) : inner, false);
    operand.kind = Operand::Kind::pointer;
    operand.text = text;
    operand.index = mode;
    operand.constant_pointer = constant;
    if (constant && mode != 1) throw LineError("'" + text + "': a constant address (*&) cannot step (++ or --)");
    // The limit to a byte of r1 holds for run-time pointers only; a constant address may name any
    // register or field.
    if (!constant && (operand.field.reg != 1 || operand.field.width != 8))
        throw LineError("'" + text + "': a pointer is one byte of r1 (r1.b0 to r1.b3)");
    return operand;
}

Operand parse_operand(const std::string& raw)
{
    const std::string text = trim(raw);
    if (text.empty()) throw LineError("empty operand");
    if (text[0] == '*') return parse_pointer(text);
    if (text[0] == '&') {
        Operand operand = parse_register(trim(text.substr(1)), false);
        operand.kind = Operand::Kind::reg_address;
        operand.text = text;
        return operand;
    }
    // Only the part before the first dot decides, so r5.foo is reported as a bad register field
    // and not kept as an expression.
    const std::string head = text.substr(0, text.find('.'));
    if (numbered(head, 'r')) {
        Operand operand = parse_register(text, true);
        operand.text = text;
        return operand;
    }
    Operand operand;
    operand.text = text;
    if (const std::optional<unsigned> entry = numbered(text, 'c')) {
        // An index out of range throws here and does not fall through to the expression case, so
        // c32 cannot be taken for a symbol.
        if (*entry > 31) throw LineError("'" + text + "' is not a constant-table entry (c0 to c31)");
        operand.kind = Operand::Kind::constant;
        operand.index = *entry;
        return operand;
    }
    if (const std::optional<unsigned> byte = numbered(text, 'b')) {
        if (*byte > 3) throw LineError("'" + text + "' is not a byte count register (b0 to b3, the bytes of r0)");
        operand.kind = Operand::Kind::byte_count;
        operand.index = *byte;
        return operand;
    }
    operand.kind = Operand::Kind::expression;
    // The rest is not parsed here: a syntax error or an undefined name shows up only when the text
    // is evaluated.
    operand.text = text[0] == '#' ? trim(text.substr(1)) : text;
    if (operand.text.empty()) throw LineError("'#' without a value");
    // The sign also stays in the text, so evaluating "+4" gives 4 and "-2" gives -2. Only the
    // first character counts: "4 - 2" is not relative.
    operand.relative = operand.text[0] == '+' || operand.text[0] == '-';
    return operand;
}

int64_t evaluate(const std::string& text, const SymbolLookup& lookup, int64_t here)
{
    return Evaluator(text, lookup, here, false).run();
}

int64_t evaluate_condition(const std::string& text, const SymbolLookup& lookup)
{
    // The address is fixed at 0, so `$` in a condition reads as 0.
    return Evaluator(text, lookup, 0, true).run();
}

std::optional<CharConstant> char_constant_at(const std::string& text, size_t at)
{
    // The shortest constant takes three characters, and this bound also makes the reads at at + 1
    // and at + 2 valid.
    if (at + 2 >= text.size() || text[at] != '\'') return std::nullopt;
    const char c = text[at + 1];
    if (c == '\'' || c == '\n') return std::nullopt;
    if (c != '\\') {
        if (text[at + 2] != '\'') return std::nullopt;
        // Going through unsigned char keeps the value between 0 and 255: a byte 0xE9 gives 233,
        // not a negative number.
        return CharConstant{3, static_cast<unsigned char>(c)};
    }
    static const std::pair<char, int64_t> kEscapes[] = {{'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'0', 0},
                                                        {'\\', '\\'}, {'\'', '\''}, {'"', '"'}};
    const char e = text[at + 2];
    for (const auto& [letter, value] : kEscapes)
        if (e == letter && at + 3 < text.size() && text[at + 3] == '\'') return CharConstant{4, value};
    // Exactly two hex digits and the closing quote are required, so '\x41' gives 65 and '\x4' is
    // refused. The length test comes first because the other tests read up to at + 5.
    if (e == 'x' && at + 5 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 3])) &&
        std::isxdigit(static_cast<unsigned char>(text[at + 4])) && text[at + 5] == '\'')
        return CharConstant{6, std::stoll(text.substr(at + 3, 2), nullptr, 16)};
    return std::nullopt;
}

}  // namespace pruss_asm
