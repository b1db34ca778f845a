// SPDX-License-Identifier: MIT
// box-detect run as a process on images written by each test into its own folder.
#include "process.h"
#include "test_images.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using box_test::kBlue;
using box_test::red_image;
using box_test::TempDir;
using box_test::with_rect;
using pruss_test::ProcessOptions;
using pruss_test::ProcessResult;
using pruss_test::run_process;
using pruss_test::wait_until;
namespace fs = std::filesystem;

namespace {

const char* const kStageNames[] = {"01-value.png",    "02-threshold.png", "03-distance.png",
                                   "04-threshold.png", "05-contours.png",  "06-box.png"};

struct Report {
    double x, y, width, height, angle;
};

constexpr const char* kReportFormat = "{\n"
                                      "  \"center\": {\n"
                                      "    \"x\": %lf,\n"
                                      "    \"y\": %lf\n"
                                      "  },\n"
                                      "  \"size\": {\n"
                                      "    \"width\": %lf,\n"
                                      "    \"height\": %lf\n"
                                      "  },\n"
                                      "  \"angle\": %lf\n"
                                      "}\n";

// Reads the five numbers, then checks the eleven lines byte for byte by printing them again.
Report parse_report(const std::string& out)
{
    Report r{};
    const bool read = std::sscanf(out.c_str(), kReportFormat, &r.x, &r.y, &r.width, &r.height,
                                  &r.angle) == 5;
    char again[512];
    std::snprintf(again, sizeof again, kReportFormat, r.x, r.y, r.width, r.height, r.angle);
    if (!read || out != again)
        ADD_FAILURE() << "not a report:\n" << out;
    EXPECT_EQ(out.find("-0.000000"), std::string::npos) << out;
    return r;
}

void expect_box(const Report& r, double x, double y, double width, double height, double angle,
                double tolerance = 1e-3)
{
    EXPECT_NEAR(r.x, x, tolerance);
    EXPECT_NEAR(r.y, y, tolerance);
    EXPECT_NEAR(r.width, width, tolerance);
    EXPECT_NEAR(r.height, height, tolerance);
    EXPECT_NEAR(r.angle, angle, tolerance);
}

class BoxDetect : public testing::Test {
protected:
    ProcessResult run(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{BOX_DETECT_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.cwd = dir.path();
        return run_process(argv, options);
    }

    std::string write(const std::string& name, const cv::Mat& image)
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(cv::imwrite(path, image)) << path;
        return path;
    }

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.is_regular_file())
                names.push_back(fs::relative(entry.path(), dir.path()).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
};

// Core of a blue rectangle: 2 pixels in from each side, so x 102..197 and y 52..127.
cv::Mat one_rectangle() { return with_rect(red_image(320, 240), 100, 50, 199, 129); }

struct Outcome {
    int exit_status;  // -1 if it did not exit in time
    std::string err;
};

// box-detect with its standard output set up by `set_output`, which run_process cannot do (it
// always captures the output through a pipe); standard error goes to `err_file`. SIGPIPE and
// SIGXFSZ are reset to their defaults in the child, whatever the test runner has made of them;
// `file_size_limit` is its RLIMIT_FSIZE.
Outcome run_with_output(const std::function<void(posix_spawn_file_actions_t*)>& set_output,
                        const std::vector<std::string>& args, const std::string& err_file,
                        rlim_t file_size_limit = RLIM_INFINITY)
{
    std::vector<std::string> words = pruss_test::command_words({BOX_DETECT_PATH});
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = pruss_test::c_strings(words);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    set_output(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The child inherits the limit; this process writes nothing while it is lowered.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min(file_size_limit, saved.rlim_max);
    setrlimit(RLIMIT_FSIZE, &lowered);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    setrlimit(RLIMIT_FSIZE, &saved);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {-1, ""};
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                    std::chrono::seconds(20))) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return {-1, ""};
    }
    std::ifstream in(err_file);
    std::string err{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

Outcome run_with_output_on(const char* output, const std::string& image, const std::string& err_file)
{
    return run_with_output(
        [output](posix_spawn_file_actions_t* actions) {
            posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, output, O_WRONLY, 0);
        },
        {image}, err_file);
}

