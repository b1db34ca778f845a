// SPDX-License-Identifier: MIT
#include "trace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "board.h"
#include "disasm.h"

namespace pruss_sim {

TraceFile::TraceFile(const std::string& path) : file_(std::fopen(path.c_str(), "w"))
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
    std::string text = pru_core::disassemble(record.word, record.pc);
    if (!record.changed.empty())
        text.resize(std::max<size_t>(text.size(), 28), ' ');
    std::fprintf(file_, "PRU%u cycle %llu pc 0x%04x %s", record.core, static_cast<unsigned long long>(record.cycle),
                 record.pc, text.c_str());
    for (const auto& [reg, value] : record.changed)
        std::fprintf(file_, " r%u=0x%08x", reg, value);
    std::fputc('\n', file_);
}

bool TraceFile::flush()
{
    return std::fflush(file_) == 0 && !std::ferror(file_);
}

}  // namespace pruss_sim
