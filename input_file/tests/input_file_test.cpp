// SPDX-License-Identifier: MIT
#include "input_file.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using input_file::Contents;

class InputFile : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Must stay declared before dir_, which is initialised from it: members are built in the order
    // of their declaration.
    const pruss_test::ScratchDir scratch_{"input-file-test"};
    const fs::path dir_ = scratch_.path();
};

// One row of the read_whole table. The path comes from a function because the table is built
// before any test has its directory; the test body calls it with that directory, and it creates
// the file there.
struct WholeCase {
    const char* name;
    std::function<std::string(const std::string& dir)> make;  // the path to read
    Contents::Status status;
    std::string bytes;
    std::string reason;
    // Left out in rows that expect no errno: files read whole, files too big, and paths that are
    // not regular files.
    int error = 0;
};

// The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed and
// the file closed before the path is handed back.
std::string written(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Limit 8 bytes throughout.
const WholeCase kWholeCases[] = {
    {"Regular", [](const std::string& d) { return written(d + "/f", "halt\n"); }, Contents::Status::ok, "halt\n", ""},
    {"Empty", [](const std::string& d) { return written(d + "/f", ""); }, Contents::Status::ok, "", ""},
    {"AtTheLimit", [](const std::string& d) { return written(d + "/f", "12345678"); }, Contents::Status::ok,
     "12345678", ""},
    {"OnePastTheLimit", [](const std::string& d) { return written(d + "/f", "123456789"); },
     Contents::Status::too_big, "", ""},
    {"Missing", [](const std::string& d) { return d + "/none"; }, Contents::Status::failed, "",
     "No such file or directory", ENOENT},
    {"Directory", [](const std::string& d) { return d; }, Contents::Status::failed, "", "Is a directory", EISDIR},
    {"FifoWithoutWriter",
     [](const std::string& d) {
         // Nothing ever opens the writing end, so a plain blocking open of this path would hang
         // the test.
         mkfifo((d + "/fifo").c_str(), 0600);
         return d + "/fifo";
     },
     Contents::Status::failed, "", "not a regular file (a FIFO)"},
    {"EndlessDevice", [](const std::string&) { return std::string("/dev/zero"); }, Contents::Status::failed, "",
     "not a regular file (a character device)"},
    {"LinkToADevice",
     [](const std::string& d) {
         // The open follows the link, so the reason names the type of the target and not the link.
         fs::create_symlink("/dev/zero", d + "/link");
         return d + "/link";
     },
     Contents::Status::failed, "", "not a regular file (a character device)"},
};

class ReadWhole : public InputFile, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(ReadWhole, TakesRegularFilesWithinTheLimitOnly)
{
    const WholeCase& c = GetParam();
    // The limit that the 8-byte and 9-byte rows sit on either side of.
    const Contents contents = input_file::read_whole(c.make(dir_.string()), 8);
    EXPECT_EQ(contents.status, c.status);
    EXPECT_EQ(contents.bytes, c.bytes);
    EXPECT_EQ(contents.reason, c.reason);
    EXPECT_EQ(contents.error, c.error);
}

// The row's name becomes the end of the test's name, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Case, ReadWhole, ::testing::ValuesIn(kWholeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO nobody writes opens at once and reads as empty; the descriptor blocks again, so a
// writer that comes later is waited for.
TEST_F(InputFile, FifoWithoutWriterOpensAndReadsAsEmpty)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const int fd = input_file::open_for_reading(path("fifo"));
    ASSERT_GE(fd, 0);
    char byte;
    // 0 means end of file, not an error: no process holds the writing end.
    EXPECT_EQ(read(fd, &byte, 1), 0);
    close(fd);
    EXPECT_EQ(input_file::open_for_reading(path("none")), -1);
}

// A tool started with its standard input closed gets descriptor 0 for the first file it opens:
// a descriptor like any other.
TEST_F(InputFile, DescriptorZeroIsAFileLikeAnyOther)
{
    const std::string file = written(path("f"), "halt\n");
    // Keeps standard input reachable while descriptor 0 is given up; the test needs 0 to be open
    // when it starts.
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    // POSIX hands out the lowest free descriptor, so the next open gets 0.
    close(0);
    const Contents contents = input_file::read_whole(file, 8);
    // read_whole has closed its own descriptor by now, so 0 is free again and this open takes it
    // too.
    const int fd = input_file::open_for_reading(file);
    dup2(saved, 0);  // standard input back, in place of the file if it took 0
    close(saved);
    // When fd is 0, dup2 has already closed the file, and closing 0 here would close the restored
    // standard input; -1 is nothing to close.
    if (fd > 0)
        close(fd);
    EXPECT_EQ(contents.status, Contents::Status::ok) << contents.reason;
    EXPECT_EQ(contents.bytes, "halt\n");
    // Shows that 0 was really in use, so a check that took 0 for a failure would be caught here.
    EXPECT_EQ(fd, 0);
}

}  // namespace