// Standard output is a pipe whose reading end is closed before box-detect starts.
Outcome run_with_output_to_a_gone_reader(const std::string& image, const std::string& err_file)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {-1, ""};
    close(ends[0]);
    const Outcome outcome = run_with_output(
        [&](posix_spawn_file_actions_t* actions) {
            posix_spawn_file_actions_adddup2(actions, ends[1], STDOUT_FILENO);
        },
        {image}, err_file);
    close(ends[1]);
    return outcome;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string encoded(const char* extension, const cv::Mat& image)
{
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes)) << extension;
    return {bytes.begin(), bytes.end()};
}

std::string big_endian(uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string png_chunk(const std::string& type, const std::string& data)
{
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return big_endian(uint32_t(data.size())) + body + big_endian(uint32_t(crc));
}

// A well-formed PNG header of 100000 x 100000 RGB pixels, 10^10 in all: over OpenCV's limit
// of 2^30, and its pixel data is never looked at.
std::string png_over_the_pixel_limit()
{
    const std::string header =
        big_endian(100000) + big_endian(100000) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", std::string(16, '\0')) + png_chunk("IEND", "");
}

cv::Mat scene() { return with_rect(red_image(64, 48), 20, 15, 43, 32); }

// A byte of the compressed pixel data changed: its chunk checksum no longer matches.
std::string png_with_a_changed_byte()
{
    std::string png = encoded(".png", scene());
    const std::size_t idat = png.find("IDAT");
    png[idat + 10] = char(png[idat + 10] ^ 0x5a);
    return png;
}

std::string first_half(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

TEST_F(BoxDetect, WithoutArgumentsPrintsUsageWithTheProgramName)
{
    const ProcessResult r = run({});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, std::string("usage: ") + BOX_DETECT_PATH + " <Image_Path>\n");
    EXPECT_TRUE(files().empty());
}

struct ReadFailureCase {
    const char* name;
    const char* file;
    // Makes the file in `dir`; nullptr leaves it missing.
    void (*make)(const std::string& path);
    // The reason after "box-detect: cannot read PATH: "; nullptr for the unknown-format reason,
    // whose list of formats depends on the build.
    const char* reason;
};

void PrintTo(const ReadFailureCase& c, std::ostream* os) { *os << c.name; }

class BoxDetectReadFailure : public BoxDetect, public testing::WithParamInterface<ReadFailureCase> {};

// The documented stdout line and status stay; one line on standard error says why, and nothing
// of the image libraries' own messages about the same file gets through.
TEST_P(BoxDetectReadFailure, PrintsNoImageDataAndOneReasonLine)
{
    const ReadFailureCase& c = GetParam();
    const std::string path = dir.file(c.file);
    if (c.make)
        c.make(path);
    const ProcessResult r = run({path, "out-"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "No image data \n");
    const std::string line = "box-detect: cannot read " + path + ": ";
    if (c.reason) {
        EXPECT_EQ(r.err, line + c.reason + "\n");
    } else {
        // Every build reads at least these; the exact lists are checked build by build.
        EXPECT_THAT(r.err, testing::MatchesRegex(line + "not a format this build reads "
                                                        "\\(it reads: bmp, [a-z0-9, ]*jpeg, "
                                                        "[a-z0-9, ]*png[a-z0-9, ]*\\)\n"));
    }
    EXPECT_EQ(fs::exists(dir.file("out-01-value.png")), false);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BoxDetectReadFailure,
    testing::Values(
        ReadFailureCase{"missing", "missing.png", nullptr, "No such file or directory"},
        ReadFailureCase{"directory", "folder.png", [](const std::string& p) { fs::create_directory(p); },
                        "Is a directory"},
        ReadFailureCase{"fifo", "pipe.png", [](const std::string& p) { mkfifo(p.c_str(), 0600); },
                        "not a regular file (a FIFO)"},
        ReadFailureCase{"text", "notes.txt",
                        [](const std::string& p) { write_file(p, "not an image\n"); }, nullptr},
        ReadFailureCase{"empty", "empty.png", [](const std::string& p) { write_file(p, ""); },
                        nullptr},
        ReadFailureCase{"png_truncated", "half.png",
                        [](const std::string& p) { write_file(p, first_half(encoded(".png", scene()))); },
                        "damaged png data"},
        ReadFailureCase{"png_corrupt", "changed.png",
                        [](const std::string& p) { write_file(p, png_with_a_changed_byte()); },
                        "damaged png data"},
        ReadFailureCase{"png_over_the_pixel_limit", "big.png",
                        [](const std::string& p) { write_file(p, png_over_the_pixel_limit()); },
                        "damaged png data"},
        ReadFailureCase{"jpeg_header_only", "head.jpg",
                        [](const std::string& p) { write_file(p, encoded(".jpg", scene()).substr(0, 20)); },
                        "damaged jpeg data"},
        ReadFailureCase{"bmp_truncated", "half.bmp",
                        [](const std::string& p) { write_file(p, first_half(encoded(".bmp", scene()))); },
                        "damaged bmp data"}),
    [](const testing::TestParamInfo<ReadFailureCase>& info) { return info.param.name; });

// libjpeg decodes a JPEG cut short, greying the missing part, and warns: the image is read, and
// the warning is not held back with those of a failed read.
TEST_F(BoxDetect, WarningsAboutAnImageThatWasReadStillReachStandardError)
{
    const std::string path = dir.file("cut.jpg");
    write_file(path, first_half(encoded(".jpg", one_rectangle())));
    const ProcessResult r = run({path});
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.out, "No image data \n");
    EXPECT_NE(r.err.find("Premature end of JPEG file"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("box-detect:"), std::string::npos) << r.err;
}

TEST_F(BoxDetect, ReportsTheAxisAlignedBoxInThe31Convention)
{
    const ProcessResult r = run({write("in.png", one_rectangle())});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // Width is the vertical extent at angle -90; the report is exactly the eleven lines.
    EXPECT_EQ(r.out,
              "{\n  \"center\": {\n    \"x\": 149.500000,\n    \"y\": 89.500000\n  },\n"
              "  \"size\": {\n    \"width\": 75.000000,\n    \"height\": 95.000000\n  },\n"
              "  \"angle\": -90.000000\n}\n");
    EXPECT_EQ(files(), std::vector<std::string>{"in.png"});
}

TEST_F(BoxDetect, AReportThatCannotBeWrittenIsAFailure)
{
    const std::string image = write("in.png", one_rectangle());
    const Outcome null = run_with_output_on("/dev/null", image, dir.file("null.err"));
    EXPECT_EQ(null.exit_status, 0);
    EXPECT_EQ(null.err, "");
    const Outcome full = run_with_output_on("/dev/full", image, dir.file("full.err"));
    EXPECT_EQ(full.exit_status, 255);
    EXPECT_EQ(full.err, "box-detect: cannot write the report: No space left on device\n");
    // Not a death by SIGPIPE: the same failure, reported.
    const Outcome gone = run_with_output_to_a_gone_reader(image, dir.file("gone.err"));
    EXPECT_EQ(gone.exit_status, 255);
    EXPECT_EQ(gone.err, "box-detect: cannot write the report: Broken pipe\n");
}

TEST_F(BoxDetect, ReportsARotatedRectangle)
{
    const cv::RotatedRect drawn(cv::Point2f(160, 120), cv::Size2f(160, 60), 30);
    const Report r = parse_report(
        run({write("in.png", box_test::with_rotated_rect(red_image(320, 240), drawn))}).out);
    // The core lies 2 pixels inside the drawn edges; width is the side along the angle.
    expect_box(r, 160, 120, 56, 156, -60, 2.0);
}

TEST_F(BoxDetect, HueOfExactlyOneHundredIsDropped)
{
    for (int hue : {100, 101}) {
        const cv::Mat image =
            with_rect(red_image(240, 200), 40, 40, 199, 159, box_test::colour_of_hue(hue));
        const ProcessResult r = run({write("in.png", image)});
        if (hue == 100) {
            EXPECT_EQ(r.exit_status, 255);
            EXPECT_EQ(r.out, "No box found\n");
        } else {
            EXPECT_EQ(r.exit_status, 0);
            expect_box(parse_report(r.out), 119.5, 99.5, 115, 155, -90);
        }
    }
}

TEST_F(BoxDetect, BandFourWideVanishesFiveWideLeavesItsCentreLine)
{
    const ProcessResult four = run({write("four.png", with_rect(red_image(240, 100), 20, 50, 219, 53))});
    EXPECT_EQ(four.exit_status, 255);
    EXPECT_EQ(four.out, "No box found\n");

    // The centre line is a segment: width its length, height 0, along the x axis.
    const ProcessResult five = run({write("five.png", with_rect(red_image(240, 100), 20, 50, 219, 54))});
    EXPECT_EQ(five.exit_status, 0);
    expect_box(parse_report(five.out), 119.5, 52, 195, 0, 0);
}

struct MarginCase {
    const char* name;
    cv::Rect core;  // of the large region; it is drawn 2 pixels wider on every side
    bool large_reported;
};

void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.name; }

class BoxDetectMargin : public BoxDetect, public testing::WithParamInterface<MarginCase> {};

// 300 x 300: columns and rows 10..289 are clear of the band; a small square sits in the middle.
TEST_P(BoxDetectMargin, LargestRegionClearOfTheBandIsReported)
{
    const cv::Rect core = GetParam().core;
    cv::Mat image = with_rect(red_image(300, 300), 138, 138, 161, 161);  // core 140..159
    image = with_rect(image, core.x - 2, core.y - 2, core.x + core.width + 1, core.y + core.height + 1);
    const Report r = parse_report(run({write("in.png", image)}).out);
    if (GetParam().large_reported)
        expect_box(r, core.x + (core.width - 1) / 2.0, core.y + (core.height - 1) / 2.0,
                   core.height - 1, core.width - 1, -90);
    else
        expect_box(r, 149.5, 149.5, 19, 19, -90);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, BoxDetectMargin,
    testing::Values(MarginCase{"left_column_10", {10, 10, 51, 280}, true},
                    MarginCase{"left_column_9", {9, 10, 52, 280}, false},
                    MarginCase{"top_row_10", {10, 10, 280, 51}, true},
                    MarginCase{"top_row_9", {10, 9, 280, 52}, false},
                    MarginCase{"right_column_289", {239, 10, 51, 280}, true},
                    MarginCase{"right_column_290", {239, 10, 52, 280}, false},
                    MarginCase{"bottom_row_289", {10, 239, 280, 51}, true},
                    MarginCase{"bottom_row_290", {10, 239, 280, 52}, false}),
    [](const testing::TestParamInfo<MarginCase>& info) { return info.param.name; });

// The polygon (epsilon 3) drops a bump 3 pixels deep; the box is of the contour, so it covers it.
TEST_F(BoxDetect, BoxEnclosesTheBumpThatThePolygonLeavesOut)
{
    // Hue bump x 140..149, y 47..49 on the rectangle's top edge: core bump x 143..146, y 49..51.
    const cv::Mat input = with_rect(one_rectangle(), 140, 47, 149, 49);
    const std::string image = write("in.png", input);
    const ProcessResult r = run({image, "out-"});
    EXPECT_EQ(r.exit_status, 0);
    expect_box(parse_report(r.out), 149.5, 88, 78, 95, -90);

    // The contour image shows the polygon: a straight top edge at row 52, not the bump.
    const cv::Mat contours = cv::imread(dir.file("out-05-contours.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(contours.empty());
    EXPECT_EQ(contours.at<cv::Vec3b>(52, 144), cv::Vec3b(128, 255, 255));
    EXPECT_EQ(contours.at<cv::Vec3b>(48, 144), cv::Vec3b(0, 0, 0));  // the contour passes here
}

TEST_F(BoxDetect, WithoutCandidateTheFirstContourIsReported)
{
    // Contours come lowest first; both regions touch the band.
    cv::Mat image = with_rect(red_image(200, 200), 0, 20, 60, 60);
    image = with_rect(image, 150, 150, 199, 199);
    expect_box(parse_report(run({write("in.png", image)}).out), 175.5, 175.5, 47, 47, -90);
}

TEST_F(BoxDetect, EqualAreasReportTheEarlierContour)
{
    // The lower square's contour is listed first.
    cv::Mat image = with_rect(red_image(200, 200), 30, 30, 69, 69);
    image = with_rect(image, 110, 120, 149, 159);
    expect_box(parse_report(run({write("in.png", image)}).out), 129.5, 139.5, 35, 35, -90);
}

TEST_F(BoxDetect, GreyAndFourChannelImagesAreReadAsColour)
{
    cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(200));
    const ProcessResult g = run({write("grey.png", grey)});
    EXPECT_EQ(g.exit_status, 255);  // grey has hue 0: read and processed, nothing kept
    EXPECT_EQ(g.out, "No box found\n");

    cv::Mat bgra;
    cv::cvtColor(one_rectangle(), bgra, cv::COLOR_BGR2BGRA);
    bgra.forEach<cv::Vec4b>([](cv::Vec4b& p, const int* pos) { p[3] = uchar(pos[1] * 7); });
    const ProcessResult rgba = run({write("rgba.png", bgra)});
    EXPECT_EQ(rgba.exit_status, 0);
    EXPECT_EQ(rgba.out, run({write("rgb.png", one_rectangle())}).out);
}

TEST_F(BoxDetect, NothingKeptPrintsNoBoxFoundAndWritesTheStagesBeforeSelection)
{
    const std::string image = write("in.png", red_image(64, 48));
    const ProcessResult r = run({image, "out-"});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "No box found\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"in.png", "out-01-value.png",
                                                  "out-02-threshold.png", "out-03-distance.png",
                                                  "out-04-threshold.png", "out-05-contours.png"}));
}

