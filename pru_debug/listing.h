/* SPDX-License-Identifier: MIT */
// The listing that `pruss-asm --listing` writes: labels and source lines by word address.
// Its layout is described in docs/firmware.md; this file is the only one that knows it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct SourceLine {
    std::string file;
    unsigned line = 0;
    std::string text;
    uint32_t word = 0;  // the word the listing says is at the address
};

class Listing {
public:
    // Reads FILE; throws ListingError naming the file and line of the first bad record. Source
    // files given by absolute path inside the listing's folder are named relative to it.
    static Listing read(const std::string& path);
    static Listing parse(const std::string& text, const std::string& name);

    uint32_t entry() const { return entry_; }
    std::optional<uint32_t> address_of(const std::string& label) const;
    // The label at `address`, or the nearest one below it with the distance ("spin+2").
    std::optional<std::string> label_near(uint32_t address) const;
    // The first label defined exactly at `address`.
    std::optional<std::string> label_at(uint32_t address) const;
    const SourceLine* source(uint32_t address) const;
    // The word records: address to source line and word, in address order.
    const std::map<uint32_t, SourceLine>& lines() const { return lines_; }

private:
    uint32_t entry_ = 0;
    std::map<std::string, uint32_t> by_name_;
    std::map<uint32_t, std::vector<std::string>> by_address_;
    std::map<uint32_t, SourceLine> lines_;
};

struct ListingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
