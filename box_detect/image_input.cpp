// SPDX-License-Identifier: MIT
#include "image_input.h"

#include "decoder_guard.h"
#include "input_file.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

namespace {

// The longest signatures below, JPEG 2000's and WebP's, need 12 bytes.
constexpr std::size_t kHeaderBytes = 132;  // DICOM signs at byte 128

bool starts_with(const std::string& text, const char* prefix, std::size_t length)
{
    return text.size() >= length && text.compare(0, length, prefix, length) == 0;
}

bool netpbm(const std::string& h, const char* digits)
{
    return h.size() >= 3 && h[0] == 'P' && h[1] != '\0' && std::strchr(digits, h[1]) != nullptr &&
           std::isspace(static_cast<unsigned char>(h[2]));
}

// Published signatures, only to name a format in a message: whether the build reads a file is
// always OpenCV's own decision. `extension` picks OpenCV's codec to probe the format with.
struct Format {
    const char* name;
    const char* extension;
    bool (*matches)(const std::string& header);
};

const Format kFormats[] = {
    {"bmp", ".bmp", [](const std::string& h) { return starts_with(h, "BM", 2); }},
    {"exr", ".exr", [](const std::string& h) { return starts_with(h, "\x76\x2f\x31\x01", 4); }},
    {"hdr", ".hdr",
     [](const std::string& h) {
         return starts_with(h, "#?RGBE", 6) || starts_with(h, "#?RADIANCE", 10);
     }},
    {"jpeg", ".jpg", [](const std::string& h) { return starts_with(h, "\xff\xd8\xff", 3); }},
    {"jpeg2000", ".jp2",
     [](const std::string& h) {
         return starts_with(h, "\0\0\0\x0cjP  \r\n\x87\n", 12) ||
                starts_with(h, "\xff\x4f\xff\x51", 4);
     }},
    {"pam", ".pam", [](const std::string& h) { return netpbm(h, "7"); }},
    {"pfm", ".pfm", [](const std::string& h) { return netpbm(h, "Ff"); }},
    {"png", ".png", [](const std::string& h) { return starts_with(h, "\x89PNG\r\n\x1a\n", 8); }},
    {"pnm", ".ppm", [](const std::string& h) { return netpbm(h, "123456"); }},
    {"sunraster", ".ras",
     [](const std::string& h) { return starts_with(h, "\x59\xa6\x6a\x95", 4); }},
    {"tiff", ".tif",
     [](const std::string& h) {
         return starts_with(h, "II*\0", 4) || starts_with(h, "MM\0*", 4) ||
                starts_with(h, "II+\0", 4) || starts_with(h, "MM\0+", 4);
     }},
    {"webp", ".webp",
     [](const std::string& h) {
         return starts_with(h, "RIFF", 4) && h.size() >= 12 && h.compare(8, 4, "WEBP") == 0;
     }},
};

bool reads_back(const char* extension)
{
    // Float, so that codecs which only write float (exr) take it too; the rest convert it.
    // 32 pixels a side is the least JPEG 2000's default of 6 resolution levels accepts.
    const cv::Mat sample(32, 32, CV_32FC3, cv::Scalar(0.25, 0.5, 0.75));
    try {
        std::vector<uchar> encoded;
        return cv::haveImageWriter(extension) && cv::imencode(extension, sample, encoded) &&
               !cv::imdecode(encoded, cv::IMREAD_COLOR).empty();
    } catch (const cv::Exception&) {
        return false;
    }
}

// Keeps what is printed on standard error from its construction on: the image libraries print
// their own lines about a file they fail on (libpng, OpenCV's "can't read data"), which would
// only repeat box-detect's one line. pass_on() lets it through after all. Without memfd
// (kernels before 3.17) or without a standard error, nothing is held.
class HeldStderr {
public:
    HeldStderr()
    {
        if (fcntl(STDERR_FILENO, F_GETFD) < 0)
            return;
        std::fflush(stderr);
        held_ = memfd_create("box-detect-stderr", MFD_CLOEXEC);
        if (held_ < 0)
            return;
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (saved_ < 0 || dup2(held_, STDERR_FILENO) < 0) {
            if (saved_ >= 0)
                close(saved_);
            close(held_);
            held_ = saved_ = -1;
        }
    }
    ~HeldStderr() { restore(); }
    HeldStderr(const HeldStderr&) = delete;
    HeldStderr& operator=(const HeldStderr&) = delete;

    void pass_on()
    {
        if (held_ < 0)
            return;
        const int held = dup(held_);
        restore();
        if (held < 0)
            return;
        char buffer[4096];
        ssize_t n;
        lseek(held, 0, SEEK_SET);
        while ((n = read(held, buffer, sizeof buffer)) > 0)
            if (write(STDERR_FILENO, buffer, static_cast<std::size_t>(n)) != n)
                break;
        close(held);
    }

private:
    void restore()
    {
        if (held_ < 0)
            return;
        std::cerr.flush();
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(held_);
        held_ = saved_ = -1;
    }

    int held_ = -1;
    int saved_ = -1;
};

// The first bytes of the file; false with the system's reason when it cannot be read at all
// (missing, no permission, a directory), or when it is not a regular file: a FIFO without a
// writer would be waited on for ever, and the bytes read here from a pipe would be missing
// from what OpenCV reads after.
bool read_header(const std::string& path, std::string& header, std::string& reason)
{
    int open_error = 0;
    const int fd = input_file::open_regular(path, reason, open_error);
    if (fd < 0)
        return false;
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        close(fd);
        return false;
    }
    header.resize(kHeaderBytes);
    header.resize(std::fread(header.data(), 1, header.size(), file));
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed)
        reason = std::strerror(error);
    return !failed;
}

std::string not_readable_reason(const std::vector<std::string>& readable)
{
    std::string list;
    for (const std::string& name : readable)
        list += (list.empty() ? "" : ", ") + name;
    return "not a format this build reads (it reads: " + list + ")";
}

}  // namespace

std::vector<std::string> readable_formats()
{
    std::vector<std::string> names;
    for (const Format& format : kFormats)
        if (reads_back(format.extension))
            names.push_back(format.name);
    return names;
}

std::string format_of(const std::string& header)
{
    for (const Format& format : kFormats)
        if (format.matches(header))
            return format.name;
    return "";
}

cv::Mat read_image(const std::string& path, std::string& reason)
{
    std::string header;
    if (!read_header(path, header, reason))
        return {};

    if (is_dicom_header(header)) {
        reason = kDicomRefusal;
        return {};
    }
    HeldStderr held;
    if (!cv::haveImageReader(path)) {
        // A header too short or too broken for its own decoder to claim the file.
        const std::string format = format_of(header);
        const std::vector<std::string> readable = readable_formats();
        if (std::find(readable.begin(), readable.end(), format) != readable.end())
            reason = "damaged " + format + " data";
        else
            reason = not_readable_reason(readable);
        return {};
    }
    cv::Mat image;
    try {
        image = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const std::bad_alloc&) {
        reason = std::strerror(ENOMEM);
        return {};
    } catch (const cv::Exception& e) {
        // The pixel limit is an assertion on the size the header claims; StsNoMem is a size
        // within it that does not fit in memory.
        if (e.code == cv::Error::StsNoMem) {
            reason = std::strerror(ENOMEM);
            return {};
        }
    }
    if (image.empty()) {
        const std::string format = format_of(header);
        reason = "damaged " + (format.empty() ? std::string("image") : format) + " data";
        return {};
    }
    held.pass_on();
    return image;
}
