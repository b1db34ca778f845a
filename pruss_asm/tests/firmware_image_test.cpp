// SPDX-License-Identifier: MIT
// Our firmware images stay as they were before pruss-asm took the classic dialect (CALL's
// register among others): the build's images equal copies kept beside the firmware's tests.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Image {
    const char* built;
    const char* kept;
};

class FirmwareImage : public ::testing::TestWithParam<Image> {};

TEST_P(FirmwareImage, IsByteIdenticalToTheKeptCopy)
{
    const std::vector<uint8_t> built = read(GetParam().built), kept = read(GetParam().kept);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(built, kept) << GetParam().built;
}

INSTANTIATE_TEST_SUITE_P(Images, FirmwareImage, ::testing::Values(
    Image{DEMO_FIRMWARE_DIR "/text.bin", DEMO_GOLDEN_DIR "/text.bin"},
    Image{DEMO_FIRMWARE_DIR "/data.bin", DEMO_GOLDEN_DIR "/data.bin"},
    Image{LEDS_FIRMWARE_DIR "/text.bin", LEDS_GOLDEN_DIR "/text.bin"},
    Image{LEDS_FIRMWARE_DIR "/data.bin", LEDS_GOLDEN_DIR "/data.bin"}));

}  // namespace
