// SPDX-License-Identifier: MIT
// The floor for box-detect's benchmark: start up with the same OpenCV libraries and read the
// image the same way, then stop. Whatever box-detect takes beyond this is its own work.
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>

int main(int argc, char** argv)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
    if (argc < 2) {
        std::printf("usage: %s <Image_Path>\n", argv[0]);
        return -1;
    }
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_COLOR);
    std::printf("%dx%d\n", image.cols, image.rows);
    return image.empty() ? -1 : 0;
}
