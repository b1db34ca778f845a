// SPDX-License-Identifier: MIT
// box-detect linked against the lean static OpenCV must report and draw exactly what the same
// program linked against Debian's shared OpenCV does: same exit status, same standard output,
// the same stage image files byte for byte, and the same report without an output prefix. Run on
// synthetic images that exercise the vectorised colour, threshold and distance code paths, on the
// photographs shipped in OpenCV's source, and on one image in every format either build reads;
// where the lean build does not read a format, it must say so, and list what it does read.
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

std::string encoded(const char* extension, const cv::Mat& image, const std::vector<int>& params = {})
{
    std::vector<uchar> bytes;
    if (!cv::imencode(extension, image, bytes, params))
        ADD_FAILURE() << "cannot encode " << extension;
    return {bytes.begin(), bytes.end()};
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

// --- one image per format ------------------------------------------------------------------

std::string little_endian(uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i));
    return out;
}

cv::Mat format_scene() { return rotated_boxes(320, 240); }

// An EXIF block saying "rotate 90 degrees clockwise to view" (orientation 6), put right after
// the start marker: both builds must turn the image before looking at it.
std::string jpeg_rotated_by_exif()
{
    const std::string jpeg = encoded(".jpg", format_scene());
    const std::string tiff = "II*" + little_endian(0, 1) + little_endian(8, 4) + little_endian(1, 2) +
                             little_endian(0x0112, 2) + little_endian(3, 2) + little_endian(1, 4) +
                             little_endian(6, 2) + little_endian(0, 2) + little_endian(0, 4);
    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    const uint32_t length = uint32_t(exif.size() + 2);
    return jpeg.substr(0, 2) + "\xff\xe1" + char(length >> 8) + char(length & 0xff) + exif +
           jpeg.substr(2);
}

// An uncompressed RGB baseline TIFF, made by hand because the lean build has no TIFF encoder.
std::string tiff_of_scene()
{
    cv::Mat rgb;
    cv::cvtColor(format_scene(), rgb, cv::COLOR_BGR2RGB);
    const uint32_t width = uint32_t(rgb.cols), height = uint32_t(rgb.rows);
    const uint32_t entries = 10, bits_at = 8 + 2 + entries * 12 + 4, pixels_at = bits_at + 6;
    auto entry = [](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        // A SHORT value sits in the first two bytes of the four-byte field.
        return little_endian(tag, 2) + little_endian(type, 2) + little_endian(count, 4) +
               little_endian(value, 4);
    };
    const uint32_t kShort = 3, kLong = 4;
    std::string tiff = "II*" + little_endian(0, 1) + little_endian(8, 4) + little_endian(entries, 2);
    tiff += entry(256, kLong, 1, width) + entry(257, kLong, 1, height) +
            entry(258, kShort, 3, bits_at) + entry(259, kShort, 1, 1) +  // no compression
            entry(262, kShort, 1, 2) +                                   // RGB
            entry(273, kLong, 1, pixels_at) + entry(277, kShort, 1, 3) +
            entry(278, kLong, 1, height) + entry(279, kLong, 1, width * height * 3) +
            entry(284, kShort, 1, 1);  // samples interleaved
    tiff += little_endian(0, 4) + little_endian(8, 2) + little_endian(8, 2) + little_endian(8, 2);
    tiff.append(reinterpret_cast<const char*>(rgb.data), rgb.total() * rgb.elemSize());
    return tiff;
}

// The scene when this build writes WebP; otherwise a 32 x 24 lossless WebP of a blue rectangle
// on red, as Debian's OpenCV 4.6 writes it.
std::string webp_file()
{
    if (cv::haveImageWriter(".webp"))
        return encoded(".webp", format_scene());
    return std::string("RIFF\x30\0\0\0WEBPVP8L\x23\0\0\0\x2f\x1f\xc0\x05\0\x0f\x10\xf3\xbf\xff\xf3"
                       "\x1f\x0e\x14\x03\x40\x03\x65\x90\xbf\x65\x06\x3d\x8f\x4d\x20\xa2\xff\x13\xe0"
                       "\x98\x80\x7e\x39\x06\0",
                       56);
}

const std::string kDebianReads =
    "bmp, exr, hdr, jpeg, jpeg2000, pam, pfm, png, pnm, sunraster, tiff, webp";
#if LEAN_READS_WEBP
const std::string kLeanReads = "bmp, hdr, jpeg, pam, pfm, png, pnm, sunraster, webp";
const std::string kLeanOnWebP;
#else
const std::string kLeanReads = "bmp, hdr, jpeg, pam, pfm, png, pnm, sunraster";
const std::string kLeanOnWebP = "not a format this build reads (it reads: " + kLeanReads + ")";
#endif

