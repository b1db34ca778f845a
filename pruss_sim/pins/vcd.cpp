// SPDX-License-Identifier: MIT
#include "vcd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "board.h"

namespace pruss_sim {

// Writes signal changes of a simulated run as a VCD text dump. Wires and reals of all scopes share
// one flat numbering, wires before reals within a scope, and a left-out signal keeps its slot but
// has an empty identifier. change() and change_real() only queue; flush() sorts the queue, writes
// the header the first time, then prints the values that differ from levels_. Call finish() last,
// since the destructor closes the file without writing what is still queued. A failed write closes
// the file, throws BoardError and turns later flushes into no-ops.
VcdWriter::VcdWriter(const std::string& path, std::vector<VcdScope> scopes)
    : path_(path), file_(std::fopen(path.c_str(), "w")), scopes_(std::move(scopes))
{
    if (!file_)
        throw BoardError("cannot write the VCD file " + path + ": " + std::strerror(errno));
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);  // a busy pin writes megabytes a second
    size_t recorded = 0;
    for (const VcdScope& scope : scopes_) {
        first_signal_.push_back(static_cast<uint32_t>(ids_.size()));
        for (size_t i = 0; i < scope.wires.size() + scope.reals.size(); ++i) {
            real_.push_back(i >= scope.wires.size());
            // A left_out list shorter than the scope records the signals beyond its end. Only
            // recorded signals use up an identifier, so the short ones are not wasted.
            const bool left_out = i < scope.left_out.size() && scope.left_out[i];
            ids_.push_back(left_out ? std::string() : identifier(recorded++));
        }
    }
    levels_.assign(ids_.size(), 0);
}

VcdWriter::~VcdWriter()
{
    if (file_)
        std::fclose(file_);
}

// Least significant digit first: with 93 digits, index 0 gives "!", 92 gives "~" and 93 gives
// "!!".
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
        // Makes the numbering bijective: without it index 93 would continue with digit 1 instead
        // of 0, and "!!" would never be used.
        --index;
    }
}

// A scope or wire out of range, or a left-out wire, is dropped silently. Nothing reaches the file
// before flush().
void VcdWriter::change(uint64_t cycle, unsigned scope, unsigned wire, bool level)
{
    if (scope < scopes_.size() && wire < scopes_[scope].wires.size() && !ids_[first_signal_[scope] + wire].empty())
        pending_.push_back({cycle, scope, first_signal_[scope] + wire, level ? 1.0 : 0.0});
}

void VcdWriter::change_real(uint64_t cycle, unsigned scope, unsigned real, double value)
{
    if (scope >= scopes_.size() || real >= scopes_[scope].reals.size())
        return;
    const uint32_t signal = first_signal_[scope] + static_cast<uint32_t>(scopes_[scope].wires.size()) + real;
    if (!ids_[signal].empty())
        pending_.push_back({cycle, scope, signal, value});
}

void VcdWriter::print_value(uint32_t signal)
{
    // The format wants a space between a real value and its identifier, but none after a wire's 0
    // or 1.
    if (real_[signal])
        std::fprintf(file_, "r%.9g %s\n", levels_[signal], ids_[signal].c_str());
    else
        std::fprintf(file_, "%c%s\n", levels_[signal] != 0 ? '1' : '0', ids_[signal].c_str());
}

void VcdWriter::check(bool ok)
{
    if (ok && !std::ferror(file_))
        return;
    // Taken before fclose, which may change errno.
    const int error = errno ? errno : EIO;
    std::fclose(file_);  // what it still holds goes now, or never
    // Keeps the destructor from closing the file again and makes flush(), sync() and finish()
    // return early.
    file_ = nullptr;
    throw BoardError("cannot write the VCD file " + path_ + ": " + std::strerror(error) + set_aside());
}

