// SPDX-License-Identifier: MIT
#include "vcd.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "board.h"

namespace pruss_sim {

VcdWriter::VcdWriter(const std::string& path, std::vector<VcdScope> scopes)
    : path_(path), file_(std::fopen(path.c_str(), "w")), scopes_(std::move(scopes))
{
    if (!file_)
        throw BoardError("cannot write the VCD file " + path + ": " + std::strerror(errno));
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);  // a busy pin writes megabytes a second
    for (const VcdScope& scope : scopes_) {
        first_signal_.push_back(static_cast<uint32_t>(ids_.size()));
        for (size_t i = 0; i < scope.wires.size(); ++i)
            ids_.push_back(identifier(ids_.size()));
    }
    levels_.assign(ids_.size(), 0);
}

VcdWriter::~VcdWriter()
{
    std::fclose(file_);
}

std::string VcdWriter::identifier(size_t index)
{
    // Bijective base 93 over the printable characters but '$', which readers take for the
    // start of a keyword: shortest first.
    static const std::string digits = [] {
        std::string all;
        for (char c = '!'; c <= '~'; ++c) {
            if (c != '$')
                all += c;
        }
        return all;
    }();
    std::string id;
    for (;;) {
        id += digits[index % digits.size()];
        index /= digits.size();
        if (index == 0)
            return id;
        --index;
    }
}

void VcdWriter::change(uint64_t cycle, unsigned scope, unsigned wire, bool level)
{
    if (scope < scopes_.size() && wire < scopes_[scope].wires.size())
        pending_.push_back({cycle, scope, first_signal_[scope] + wire, level});
}

void VcdWriter::check(bool ok)
{
    if (!ok || std::ferror(file_))
        throw BoardError("cannot write the VCD file " + path_ + ": " + std::strerror(errno));
}

void VcdWriter::write_header()
{
    std::fputs("$version pruss-sim run $end\n"
               "$comment one time unit is one cycle of the 200 MHz PRU clock $end\n"
               "$timescale 5 ns $end\n",
               file_);
    for (size_t s = 0; s < scopes_.size(); ++s) {
        std::fprintf(file_, "$scope module %s $end\n", scopes_[s].name.c_str());
        for (size_t w = 0; w < scopes_[s].wires.size(); ++w)
            std::fprintf(file_, "$var wire 1 %s %s $end\n", ids_[first_signal_[s] + w].c_str(),
                         scopes_[s].wires[w].c_str());
        std::fputs("$upscope $end\n", file_);
    }
    std::fputs("$enddefinitions $end\n#0\n$dumpvars\n", file_);
    for (size_t i = 0; i < ids_.size(); ++i)
        std::fprintf(file_, "%c%s\n", levels_[i] ? '1' : '0', ids_[i].c_str());
    std::fputs("$end\n", file_);
    header_written_ = true;
}

void VcdWriter::flush()
{
    std::stable_sort(pending_.begin(), pending_.end(), [](const Change& a, const Change& b) {
        return a.cycle != b.cycle ? a.cycle < b.cycle : a.scope < b.scope;
    });
    auto next = pending_.begin();
    if (!header_written_) {
        // What holds at cycle 0 is the dump's starting point.
        for (; next != pending_.end() && next->cycle == 0; ++next)
            levels_[next->signal] = next->level;
        write_header();
    }
    for (; next != pending_.end(); ++next) {
        if (levels_[next->signal] == next->level)
            continue;
        levels_[next->signal] = next->level;
        if (next->cycle > time_) {
            time_ = next->cycle;
            std::fprintf(file_, "#%" PRIu64 "\n", time_);
        }
        std::fprintf(file_, "%c%s\n", next->level ? '1' : '0', ids_[next->signal].c_str());
    }
    pending_.clear();
    check(true);
}

void VcdWriter::sync()
{
    check(std::fflush(file_) == 0);
}

void VcdWriter::finish(uint64_t end_cycle)
{
    flush();
    if (end_cycle > time_) {
        time_ = end_cycle;
        std::fprintf(file_, "#%" PRIu64 "\n", time_);
    }
    check(std::fflush(file_) == 0);
}

}  // namespace pruss_sim
