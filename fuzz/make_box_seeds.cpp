// SPDX-License-Identifier: MIT
// Writes the box-detect target's seeds into a folder: the test fixtures' images, small, encoded
// as PNG (8 and 16 bits, grey, with alpha) and JPEG, each in the normal and diagnostic mode.
#include "test_images.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Turns seven synthetic images into numbered files, each a mode byte followed by an encoded image.
// main passes the images, then four converted variants, to write_seed, which encodes once and
// writes two files that differ only in their first byte. The index is shared by reference across
// the calls, so a full run yields 36 files named 0 to 35, and a rerun into the same folder
// overwrites them. A failed encode or write is thrown to main, which prints it and returns 1.
void write_seed(const std::string& folder, int& index, const std::string& extension, const cv::Mat& image)
{
    std::vector<uint8_t> encoded;
    if (!cv::imencode(extension, image, encoded))
        throw std::runtime_error("cannot encode a " + extension + " seed");
    for (uint8_t mode : {0, 1}) {
        std::ofstream out(folder + "/" + std::to_string(index++), std::ios::binary);
        out.put(static_cast<char>(mode));
        out.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
        // A missing folder shows up here: the failed open sets the stream's error state, and it
        // stays set through put and write.
        if (!out)
            throw std::runtime_error("cannot write into " + folder);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    using namespace box_test;
    const std::vector<cv::Mat> images{
        with_rect(red_image(64, 48), 12, 10, 40, 30),
        with_rotated_rect(red_image(64, 64), cv::RotatedRect({32, 32}, {30, 14}, 30)),
        with_rect(with_rect(red_image(80, 40), 2, 2, 20, 20), 30, 5, 70, 35),
        with_rect(red_image(48, 32), 0, 0, 47, 5),
        random_image(40, 30, 0.6, false, 1),
        random_image(24, 24, 0.0, true, 2),
        red_image(1, 1),
    };
    int index = 0;
    try {
        for (const cv::Mat& image : images) {
            write_seed(argv[1], index, ".png", image);
            write_seed(argv[1], index, ".jpg", image);
        }
        cv::Mat wide;
        // The factor 257 stretches 8 bits over the full 16-bit range: 255 becomes 65535, and 0x12
        // becomes 0x1212.
        images[0].convertTo(wide, CV_16UC3, 257);
        write_seed(argv[1], index, ".png", wide);
        cv::Mat grey, alpha;
        cv::cvtColor(images[1], grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(images[1], alpha, cv::COLOR_BGR2BGRA);
        write_seed(argv[1], index, ".png", grey);
        write_seed(argv[1], index, ".jpg", grey);
        // PNG only, since JPEG has no alpha channel to carry.
        write_seed(argv[1], index, ".png", alpha);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
