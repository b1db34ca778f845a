// SPDX-License-Identifier: MIT
#include "vcd_reader.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

namespace pruss_test {
namespace {

// Parses the text of a VCD dump into a `VcdDump` and answers questions about its signals.
// `read_vcd` loads a file and hands it to `parse_vcd`, which reads word by word, first the
// declarations and then the changes, and throws on input outside the narrow form it accepts. The
// changes of a variable are stored in the order of their times, starting with its `$dumpvars`
// value. `level`, `edges` and `real` depend on that order.
[[noreturn]] void fail(const std::string& why)
{
    throw std::runtime_error("bad VCD: " + why);
}

// The words up to `$end`, which must come.
std::vector<std::string> until_end(std::istringstream& in, const std::string& keyword)
{
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        if (word == "$end")
            return words;
        // Stops a section that lacks its `$end` from swallowing the next one. It also refuses a
        // comment with a word that starts with '$'.
        if (word[0] == '$')
            fail(keyword + " holds " + word + " before its $end");
        words.push_back(word);
    }
    fail(keyword + " has no $end");
}

// The first character is skipped as the '#': "#250" gives 250, and a bare "#" fails. A number too
// large for 64 bits makes stoull throw std::out_of_range.
uint64_t parse_time(const std::string& word)
{
    if (word.size() < 2 || word.find_first_not_of("0123456789", 1) != std::string::npos)
        fail("'" + word + "' is not a time");
    return std::stoull(word.substr(1));
}

}  // namespace

// The last change at or before `time` counts. With 0 at #0 and 1 at #10, the level is false at 9
// and true at 10; before the first change it is false.
bool VcdDump::level(const std::string& wire, uint64_t time) const
{
    const auto found = wires.find(wire);
    if (found == wires.end())
        throw std::runtime_error("no wire " + wire + " in the dump");
    bool level = false;
    for (const VcdChange& change : found->second) {
        if (change.time > time)
            break;
        level = change.level;
    }
    return level;
}

std::vector<uint64_t> VcdDump::edges(const std::string& wire, bool rising) const
{
    const auto found = wires.find(wire);
    if (found == wires.end())
        throw std::runtime_error("no wire " + wire + " in the dump");
    std::vector<uint64_t> times;
    // Starts at 1 because the first entry is the initial value, not an edge. With 1 at #0, 0 at #5
    // and 1 at #9, the rising edges are {9} and the falling ones {5}.
    for (size_t i = 1; i < found->second.size(); ++i) {
        if (found->second[i].level == rising && found->second[i - 1].level != rising)
            times.push_back(found->second[i].time);
    }
    return times;
}

// Searches as `level` does, and gives 0 for a time before the first value.
double VcdDump::real(const std::string& name, uint64_t time) const
{
    const auto found = reals.find(name);
    if (found == reals.end())
        throw std::runtime_error("no real variable " + name + " in the dump");
    double value = 0;
    for (const VcdRealChange& change : found->second) {
        if (change.time > time)
            break;
        value = change.value;
    }
    return value;
}

