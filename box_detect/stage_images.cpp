// SPDX-License-Identifier: MIT
#include "stage_images.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

// "" once `bytes` are all in the file, else the system's reason. A regular file left short is
// removed, as cv::imwrite removes what it fails to write.
std::string write_file(const std::string& path, const std::vector<uchar>& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::strerror(errno);
    int error = 0;
    for (std::size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            error = n == 0 ? EIO : errno;
    }
    struct stat status {};
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return "";
    if (regular)
        unlink(path.c_str());
    return std::strerror(error);
}

void draw_caption(cv::Mat& canvas, const std::string& caption, cv::Point origin)
{
    cv::putText(canvas, caption, origin, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 255, 0),
                1, cv::LINE_8, false);
}

}  // namespace

std::string stage_path(const std::string& prefix, const char* name)
{
    return prefix + name;
}

void write_stage(StageImages& stages, const char* name, const cv::Mat& image)
{
    const std::string path = stage_path(stages.prefix, name);
    // The bytes cv::imwrite would write (the same encoder and conversion), written here:
    // imwrite does not check the final flush, so a full disk lost small images unnoticed, and
    // libpng printed a line of its own for larger ones.
    std::string reason;
    try {
        std::vector<uchar> png;
        if (cv::imencode(".png", image, png))
            reason = write_file(path, png);
        else
            reason = "the PNG encoder failed";
    } catch (const cv::Exception& e) {
        reason = e.err;
    }
    if (reason.empty())
        return;
    std::fprintf(stderr, "box-detect: cannot write %s: %s\n", path.c_str(), reason.c_str());
    stages.all_written = false;
}

void write_contour_image(StageImages& stages, cv::Size size,
                         const std::vector<Contour>& polygons,
                         const std::vector<cv::Vec4i>& hierarchy)
{
    cv::Mat canvas = cv::Mat::zeros(size.height, size.width, CV_8UC3);
    // The hierarchy belongs to the contours; it fits because polygon i stands for contour i.
    cv::drawContours(canvas, polygons, -1, cv::Scalar(128, 255, 255, 0), 3, cv::LINE_AA,
                     hierarchy, 1, cv::Point(0, 0));
    write_stage(stages, "05-contours.png", canvas);
}

void write_box_image(StageImages& stages, cv::Mat& canvas, const cv::RotatedRect& box)
{
    cv::Point2f corners[4];
    box.points(corners);
    cv::Point pixels[4];
    for (int k = 0; k < 4; ++k)
        pixels[k] = cv::Point(cv::saturate_cast<int>(corners[k].x),
                              cv::saturate_cast<int>(corners[k].y));
    for (int k = 0; k < 4; ++k)
        cv::line(canvas, pixels[k], pixels[(k + 1) % 4], cv::Scalar(0, 255, 0, 0), 1, cv::LINE_8, 0);

    const double x = box.center.x, y = box.center.y;
    const double width = box.size.width, height = box.size.height, angle = box.angle;
    draw_caption(canvas, format("center: (%3.2f, %3.2f)", x, y), cv::Point(10, 20));
    draw_caption(canvas, format("size: (%3.2f, %3.2f)", width, height), cv::Point(10, 40));
    draw_caption(canvas, format("angle: (%3.2f)", angle), cv::Point(10, 60));
    write_stage(stages, "06-box.png", canvas);
}