// The names of the files closed after writing in `folder`, in the order they were closed.
class WriteOrder {
public:
    explicit WriteOrder(const std::string& folder)
        : fd_(inotify_init1(IN_NONBLOCK)), watch_(inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE))
    {
    }
    ~WriteOrder() { close(fd_); }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                out.emplace_back(event->name);
                p += sizeof(inotify_event) + event->len;
            }
        return out;
    }
    bool ok() const { return fd_ >= 0 && watch_ >= 0; }

private:
    int fd_;
    int watch_;
};

TEST_F(BoxDetect, OutputPrefixWritesTheSixStagesInOrder)
{
    const cv::Mat input = one_rectangle();
    const std::string image = write("in.png", input);
    fs::create_directory(dir.file("out"));
    WriteOrder order(dir.file("out"));
    ASSERT_TRUE(order.ok());

    const ProcessResult r = run({image, "out/", "ignored", "also ignored"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, run({image}).out);
    EXPECT_EQ(order.names(), std::vector<std::string>(std::begin(kStageNames), std::end(kStageNames)));

    const int channels[] = {1, 1, 1, 1, 3, 3};
    for (int i = 0; i < 6; ++i) {
        const cv::Mat stage = cv::imread(dir.file("out/") + kStageNames[i], cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(stage.empty()) << kStageNames[i];
        EXPECT_EQ(stage.depth(), CV_8U) << kStageNames[i];
        EXPECT_EQ(stage.channels(), channels[i]) << kStageNames[i];
        EXPECT_EQ(stage.size(), input.size()) << kStageNames[i];
    }

    auto stage = [&](int i) { return cv::imread(dir.file("out/") + kStageNames[i], cv::IMREAD_UNCHANGED); };
    const cv::Rect hue_rect(100, 50, 100, 80), core_rect(102, 52, 96, 76);
    EXPECT_EQ(stage(0).at<uchar>(60, 150), 120);  // the hue plane: blue is 120
    EXPECT_EQ(stage(0).at<uchar>(10, 10), 0);
    EXPECT_EQ(cv::countNonZero(stage(1)), hue_rect.area());
    EXPECT_EQ(cv::countNonZero(stage(1)(hue_rect)), hue_rect.area());
    EXPECT_EQ(stage(2).at<uchar>(89, 149), 40);  // city-block distance to the nearest red pixel
    EXPECT_EQ(cv::countNonZero(stage(3)), core_rect.area());
    EXPECT_EQ(cv::countNonZero(stage(3)(core_rect)), core_rect.area());
    EXPECT_EQ(stage(4).at<cv::Vec3b>(52, 150), cv::Vec3b(128, 255, 255));  // pale yellow outline
    EXPECT_EQ(stage(4).at<cv::Vec3b>(89, 149), cv::Vec3b(0, 0, 0));
    // The box edge in green on the input; the captions in red at the top left.
    EXPECT_EQ(stage(5).at<cv::Vec3b>(52, 150), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(stage(5).at<cv::Vec3b>(89, 149), cv::Vec3b(255, 0, 0));
    const cv::Rect captions(10, 5, 200, 60);
    EXPECT_GT(cv::norm(stage(5)(captions), input(captions), cv::NORM_INF), 0);
}

TEST_F(BoxDetect, EmptyPrefixWritesBareNamesInTheWorkingDirectory)
{
    const std::string image = write("in.png", one_rectangle());
    EXPECT_EQ(run({image, ""}).exit_status, 0);
    std::vector<std::string> expected(std::begin(kStageNames), std::end(kStageNames));
    expected.insert(expected.begin(), "in.png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
}

struct UnwritableStageCase {
    const char* name;
    const char* prefix;
    const char* blocked;  // a stage name made a folder, so that only it cannot be written
    const char* reason;
    // When set, the prefix is a folder in which every stage name is a link to this file.
    const char* linked_to;
};

void PrintTo(const UnwritableStageCase& c, std::ostream* os) { *os << c.name; }

class BoxDetectUnwritableStage : public BoxDetect,
                                 public testing::WithParamInterface<UnwritableStageCase> {};

// The report is right and is printed, but a run that lost stage images it was asked for fails;
// each lost image is named with the reason, in the order of writing.
TEST_P(BoxDetectUnwritableStage, NamesEachOneAndFails)
{
    const UnwritableStageCase& c = GetParam();
    const std::string image = write("in.png", one_rectangle());
    if (c.blocked) {
        fs::create_directory(dir.file("out"));
        fs::create_directory(dir.file(std::string(c.prefix) + c.blocked));
    }
    if (c.linked_to) {
        fs::create_directory(dir.file(c.prefix));
        for (const char* name : kStageNames)
            fs::create_symlink(c.linked_to, dir.file(std::string(c.prefix) + name));
    }
    const ProcessResult r = run({image, c.prefix});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, run({image}).out);

    std::string expected;
    for (const char* name : kStageNames) {
        const std::string path = std::string(c.prefix) + name;
        if (c.blocked && std::string(name) != c.blocked)
            EXPECT_FALSE(cv::imread(dir.file(path)).empty()) << path;
        else
            expected += "box-detect: cannot write " + path + ": " + c.reason + "\n";
    }
    EXPECT_EQ(r.err, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, BoxDetectUnwritableStage,
    testing::Values(
        UnwritableStageCase{"missing_folder", "missing-folder/", nullptr, "No such file or directory",
                            nullptr},
        UnwritableStageCase{"prefix_through_a_file", "in.png/", nullptr, "Not a directory", nullptr},
        UnwritableStageCase{"one_stage_a_folder", "out/", "03-distance.png", "Is a directory",
                            nullptr},
        // Small images fit in the write buffer and meet the full disk only when it is flushed.
        UnwritableStageCase{"full_disk", "full/", nullptr, "No space left on device", "/dev/full"}),
    [](const testing::TestParamInfo<UnwritableStageCase>& info) { return info.param.name; });

// Under a file-size limit a stage write fails with EFBIG, rather than the run dying of
// SIGXFSZ; a stage file cut short is removed, so each one is either whole or absent and named.
TEST_F(BoxDetect, StageImagesOverTheFileSizeLimitAreNamedAndRemoved)
{
    const std::string image = write("in.png", box_test::random_image(320, 240, 0.5, true, 8));
    const std::string report = dir.file("report.txt");
    write_file(report, "");
    const std::string prefix = dir.file("limited-");
    const Outcome r = run_with_output(
        [&](posix_spawn_file_actions_t* actions) {
            posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, report.c_str(), O_WRONLY, 0);
        },
        {image, prefix}, dir.file("limited.err"), 8192);
    EXPECT_EQ(r.exit_status, 255);
    std::ifstream in(report);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              run({image}).out);

    std::string expected;
    for (const char* name : kStageNames) {
        const std::string path = prefix + name;
        if (!fs::exists(path))
            expected += "box-detect: cannot write " + path + ": File too large\n";
        else
            EXPECT_FALSE(cv::imread(path).empty()) << path;
    }
    EXPECT_FALSE(fs::exists(prefix + "01-value.png"));  // random hues: far over 8 KiB
    EXPECT_EQ(r.err, expected);
}

TEST_F(BoxDetect, PrefixLongerThanAFixedBufferWorks)
{
    const std::string image = write("in.png", one_rectangle());
    const std::string prefix(200, 'p');
    EXPECT_EQ(run({image, prefix}).exit_status, 0);
    for (const char* name : kStageNames)
        EXPECT_TRUE(fs::exists(dir.file(prefix + name))) << name;
}

// The cheaper normal-mode pipeline against the documented calls of the diagnostic mode.
TEST_F(BoxDetect, NormalAndDiagnosticModesReportTheSame)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        cv::Mat coarse = box_test::random_image(41, 29, 0.4, false, seed), image;
        cv::resize(coarse, image, cv::Size(41 * 8, 29 * 8), 0, 0, cv::INTER_NEAREST);
        const std::string path = write("random.png", image);
        const ProcessResult normal = run({path});
        const ProcessResult diagnostic = run({path, "diag-"});
        EXPECT_EQ(normal.exit_status, diagnostic.exit_status) << seed;
        EXPECT_EQ(normal.out, diagnostic.out) << seed;
    }
}

}  // namespace