VcdDump parse_vcd(const std::string& text)
{
    VcdDump dump;
    std::istringstream in(text);
    std::map<std::string, std::string> names;  // identifier -> name
    // Real variables are in `names` too; this set tells which identifiers take 'r' values instead
    // of bits.
    std::set<std::string> real_ids;
    std::vector<std::string> open_scopes;
    std::string word;
    bool definitions_done = false;
    while (!definitions_done && in >> word) {
        if (word == "$version" || word == "$comment" || word == "$date") {
            until_end(in, word);
        } else if (word == "$timescale") {
            const std::vector<std::string> words = until_end(in, word);
            // Number and unit must be separate words: "1 ns" passes, "1ns" does not.
            if (words.size() != 2 || (words[0] != "1" && words[0] != "10" && words[0] != "100" && words[0] != "5"))
                fail("timescale");
            dump.timescale = words[0] + " " + words[1];
        } else if (word == "$scope") {
            const std::vector<std::string> words = until_end(in, word);
            if (words.size() != 2 || words[0] != "module")
                fail("$scope needs 'module NAME'");
            // `open_scopes` follows the nesting and shrinks at `$upscope`, while `dump.scopes`
            // keeps the names after their scopes close.
            open_scopes.push_back(words[1]);
            dump.scopes.push_back(words[1]);
        } else if (word == "$upscope") {
            if (!until_end(in, word).empty() || open_scopes.empty())
                fail("$upscope without a scope");
            open_scopes.pop_back();
        } else if (word == "$var") {
            const std::vector<std::string> words = until_end(in, word);
            // For "$var wire 1 ! clk $end" the words are wire, 1, ! and clk: the identifier is
            // `words[2]`, the name `words[3]`.
            const bool wire = words.size() == 4 && words[0] == "wire" && words[1] == "1";
            const bool real = words.size() == 4 && words[0] == "real" && words[1] == "64";
            if ((!wire && !real) || open_scopes.size() != 1)
                fail("$var must be 'wire 1 ID NAME' or 'real 64 ID NAME' inside one scope");
            // Tools that drop the scopes (sigrok) tell variables by name alone: one name, one variable.
            const std::string name = words[3];
            // A repeated identifier makes emplace fail; a repeated name under a new identifier is
            // caught by the two counts.
            if (!names.emplace(words[2], name).second || dump.wires.count(name) || dump.reals.count(name))
                fail("identifier " + words[2] + " or wire " + name + " declared twice");
            if (real) {
                real_ids.insert(words[2]);
                // Indexing creates the empty list, here and for wires below. The check for a
                // repeated name relies on that entry being there.
                dump.reals[name];
            } else {
                dump.wires[name];
            }
        } else if (word == "$enddefinitions") {
            if (!until_end(in, word).empty() || !open_scopes.empty())
                fail("$enddefinitions inside a scope");
            definitions_done = true;
        } else {
            fail("'" + word + "' among the declarations");
        }
    }
    if (!definitions_done || dump.timescale.empty())
        fail("no $enddefinitions or no $timescale");

    // `dumped` stays set once `$dumpvars` has begun, while `in_dumpvars` is true only up to its
    // `$end`. `first_time` holds from the first time line to the second.
    bool have_time = false, first_time = false, dumped = false, in_dumpvars = false;
    uint64_t time = 0;
    std::set<std::string> initial;
    while (in >> word) {
        if (word[0] == '#') {
            const uint64_t next = parse_time(word);
            // Times must strictly rise, so a repeated time is refused as well.
            if (have_time && next <= time)
                fail("time " + word + " does not follow #" + std::to_string(time));
            if (in_dumpvars)
                fail("a time inside $dumpvars");
            first_time = !have_time;
            time = next;
            have_time = true;
        } else if (word == "$dumpvars") {
            // At the dump's first time: #0, or where a run that continues another starts.
            if (dumped || !have_time || !first_time)
                fail("$dumpvars not once at the first time");
            in_dumpvars = dumped = true;
        } else if (word == "$end") {
            if (!in_dumpvars)
                fail("$end without $dumpvars");
            in_dumpvars = false;
            // `initial` takes declared identifiers only, each once, so equal sizes mean that no
            // variable was left out.
            if (initial.size() != names.size())
                fail("$dumpvars does not give every wire");
        } else if (word[0] == 'r') {
            // A real change is two words, "r1.5 !", where a bit change is one, "1!", so the
            // identifier is read separately.
            std::string id;
            if (!(in >> id) || !real_ids.count(id))
                fail("a real value of undeclared or non-real " + id);
            if (!have_time || !dumped)
                fail("a change before the first time and $dumpvars");
            if (in_dumpvars && !initial.insert(id).second)
                fail("$dumpvars gives " + names[id] + " twice");
            size_t used = 0;
            const double value = std::stod(word.substr(1), &used);
            // stod stops at the first character it cannot use: for "r1.5x" it uses 3 of the 4
            // characters after the 'r', and the word is refused.
            if (used != word.size() - 1)
                fail("'" + word + "' is not a real value");
            std::vector<VcdRealChange>& changes = dump.reals[names[id]];
            // After `$dumpvars` an entry must differ from the one before it, so a repeated value
            // is an error in the dump.
            if (!in_dumpvars && !changes.empty() && changes.back().value == value)
                fail("a change of " + names[id] + " to its value at #" + std::to_string(time));
            changes.push_back({time, value});
        } else if (word[0] == '0' || word[0] == '1') {
            // Tested before the lookup in `names`, which would find a real variable too and store
            // a bit for it.
            if (real_ids.count(word.substr(1)))
                fail("a bit value for the real variable " + word.substr(1));
            const auto found = names.find(word.substr(1));
            if (found == names.end())
                fail("a change of undeclared " + word.substr(1));
            if (!have_time || !dumped)
                fail("a change before the first time and $dumpvars");
            // A second value for the same identifier is refused only inside `$dumpvars`; later
            // changes may name it again.
            if (in_dumpvars && !initial.insert(found->first).second)
                fail("$dumpvars gives " + found->second + " twice");
            std::vector<VcdChange>& changes = dump.wires[found->second];
            const bool level = word[0] == '1';
            if (!in_dumpvars && !changes.empty() && changes.back().level == level)
                fail("a change of " + found->second + " to its level at #" + std::to_string(time));
            changes.push_back({time, level});
        } else {
            fail("'" + word + "' in the changes");
        }
    }
    // Also catches a text that stops between `$dumpvars` and its `$end`.
    if (!dumped || in_dumpvars)
        fail("no complete $dumpvars");
    // The last time line sets the end, even when no change follows it.
    dump.end = time;
    return dump;
}

VcdDump read_vcd(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return parse_vcd(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace pruss_test
