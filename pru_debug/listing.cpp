// SPDX-License-Identifier: MIT
#include "listing.h"

#include "input_file.h"

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Turns the text of a listing into maps from word address to source line and between labels and
// addresses. Reading loads the whole file under a size cap, parses it line by line, then shortens
// source paths. Records are told apart by how many tab-separated fields they have, and the first
// malformed one throws, so a caller gets a complete Listing or none. The lookups only search the
// finished maps and report a miss as nullopt or a null pointer.
constexpr char kHeader[] = "# pruss-asm listing 1";
constexpr size_t kMostBytes = 64u << 20;

// Splits at the first `limit - 1` tabs: the last field (the source text) may hold tabs.
std::vector<std::string> fields(const std::string& line, size_t limit)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Stops one short of the limit so the remainder becomes the last field whole. A line with
    // fewer tabs gives fewer fields, and parse relies on that count to tell the records apart.
    while (out.size() + 1 < limit) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            break;
        out.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    out.push_back(line.substr(start));
    return out;
}

// Lower case only and an exact length: "001a" passes for 4, "001A" and "1a" do not. Checking this
// first keeps hex_value from throwing, and 8 digits still fit its 32 bits.
bool hex_digits(const std::string& text, size_t count)
{
    if (text.size() != count)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

uint32_t hex_value(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 16)); }

bool decimal(const std::string& text)
{
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the later stoul and
    // cast lose nothing.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

}  // namespace

Listing Listing::read(const std::string& path)
{
    // Bounded, so that an endless file is refused rather than read until memory runs out; a
    // listing of 2048 words with their source lines is far smaller. A FIFO or a device is
    // refused, never waited on.
    const input_file::Contents contents = input_file::read_whole(path, kMostBytes);
    if (contents.status == input_file::Contents::Status::too_big)
        throw ListingError(path + ": more than 64 MiB, not a pruss-asm listing");
    if (contents.status == input_file::Contents::Status::failed)
        throw ListingError(path + ": cannot read the listing: " + contents.reason);
    Listing listing = parse(contents.bytes, path);
    // A source named by its absolute path reads as where it is from the listing: the lines
    // beside each instruction stay short enough for a terminal.
    std::error_code ec;
    const fs::path folder = fs::absolute(path, ec).parent_path().lexically_normal();
    for (auto& [address, source] : listing.lines_) {
        const fs::path file(source.file);
        if (ec || !file.is_absolute())
            continue;
        const fs::path relative = file.lexically_normal().lexically_relative(folder);
        // For a listing in /w/out, /w/out/src/f.p becomes src/f.p, while /w/lib/f.p would start
        // with ".." and stays absolute. The empty test must come first, as an empty path has no
        // first component to read.
        if (!relative.empty() && *relative.begin() != "..")
            source.file = relative.string();
    }
    return listing;
}

Listing Listing::parse(const std::string& text, const std::string& name)
{
    Listing listing;
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    bool entry_seen = false;
    auto fail = [&](const std::string& why) {
        throw ListingError(name + ":" + std::to_string(number) + ": " + why);
    };
    while (std::getline(lines, line)) {
        ++number;
        // getline removes only the newline, so with CRLF line ends the header would otherwise fail
        // to match.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (number == 1 && line != kHeader)
            fail(std::string("not a pruss-asm listing of layout 1 (the first line must be \"") + kHeader + "\")");
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = fields(line, 5);
        // Tested before the label branch, since a label record has two fields as well.
        if (f.size() == 2 && f[0] == "entry") {
            if (!hex_digits(f[1], 4))
                fail("entry address must be 4 hexadecimal digits");
            if (entry_seen)
                fail("a second entry record (there is exactly one)");
            if (!listing.lines_.empty())
                fail("the entry record comes after word records (it comes before every one)");
            listing.entry_ = hex_value(f[1]);
            entry_seen = true;
        } else if (f.size() == 2) {
            if (!hex_digits(f[0], 4) || f[1].size() < 2 || f[1].back() != ':')
                fail("a label record is ADDRESS, a tab and NAME:");
            const std::string label = f[1].substr(0, f[1].size() - 1);
            const uint32_t address = hex_value(f[0]);
            // emplace keeps the first address when a name repeats; the list per address keeps file
            // order, which label_at and label_near rely on when they take the front.
            listing.by_name_.emplace(label, address);
            listing.by_address_[address].push_back(label);
        } else if (f.size() == 5) {
            if (!hex_digits(f[0], 4) || !hex_digits(f[1], 8) || !decimal(f[3]))
                fail("a word record is ADDRESS, WORD, FILE, LINE and SOURCE, separated by tabs");
            listing.lines_[hex_value(f[0])] =
                SourceLine{f[2], static_cast<unsigned>(std::stoul(f[3])), f[4], hex_value(f[1])};
        } else {
            fail("not a record of the listing layout");
        }
    }
    if (number == 0)
        throw ListingError(name + ": empty, not a pruss-asm listing");
    if (!entry_seen)
        throw ListingError(name + ": no entry record");
    return listing;
}

std::optional<uint32_t> Listing::address_of(const std::string& label) const
{
    const auto it = by_name_.find(label);
    if (it == by_name_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> Listing::label_at(uint32_t address) const
{
    const auto it = by_address_.find(address);
    if (it == by_address_.end())
        return std::nullopt;
    return it->second.front();
}

std::optional<std::string> Listing::label_near(uint32_t address) const
{
    // upper_bound finds the first label past the address, so the one before it is at or below.
    // With spin at 0x10 and the next label at 0x20, 0x12 gives "spin+2"; the distance is in
    // decimal words. Reaching begin() means no label lies that low, or there are none.
    auto it = by_address_.upper_bound(address);
    if (it == by_address_.begin())
        return std::nullopt;
    --it;
    std::string name = it->second.front();
    if (it->first != address)
        name += "+" + std::to_string(address - it->first);
    return name;
}

// The pointer refers into this Listing's map, so it must not outlive the Listing.
const SourceLine* Listing::source(uint32_t address) const
{
    const auto it = lines_.find(address);
    return it == lines_.end() ? nullptr : &it->second;
}
