// SPDX-License-Identifier: MIT
// box-detect: prints, as JSON, the rotated box of the largest high-hue region of an image that
// keeps clear of the image edges; with an output prefix it also writes six stage images.
#include "blob_isolation.h"
#include "box_convention.h"
#include "box_selection.h"
#include "image_input.h"
#include "stage_images.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

// False when the report could not be written out in full (a full disk, a closed output).
bool print_report(const cv::RotatedRect& box)
{
    const int written = std::printf(
        "{\n"
        "  \"center\": {\n"
        "    \"x\": %f,\n"
        "    \"y\": %f\n"
        "  },\n"
        "  \"size\": {\n"
        "    \"width\": %f,\n"
        "    \"height\": %f\n"
        "  },\n"
        "  \"angle\": %f\n"
        "}\n",
        static_cast<double>(box.center.x), static_cast<double>(box.center.y),
        static_cast<double>(box.size.width), static_cast<double>(box.size.height),
        static_cast<double>(box.angle));
    return written >= 0 && std::fflush(stdout) == 0;
}

int fail(const std::string& reason)
{
    std::fprintf(stderr, "box-detect: %s\n", reason.c_str());
    return -1;
}

// OpenCV's own text of an error, on one line and without its source location.
std::string reason_of(const cv::Exception& e)
{
    std::string text = e.err.empty() ? e.what() : e.err;
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

constexpr char kUsage[] =
    "usage: box-detect IMAGE [OUTPUT_PREFIX]\n"
    "Prints as JSON the rotated box of the largest region of hue above 100 (OpenCV's 0..179\n"
    "scale) that keeps 10 pixels clear of the image edges. With OUTPUT_PREFIX it also writes\n"
    "the six stage images PREFIX01-value.png to PREFIX06-box.png. See man box-detect.\n";

// Only as the first argument; a file of that name is still ./-h.
bool asks_for_help(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

int detect(int argc, char** argv)
{
    if (argc <= 1) {
        std::printf("usage: %s <Image_Path>\n", argv[0]);
        return -1;
    }
    const bool diagnostic = argc > 2;

    std::string reason;
    cv::Mat image = read_image(argv[1], reason);
    if (image.empty()) {
        std::puts("No image data ");
        std::fflush(stdout);
        return fail(std::string("cannot read ") + argv[1] + ": " + reason);
    }
    StageImages stages{diagnostic ? argv[2] : ""};

    cv::Mat contour_input =
        diagnostic ? core_mask_with_stage_images(image, stages) : core_mask(image);
    std::vector<Contour> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(contour_input, contours, hierarchy, cv::RETR_EXTERNAL,
                     cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));

    const std::vector<Contour> polygons = approximate_polygons(contours);
    if (diagnostic)
        write_contour_image(stages, image.size(), polygons, hierarchy);
    if (contours.empty()) {
        std::puts("No box found");
        return -1;
    }

    const std::size_t selected = select_polygon(polygons, image.cols, image.rows);
    const cv::RotatedRect box = to_box_convention(cv::minAreaRect(contours[selected]));
    if (diagnostic)
        write_box_image(stages, image, box);

    if (!print_report(box))
        return fail(std::string("cannot write the report: ") +
                    (errno != 0 ? std::strerror(errno) : "output error"));
    // The report is right, but a run that was asked for stage images and lost some has failed.
    return stages.all_written ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that has gone away, or a stage image over the file-size limit, is a failed write,
    // reported and ended with 255 like a full disk, rather than a death by SIGPIPE or SIGXFSZ.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (asks_for_help(argc, argv))
        return std::fputs(kUsage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : -1;
    // box-detect's own line on standard error says why a read failed; OpenCV's warning about
    // the same file would only repeat it, and its INFO lines would go to standard output,
    // which carries only the report.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    try {
        // The default thread count, which takes OPENCV_FOR_THREADS_NUM into account: Debian's
        // TBB-backed OpenCV otherwise ignores it and starts its thread pool whatever it says.
        cv::setNumThreads(-1);
        return detect(argc, argv);
    } catch (const cv::Exception& e) {
        return fail(reason_of(e));
    } catch (const std::bad_alloc&) {
        return fail(std::strerror(ENOMEM));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
