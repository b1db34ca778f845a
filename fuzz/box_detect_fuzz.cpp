// SPDX-License-Identifier: MIT
// box-detect's pipeline on encoded image bytes: the decoder guard, cv::imdecode, then the
// functions main calls in the order it calls them, in the normal mode or (first input byte odd) the diagnostic mode with
// its stage images written to a scratch folder. OpenCV exceptions and std::bad_alloc are what
// main catches and reports; anything else escaping, or a crash, is a finding.
#include "blob_isolation.h"
#include "box_convention.h"
#include "box_selection.h"
#include "decoder_guard.h"
#include "fuzz_support.h"
#include "stage_images.h"

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// OpenCV reads its pixel limit once, when it is loaded: a few hundred header bytes may claim a
// gigapixel image, which the fuzzer's memory limit would report rather than OpenCV refuse.
// 256 x 256 pixels are plenty for every branch of the pipeline's code, and keep the diagnostic
// mode's six PNG encodes from taking most of the run.
constexpr const char* kPixelLimit = "65536";

void run_pipeline(const cv::Mat& image, bool diagnostic, const std::string& prefix)
{
    StageImages stages{prefix};
    cv::Mat contour_input = diagnostic ? core_mask_with_stage_images(image, stages) : core_mask(image);
    std::vector<Contour> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(contour_input, contours, hierarchy, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE,
                     cv::Point(0, 0));
    const std::vector<Contour> polygons = approximate_polygons(contours);
    if (polygons.size() != contours.size())
        pruss_fuzz::finding("one polygon per contour");
    if (diagnostic)
        write_contour_image(stages, image.size(), polygons, hierarchy);
    if (contours.empty())
        return;
    const std::size_t selected = select_polygon(polygons, image.cols, image.rows);
    if (selected >= contours.size())
        pruss_fuzz::finding("selected polygon out of range");
    cv::Mat canvas = image.clone();
    const cv::RotatedRect box = to_box_convention(cv::minAreaRect(contours[selected]));
    if (diagnostic)
        write_box_image(stages, canvas, box);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    if (!std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS")) {
        setenv("OPENCV_IO_MAX_IMAGE_PIXELS", kPixelLimit, 1);
        execv("/proc/self/exe", *argv);
        pruss_fuzz::finding("cannot restart with OpenCV's pixel limit set");
    }
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::setNumThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool diagnostic = data[0] & 1;
    const std::string prefix = pruss_fuzz::scratch_dir() + "/stage-";
    try {
        const std::vector<uint8_t> bytes(data + 1, data + size);
        if (is_dicom_header(std::string(bytes.begin(), bytes.end())))
            return 0;  // refused before decoding, as main does
        const cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        if (image.empty())
            return 0;
        run_pipeline(image, diagnostic, prefix);
    } catch (const cv::Exception&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
