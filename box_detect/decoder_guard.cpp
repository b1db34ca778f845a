// SPDX-License-Identifier: MIT
#include "decoder_guard.h"

#include <fstream>

namespace {

// Recognises DICOM by its signature at a fixed offset, with one test serving both bytes in memory
// and a file's first bytes.
constexpr std::size_t kSignatureOffset = 128;
constexpr char kSignature[] = "DICM";
constexpr std::size_t kSignatureLength = sizeof kSignature - 1;

}  // namespace

bool is_dicom_header(const std::string& header)
{
    return header.size() >= kSignatureOffset + kSignatureLength &&
           header.compare(kSignatureOffset, kSignatureLength, kSignature) == 0;
}

bool is_dicom_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string header(kSignatureOffset + kSignatureLength, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    // An unopened file gives 0 bytes and a short one fewer than 132, so the size check answers
    // false.
    header.resize(static_cast<std::size_t>(in.gcount()));
    return is_dicom_header(header);
}
