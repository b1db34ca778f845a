// box-detect linked against the lean static OpenCV must report and draw exactly what the same
// program linked against Debian's shared OpenCV does: same exit status, same standard output,
// the same stage image files byte for byte, and the same report without an output prefix. Run on synthetic images that exercise the vectorised
// colour, threshold and distance code paths, and on the photographs shipped in OpenCV's source.
#include "process.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "lean-opencv-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> files_in(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = read_file(entry.path());
    return files;
}

// Runs both builds on `image` in diagnostic mode and expects identical results.
void expect_same_results(const fs::path& image)
{
    TempDir lean_out;
    TempDir debian_out;
    const auto lean = pruss_test::run_process(
        {LEAN_BOX_DETECT, image.string(), (lean_out.path() / "stage-").string()});
    const auto debian = pruss_test::run_process(
        {REFERENCE_BOX_DETECT, image.string(), (debian_out.path() / "stage-").string()});

    ASSERT_FALSE(lean.timed_out);
    ASSERT_FALSE(debian.timed_out);
    EXPECT_EQ(lean.signal, 0) << lean.err;
    EXPECT_EQ(lean.exit_status, debian.exit_status);
    EXPECT_EQ(lean.out, debian.out);

    // The normal mode takes its own, cheaper route to the contours; it must end in the same
    // report as the documented calls of the diagnostic mode.
    const auto lean_normal = pruss_test::run_process({LEAN_BOX_DETECT, image.string()});
    EXPECT_EQ(lean_normal.exit_status, debian.exit_status);
    EXPECT_EQ(lean_normal.out, debian.out) << "normal mode";

    const auto lean_files = files_in(lean_out.path());
    const auto debian_files = files_in(debian_out.path());
    EXPECT_FALSE(debian_files.empty()) << "the reference wrote no stage images";
    EXPECT_EQ(lean_files.size(), debian_files.size());
    for (const auto& [name, content] : debian_files) {
        const auto found = lean_files.find(name);
        if (found == lean_files.end())
            ADD_FAILURE() << "lean build did not write " << name;
        else
            EXPECT_TRUE(found->second == content) << name << " differs";
    }
}

// --- synthetic images ---------------------------------------------------------------------

const cv::Scalar kBlue(255, 40, 0);     // hue ~118: selected
const cv::Scalar kViolet(200, 0, 150);  // hue ~145: selected
const cv::Scalar kOrange(0, 128, 255);  // hue ~15: not selected

void draw_rotated_box(cv::Mat& image, cv::Point2f center, cv::Size2f size, float angle,
                      const cv::Scalar& colour)
{
    cv::Point2f corners[4];
    cv::RotatedRect(center, size, angle).points(corners);
    std::vector<cv::Point> polygon(std::begin(corners), std::end(corners));
    cv::fillConvexPoly(image, polygon, colour, cv::LINE_AA);
}

cv::Mat rotated_boxes(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(235, 235, 235));
    draw_rotated_box(image, {width * 0.3f, height * 0.4f}, {width * 0.25f, height * 0.2f}, 17,
                     kBlue);
    draw_rotated_box(image, {width * 0.7f, height * 0.6f}, {width * 0.2f, height * 0.3f}, -52,
                     kViolet);
    draw_rotated_box(image, {width * 0.5f, height * 0.15f}, {width * 0.3f, height * 0.1f}, 3,
                     kOrange);
    return image;
}

// A large blob cut by the image edge, a smaller one inside, two joined by a thin bridge.
cv::Mat border_and_bridges(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(20, 180, 60));
    cv::circle(image, {0, height / 2}, height / 3, kBlue, cv::FILLED);
    cv::ellipse(image, {width * 2 / 3, height / 3}, {width / 8, height / 10}, 30, 0, 360, kViolet,
                cv::FILLED);
    cv::rectangle(image, cv::Rect(width / 3, height * 2 / 3, width / 10, height / 6), kBlue,
                  cv::FILLED);
    cv::rectangle(image, cv::Rect(width / 3 + width / 10, height * 3 / 4, width / 10, 3), kBlue,
                  cv::FILLED);
    cv::rectangle(image, cv::Rect(width / 3 + width / 5, height * 2 / 3, width / 10, height / 6),
                  kBlue, cv::FILLED);
    return image;
}

// Every hue, saturation and value across the image, then per-pixel noise on top.
cv::Mat hue_wheel_with_noise(int width, int height)
{
    cv::Mat hsv(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            hsv.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 180 / width),
                                                static_cast<uchar>(255 - y * 200 / height),
                                                static_cast<uchar>(80 + (x + y) % 176));
    cv::Mat image;
    cv::cvtColor(hsv, image, cv::COLOR_HSV2BGR);
    cv::Mat noise(height, width, CV_8UC3);
    cv::theRNG().state = 12345;
    cv::randu(noise, 0, 40);
    return image + noise;
}

cv::Mat random_pixels(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3);
    cv::theRNG().state = 777;
    cv::randu(image, 0, 256);
    return image;
}

cv::Mat plain_white(int width, int height)
{
    return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(255));
}

struct SyntheticCase {
    const char* name;
    cv::Mat (*make)(int width, int height);
    int width;
    int height;
    const char* extension;
};

const SyntheticCase kSyntheticCases[] = {
    {"rotated_boxes_png", rotated_boxes, 640, 480, ".png"},
    {"rotated_boxes_jpeg", rotated_boxes, 640, 480, ".jpg"},
    {"rotated_boxes_odd_size", rotated_boxes, 333, 217, ".png"},
    {"border_and_bridges", border_and_bridges, 800, 600, ".png"},
    {"hue_wheel_with_noise", hue_wheel_with_noise, 1920, 1080, ".png"},
    {"hue_wheel_jpeg", hue_wheel_with_noise, 1280, 720, ".jpg"},
    {"random_pixels", random_pixels, 640, 480, ".png"},
    {"no_selected_hue", plain_white, 320, 240, ".png"},
};

class SyntheticImage : public testing::TestWithParam<SyntheticCase> {};

TEST_P(SyntheticImage, SameReportAndStageImages)
{
    const SyntheticCase& c = GetParam();
    TempDir dir;
    const fs::path image = dir.path() / (std::string(c.name) + c.extension);
    ASSERT_TRUE(cv::imwrite(image.string(), c.make(c.width, c.height)));
    expect_same_results(image);
}

INSTANTIATE_TEST_SUITE_P(LeanOpenCV, SyntheticImage, testing::ValuesIn(kSyntheticCases),
                         [](const testing::TestParamInfo<SyntheticCase>& info) {
                             return std::string(info.param.name);
                         });

// --- photographs from OpenCV's samples/data -------------------------------------------------

std::vector<std::string> sample_photographs()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(SAMPLE_IMAGE_DIR, error)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".jpg" || extension == ".png")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LeanOpenCVSamples, PhotographsArePresent)
{
    // Without them the parameterised cases below would silently test nothing.
    EXPECT_GE(sample_photographs().size(), 20U) << "in " << SAMPLE_IMAGE_DIR;
}

class Photograph : public testing::TestWithParam<std::string> {};

TEST_P(Photograph, SameReportAndStageImages)
{
    expect_same_results(fs::path(SAMPLE_IMAGE_DIR) / GetParam());
}

INSTANTIATE_TEST_SUITE_P(LeanOpenCV, Photograph, testing::ValuesIn(sample_photographs()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                                 '_');
                             return name;
                         });

}  // namespace
