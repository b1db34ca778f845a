/* SPDX-License-Identifier: MIT */
// Files that box-detect must not hand to OpenCV at all: Debian's OpenCV decodes DICOM through
// GDCM, whose reader ends the process with a failed assert() on a damaged file rather than
// report an error, so no catch can keep box-detect alive.
#pragma once

#include <string>

// True when `header` (the file's first bytes) carries the DICOM signature, "DICM" at byte 128.
bool is_dicom_header(const std::string& header);

// The same for a file; false when it cannot be read (imread then reports that).
bool is_dicom_file(const std::string& path);

// The reason given for refusing one.
constexpr const char* kDicomRefusal =
    "DICOM is not read (its decoder ends the program on a damaged file)";
