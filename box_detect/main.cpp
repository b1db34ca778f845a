// box-detect: prints, as JSON, the rotated box of the largest high-hue region of an image that
// keeps clear of the image edges; with an output prefix it also writes six stage images.
#include "blob_isolation.h"
#include "box_convention.h"
#include "box_selection.h"
#include "decoder_guard.h"
#include "stage_images.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv)
{
    // OpenCV 4 logs INFO lines to standard output, which carries only the report.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);

    if (argc <= 1) {
        std::printf("usage: %s <Image_Path>\n", argv[0]);
        return -1;
    }
    const bool diagnostic = argc > 2;

    if (is_dicom_file(argv[1])) {
        std::puts("No image data ");
        std::fprintf(stderr, "box-detect: cannot read %s: %s\n", argv[1], kDicomRefusal);
        return -1;
    }
    cv::Mat image = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (image.empty()) {
        std::puts("No image data ");
        return -1;
    }
    const std::string prefix = diagnostic ? argv[2] : "";

    cv::Mat contour_input =
        diagnostic ? core_mask_with_stage_images(image, prefix) : core_mask(image);
    std::vector<Contour> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(contour_input, contours, hierarchy, cv::RETR_EXTERNAL,
                     cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));

    const std::vector<Contour> polygons = approximate_polygons(contours);
    if (diagnostic)
        write_contour_image(prefix, image.size(), polygons, hierarchy);
    if (contours.empty()) {
        std::puts("No box found");
        return -1;
    }

    const std::size_t selected = select_polygon(polygons, image.cols, image.rows);
    const cv::RotatedRect box = to_box_convention(cv::minAreaRect(contours[selected]));
    if (diagnostic)
        write_box_image(prefix, image, box);

    if (!print_report(box))
        return -1;  // a lost report must not pass for a result
    return 0;
}