struct FormatCase {
    const char* name;
    const char* file;
    std::string (*bytes)();
    // Empty: the build reads the file (and the lean build then reports as Debian's does);
    // otherwise the reason it gives on standard error.
    std::string debian;
    std::string lean;
};

const FormatCase kFormatCases[] = {
    {"bmp", "scene.bmp", [] { return encoded(".bmp", format_scene()); }, "", ""},
    {"png", "scene.png", [] { return encoded(".png", format_scene()); }, "", ""},
    {"png_16bit", "scene16.png",
     [] {
         cv::Mat wide;
         format_scene().convertTo(wide, CV_16UC3, 257);
         return encoded(".png", wide);
     },
     "", ""},
    {"jpeg_baseline", "scene.jpg", [] { return encoded(".jpg", format_scene()); }, "", ""},
    {"jpeg_progressive", "progressive.jpg",
     [] { return encoded(".jpg", format_scene(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}); }, "", ""},
    {"jpeg_exif_rotated", "rotated.jpg", jpeg_rotated_by_exif, "", ""},
    {"pnm_colour", "scene.ppm", [] { return encoded(".ppm", format_scene()); }, "", ""},
    {"pnm_grey", "scene.pgm",
     [] {
         cv::Mat grey;
         cv::cvtColor(format_scene(), grey, cv::COLOR_BGR2GRAY);
         return encoded(".pgm", grey);
     },
     "", ""},
    {"pam", "scene.pam", [] { return encoded(".pam", format_scene()); }, "", ""},
    {"sunraster", "scene.ras", [] { return encoded(".ras", format_scene()); }, "", ""},
    {"hdr", "scene.hdr", [] { return encoded(".hdr", format_scene()); }, "", ""},
    {"pfm", "scene.pfm", [] { return encoded(".pfm", format_scene()); }, "", ""},
    {"webp", "scene.webp", webp_file, "", kLeanOnWebP},
    {"tiff", "scene.tif", tiff_of_scene, "",
     "not a format this build reads (it reads: " + kLeanReads + ")"},
    {"text", "notes.txt", [] { return std::string("not an image\n"); },
     "not a format this build reads (it reads: " + kDebianReads + ")",
     "not a format this build reads (it reads: " + kLeanReads + ")"},
    {"pnm_truncated", "half.ppm",
     [] {
         const std::string ppm = encoded(".ppm", format_scene());
         return ppm.substr(0, ppm.size() / 2);
     },
     "damaged pnm data", "damaged pnm data"},
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

void expect_refused(const char* program, const fs::path& image, const std::string& reason)
{
    const auto r = pruss_test::run_process({program, image.string()});
    EXPECT_EQ(r.signal, 0) << program;
    EXPECT_EQ(r.exit_status, 255) << program;
    EXPECT_EQ(r.out, "No image data \n") << program;
    EXPECT_EQ(r.err, "box-detect: cannot read " + image.string() + ": " + reason + "\n") << program;
}

class Format : public testing::TestWithParam<FormatCase> {};

TEST_P(Format, LeanReportsAsDebianOrSaysWhyNot)
{
    const FormatCase& c = GetParam();
    TempDir dir;
    const fs::path image = dir.path() / c.file;
    std::ofstream(image, std::ios::binary) << c.bytes();
    if (!c.debian.empty())
        expect_refused(REFERENCE_BOX_DETECT, image, c.debian);
    if (!c.lean.empty())
        expect_refused(LEAN_BOX_DETECT, image, c.lean);
    else if (c.debian.empty())
        expect_same_results(image);
    if (c.debian.empty() && !c.lean.empty()) {
        // The file is sound: Debian's build reads it.
        const auto debian = pruss_test::run_process({REFERENCE_BOX_DETECT, image.string()});
        EXPECT_EQ(debian.exit_status, 0) << debian.out << debian.err;
    }
}

INSTANTIATE_TEST_SUITE_P(LeanOpenCV, Format, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.name);
                         });

// The equality above would also hold if neither build turned the image: check that both do.
TEST(LeanOpenCVExif, BothBuildsTurnTheImageBeforeLookingAtIt)
{
    TempDir dir;
    const fs::path image = dir.path() / "rotated.jpg";
    std::ofstream(image, std::ios::binary) << jpeg_rotated_by_exif();
    for (const char* program : {LEAN_BOX_DETECT, REFERENCE_BOX_DETECT}) {
        const fs::path prefix = dir.path() / "stage-";
        pruss_test::run_process({program, image.string(), prefix.string()});
        const cv::Mat hue = cv::imread(prefix.string() + "01-value.png", cv::IMREAD_UNCHANGED);
        EXPECT_EQ(hue.size(), cv::Size(240, 320)) << program;
    }
}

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