// A dump the disk could not take whole must not stay under its name, ending mid-line as if it
// were complete: it is cut back to its last whole line and renamed NAME.incomplete.
std::string VcdWriter::set_aside() const
{
    struct stat info {};
    // A pipe or a device has no tail to cut and must not be renamed.
    if (::stat(path_.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "";
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return "";
    off_t keep = 0;
    char block[4096];
    // Searches backwards in blocks for the last newline: for 5000 bytes it reads from 904 to the
    // end, then 0 to 903. With no newline at all, keep stays 0 and the file is emptied.
    for (off_t end = info.st_size; end > 0 && keep == 0;) {
        const off_t start = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
        const ssize_t got = ::pread(fd, block, static_cast<size_t>(end - start), start);
        if (got <= 0)
            break;
        for (ssize_t i = got - 1; i >= 0 && keep == 0; --i) {
            if (block[i] == '\n')
                keep = start + i + 1;
        }
        end = start;
    }
    const bool cut = ::ftruncate(fd, keep) == 0;
    ::close(fd);
    const std::string aside = path_ + ".incomplete";
    if (!cut || std::rename(path_.c_str(), aside.c_str()) != 0)
        return "";
    return "; the dump as far as it was written, cut to its last whole line, is " + aside;
}

void VcdWriter::write_header()
{
    std::fputs("$version pruss-sim run $end\n"
               "$comment one time unit is one cycle of the 200 MHz PRU clock $end\n"
               "$timescale 5 ns $end\n",
               file_);
    for (size_t s = 0; s < scopes_.size(); ++s) {
        const auto first = ids_.begin() + first_signal_[s];
        const auto end = first + static_cast<long>(scopes_[s].wires.size() + scopes_[s].reals.size());
        // Also true for a scope with no signals, so no empty module is declared.
        if (std::all_of(first, end, [](const std::string& id) { return id.empty(); }))
            continue;
        std::fprintf(file_, "$scope module %s $end\n", scopes_[s].name.c_str());
        for (size_t w = 0; w < scopes_[s].wires.size(); ++w) {
            const std::string& id = ids_[first_signal_[s] + w];
            if (!id.empty())
                std::fprintf(file_, "$var wire 1 %s %s $end\n", id.c_str(), scopes_[s].wires[w].c_str());
        }
        for (size_t r = 0; r < scopes_[s].reals.size(); ++r) {
            const std::string& id = ids_[first_signal_[s] + scopes_[s].wires.size() + r];
            if (!id.empty())
                std::fprintf(file_, "$var real 64 %s %s $end\n", id.c_str(), scopes_[s].reals[r].c_str());
        }
        std::fputs("$upscope $end\n", file_);
    }
    std::fprintf(file_, "$enddefinitions $end\n#%" PRIu64 "\n$dumpvars\n", time_);
    for (size_t i = 0; i < ids_.size(); ++i) {
        if (!ids_[i].empty())
            print_value(static_cast<uint32_t>(i));
    }
    std::fputs("$end\n", file_);
    header_written_ = true;
}

void VcdWriter::flush()
{
    if (!file_)
        return;  // failed before: reported then
    // Stable, so changes of one scope in the same cycle keep the order they were queued in and the
    // last one wins.
    std::stable_sort(pending_.begin(), pending_.end(), [](const Change& a, const Change& b) {
        return a.cycle != b.cycle ? a.cycle < b.cycle : a.scope < b.scope;
    });
    auto next = pending_.begin();
    if (!header_written_) {
        // What holds at cycle 0 is the dump's starting point.
        for (; next != pending_.end() && next->cycle <= time_; ++next)
            levels_[next->signal] = next->value;
        write_header();
    }
    for (; next != pending_.end(); ++next) {
        if (levels_[next->signal] == next->value)
            continue;
        levels_[next->signal] = next->value;
        // Time never steps back: with time_ at 120, a change queued late for 118 is printed under
        // #120.
        if (next->cycle > time_) {
            time_ = next->cycle;
            std::fprintf(file_, "#%" PRIu64 "\n", time_);
        }
        print_value(next->signal);
    }
    pending_.clear();
    check(true);
}

// Hands the buffered output to the system; queued changes need a flush() first.
void VcdWriter::sync()
{
    if (file_)
        check(std::fflush(file_) == 0);
}

void VcdWriter::finish(uint64_t end_cycle)
{
    flush();
    if (!file_)
        return;
    // A closing timestamp makes the last levels extend to the end of the run.
    if (end_cycle > time_) {
        time_ = end_cycle;
        std::fprintf(file_, "#%" PRIu64 "\n", time_);
    }
    check(std::fflush(file_) == 0);
}

}  // namespace pruss_sim
