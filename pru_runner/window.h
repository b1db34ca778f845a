/* SPDX-License-Identifier: MIT */
// The runner's window: 9192 PRU words from the base of a mapped PRU memory. It is copied into
// a buffer of our own first, and the dump and the marker scan read only that buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr size_t kWindowWords = 9192;
constexpr uint32_t kTraceMarker = 0xBEBEBEBE;

// Device memory: aligned 32-bit accesses one word at a time, never memset/memcpy, which may
// use wider or unaligned accesses that fault on an uncached UIO mapping.
void clear_window(volatile uint32_t* base);
void copy_window(const volatile uint32_t* base, std::vector<uint32_t>& words);

// "0x%08x\n" for each word, in one block.
std::string format_dump_words(const std::vector<uint32_t>& words);

// "RAM Memory contents" and an empty line, the words, an empty line; then flushes.
void print_dump(std::FILE* out, const std::vector<uint32_t>& words);

// One "0x%08x (%i)" line per word equal to the trace marker, then an empty line; then flushes.
void print_markers(std::FILE* out, const std::vector<uint32_t>& words);
