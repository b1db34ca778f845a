/* SPDX-License-Identifier: MIT */
// Writing the images: every file appears whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pruss_asm {

struct OutputFile {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Writes each file to a temporary file beside it and renames them into place only once all
// are written, so a failure (disk full, no permission) leaves the old files as they were. On
// failure it removes the temporaries and returns the reason ("PATH: error text"); on success
// the empty string. Through a symbolic link the file it names is replaced; a FIFO or a device
// (/dev/stdout) is written in place, after the temporaries.
std::string write_files_atomically(const std::vector<OutputFile>& files);

// Whether two paths name one file: the same file for files that exist, the same place for files
// still to be made (through links and `..` alike). A device or a FIFO (/dev/stdout) is never the
// same as anything, since writing it replaces nothing.
bool same_file(const std::string& a, const std::string& b);

std::vector<uint8_t> little_endian(const std::vector<uint32_t>& words);

}  // namespace pruss_asm
