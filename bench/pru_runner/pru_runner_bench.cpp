// SPDX-License-Identifier: MIT
// CPU time of pru-runner's per-pass work and of its dump, on a board memory file mapped the
// way the simulation library maps it, against a plain copy of the same words as the floor.
#include "window.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

constexpr size_t kBoardBytes = 0x80000;
constexpr size_t kSharedRamWord = 0x10000 / 4;

// A temporary board memory file, mapped shared, with a few markers in the shared RAM.
class MappedBoard {
public:
    MappedBoard() {
        char path[] = "/tmp/pru-runner-bench.XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0 || ftruncate(fd, kBoardBytes) != 0) throw std::runtime_error("board file");
        unlink(path);
        void* memory = mmap(nullptr, kBoardBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (memory == MAP_FAILED) throw std::runtime_error("mmap");
        words_ = static_cast<uint32_t*>(memory);
        for (size_t i = 0; i < kBoardBytes / 4; ++i) words_[i] = static_cast<uint32_t>(i * 2654435761u);
        for (size_t i : {0u, 100u, 1840u, 9191u}) words_[kSharedRamWord + i] = kTraceMarker;
    }
    ~MappedBoard() { munmap(words_, kBoardBytes); }
    volatile uint32_t* shared() const { return words_ + kSharedRamWord; }
    const uint32_t* plain_shared() const { return words_ + kSharedRamWord; }

private:
    uint32_t* words_ = nullptr;
};

std::FILE* dev_null() {
    static std::FILE* out = std::fopen("/dev/null", "w");
    return out;
}

// Bytes per second of `copy` filling the window's words from the mapped board.
template <typename Copy>
void measure_copy(benchmark::State& state, Copy copy) {
    MappedBoard board;
    std::vector<uint32_t> words(kWindowWords);
    for (auto _ : state) {
        copy(board, words);
        benchmark::DoNotOptimize(words.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWindowWords * 4));
}

void BM_PlainCopyFloor(benchmark::State& state) {
    measure_copy(state, [](const MappedBoard& board, std::vector<uint32_t>& words) {
        std::memcpy(words.data(), board.plain_shared(), kWindowWords * sizeof(uint32_t));
    });
}
BENCHMARK(BM_PlainCopyFloor);

void BM_WindowCopy(benchmark::State& state) {
    measure_copy(state, [](const MappedBoard& board, std::vector<uint32_t>& words) { copy_window(board.shared(), words); });
}
BENCHMARK(BM_WindowCopy);

// Copy, scan and printing of four markers: what one monitoring pass costs besides its wait.
void BM_MonitoringPass(benchmark::State& state) {
    MappedBoard board;
    std::vector<uint32_t> words(kWindowWords);
    for (auto _ : state) {
        copy_window(board.shared(), words);
        print_markers(dev_null(), words);
    }
}
BENCHMARK(BM_MonitoringPass);

void BM_Dump(benchmark::State& state) {
    MappedBoard board;
    std::vector<uint32_t> words(kWindowWords);
    copy_window(board.shared(), words);
    for (auto _ : state) print_dump(dev_null(), words);
}
BENCHMARK(BM_Dump);

// The straightforward dump, one printf per word, for comparison.
void BM_DumpWithPrintfPerLine(benchmark::State& state) {
    MappedBoard board;
    std::vector<uint32_t> words(kWindowWords);
    copy_window(board.shared(), words);
    for (auto _ : state) {
        std::fputs("RAM Memory contents\n\n", dev_null());
        for (uint32_t word : words) std::fprintf(dev_null(), "0x%08x\n", word);
        std::fputc('\n', dev_null());
        std::fflush(dev_null());
    }
}
BENCHMARK(BM_DumpWithPrintfPerLine);

}  // namespace
