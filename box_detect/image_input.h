/* SPDX-License-Identifier: MIT */
#pragma once

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

// Reads `path` as 8-bit BGR (cv::imread, IMREAD_COLOR). On failure the image is empty and
// `reason` says why, in the user's terms:
// - the system's error text when the file cannot be opened or read;
// - "not a regular file (a FIFO)" (a pipe, a device, ...), which is never waited on;
// - "not a format this build reads (it reads: bmp, jpeg, ...)" when no decoder of the linked
//   OpenCV recognises the file's first bytes;
// - "damaged FORMAT data" when one does but cannot decode the file (truncated, corrupt, or
//   larger than OpenCV's pixel limit);
// - the system's text for ENOMEM when the pixels do not fit in memory.
// The image libraries' own messages about a failed read are held back, so `reason` is the only
// account of it; what they print about a file they did read is passed on to standard error.
cv::Mat read_image(const std::string& path, std::string& reason);

// The formats the linked OpenCV reads, by the names used in the messages above, in
// alphabetical order. Found by asking its codecs to write and read back a small image, so the
// list is that of the build actually linked.
std::vector<std::string> readable_formats();

// The format whose signature starts `header` ("png", "jpeg", ...), or "" when none is known.
std::string format_of(const std::string& header);
