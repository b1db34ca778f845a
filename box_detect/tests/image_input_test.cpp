// SPDX-License-Identifier: MIT
#include "image_input.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Checks format_of and readable_formats against the linked OpenCV. Each table entry has a flat
// image encoded in memory, and the first bytes of the result must give the expected format name,
// which must also be in the readable list. Where the build has no writer for the extension, the
// name must be absent instead. Plain tests cover the list's order and hand-made headers.
struct Encoding {
    const char* format;
    const char* extension;
    int type;
};

void PrintTo(const Encoding& e, std::ostream* os) { *os << e.extension; }

class SignatureOfEncoding : public testing::TestWithParam<Encoding> {};

// The names come from a table of published signatures; the files here come from the linked
// OpenCV's own encoders, so the table is checked against the codecs of this very build.
TEST_P(SignatureOfEncoding, NamesTheFormatAndItIsListedWhenTheBuildHasIt)
{
    const Encoding& e = GetParam();
    const std::vector<std::string> readable = readable_formats();
    const bool listed = std::count(readable.begin(), readable.end(), e.format) > 0;
    if (!cv::haveImageWriter(e.extension)) {
        EXPECT_FALSE(listed) << e.format;
        return;
    }
    EXPECT_TRUE(listed) << e.format;
    // Float images take 0.5 and 8-bit ones 200, so each value fits its type's usual range.
    const cv::Mat image(40, 48, e.type, cv::Scalar::all(e.type == CV_32FC3 ? 0.5 : 200));
    std::vector<uchar> bytes;
    // The assertion ends the test on failure, before the next line takes 12 bytes from an empty
    // vector.
    ASSERT_TRUE(cv::imencode(e.extension, image, bytes));
    EXPECT_EQ(format_of(std::string(bytes.begin(), bytes.begin() + 12)), e.format);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SignatureOfEncoding,
    testing::Values(Encoding{"bmp", ".bmp", CV_8UC3}, Encoding{"exr", ".exr", CV_32FC3},
                    Encoding{"hdr", ".hdr", CV_32FC3}, Encoding{"jpeg", ".jpg", CV_8UC3},
                    Encoding{"jpeg2000", ".jp2", CV_8UC3}, Encoding{"pam", ".pam", CV_8UC3},
                    Encoding{"pfm", ".pfm", CV_32FC3}, Encoding{"png", ".png", CV_8UC3},
                    Encoding{"pnm", ".ppm", CV_8UC3}, Encoding{"pnm", ".pgm", CV_8UC1},
                    Encoding{"pnm", ".pbm", CV_8UC1}, Encoding{"sunraster", ".ras", CV_8UC3},
                    Encoding{"tiff", ".tif", CV_8UC3}, Encoding{"webp", ".webp", CV_8UC3}),
    [](const testing::TestParamInfo<Encoding>& info) {
        // Skips the dot, which gtest does not allow in test names. The extension is used because
        // "pnm" occurs three times and names must be unique.
        return std::string(info.param.extension + 1);
    });

TEST(ReadableFormats, SortedAndWithTheCodecsEveryBuildHas)
{
    const std::vector<std::string> readable = readable_formats();
    EXPECT_TRUE(std::is_sorted(readable.begin(), readable.end()));
    for (const char* always : {"bmp", "jpeg", "png"})
        EXPECT_EQ(std::count(readable.begin(), readable.end(), always), 1) << always;
}

TEST(FormatOf, UnknownOrTooShortHeadersNameNothing)
{
    // Explicit lengths keep the embedded zero bytes: without one, the RIFF header would end after
    // 5 bytes instead of 11.
    for (const std::string& header :
         {std::string(), std::string("not an image"), std::string("P8 1 1"), std::string("P6"),
          std::string("\x89PNG", 4), std::string("RIFF\x10\0\0\0WEB", 11), std::string("MM\0", 3)})
        EXPECT_EQ(format_of(header), "") << header;
    // One byte more than the rejected 11-byte header completes the tag at bytes 8 to 11.
    EXPECT_EQ(format_of(std::string("RIFF\x10\0\0\0WEBP", 12)), "webp");
    EXPECT_EQ(format_of("P4\n"), "pnm");
    EXPECT_EQ(format_of("Pf "), "pfm");
}

}  // namespace
