// SPDX-License-Identifier: MIT
#include "trace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "board.h"
#include "disasm.h"

namespace pruss_sim {

// Turns each record into one line of text and latches the first failure in error_: from then on
// write() does nothing and flush() returns false without trying again, so failed_ runs at most
// once.
TraceFile::TraceFile(const std::string& path, std::function<void()> failed)
    : file_(std::fopen(path.c_str(), "w")), failed_(std::move(failed))
{
    if (!file_)
        throw BoardError("cannot write the trace file " + path + ": " + std::strerror(errno));
}

TraceFile::~TraceFile()
{
    std::fclose(file_);
}

void TraceFile::write(const pru_core::TraceRecord& record)
{
    if (error_)
        return;
    std::string text = pru_core::disassemble(record.word, record.pc);
    // Pads only when registers follow: 13 characters gain 15 spaces, while text over 28 stays
    // whole.
    if (!record.changed.empty())
        text.resize(std::max<size_t>(text.size(), 28), ' ');
    bool ok = std::fprintf(file_, "PRU%u cycle %llu pc 0x%04x %s", record.core,
                           static_cast<unsigned long long>(record.cycle), record.pc, text.c_str()) >= 0;
    for (const auto& [reg, value] : record.changed)
        ok = std::fprintf(file_, " r%u=0x%08x", reg, value) >= 0 && ok;
    ok = std::fputc('\n', file_) != EOF && ok;
    if (!ok)
        fail();
}

bool TraceFile::flush()
{
    // Stdio buffers the lines, so a full disk may show only here.
    if (!error_ && (std::fflush(file_) != 0 || std::ferror(file_)))
        fail();
    return error_ == 0;
}

void TraceFile::fail()
{
    // Must not stay 0, which means no error.
    error_ = errno ? errno : EIO;
    if (failed_)
        failed_();
}

}  // namespace pruss_sim
