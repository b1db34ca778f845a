// SPDX-License-Identifier: MIT
// An image file that grows between the loader's size check and its read. The loader sizes the
// file with lseek, so this test binary's own lseek (which the library's call binds to) appends
// to the file right after answering, the way a firmware build rewriting it would.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "library_fixture.h"

namespace {

int grow_fd = -1;        // the next SEEK_END on this descriptor grows the file
size_t grow_bytes = 0;

}  // namespace

extern "C" off_t lseek(int fd, off_t offset, int whence)
{
    using Lseek = off_t (*)(int, off_t, int);
    static const Lseek real_lseek = reinterpret_cast<Lseek>(dlsym(RTLD_NEXT, "lseek"));
    const off_t result = real_lseek(fd, offset, whence);
    if (grow_fd >= 0 && whence == SEEK_END && result >= 0) {
        const std::string tail(grow_bytes, '\xA5');
        // The loader's descriptor is read-only: append through the writer's.
        const ssize_t written = write(grow_fd, tail.data(), tail.size());
        EXPECT_EQ(written, static_cast<ssize_t>(tail.size()));
        grow_fd = -1;
    }
    return result;
}

namespace pruss_test {
namespace {

enum class Loader { text, data };

struct GrowthCase {
    const char* name;
    Loader loader;
    size_t bytes;   // size at the check
    size_t growth;  // appended before the read
};

const GrowthCase kGrowthCases[] = {
    {"text_full_grows_a_page", Loader::text, 8192, 4096},
    {"text_small_grows_past_the_ram", Loader::text, 4, 16384},
    {"data_full_grows_a_word", Loader::data, 8192, 4},
    {"data_odd_grows_a_byte", Loader::data, 4093, 1},
};

class GrowingImage : public LibraryTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(GrowingImage, IsRefusedAndNothingIsWritten)
{
    const GrowthCase& c = GetParam();
    ASSERT_EQ(prussdrv_open(1), 0);
    const std::string path = board().root() + "/image.bin";
    const int writer = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ASSERT_GE(writer, 0);
    const std::string head(c.bytes, '\x11');
    ASSERT_EQ(write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    const std::vector<uint32_t> before = board().window();

    grow_fd = writer;
    grow_bytes = c.growth;
    errno = 0;
    const int result = c.loader == Loader::text ? prussdrv_exec_program(1, path.c_str())
                                                : prussdrv_load_datafile(1, path.c_str());
    const int error = errno;
    const bool grew = grow_fd < 0;
    grow_fd = -1;
    close(writer);

    ASSERT_TRUE(grew) << "the loader no longer sizes the image with lseek(SEEK_END)";
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(board().window(), before);
    EXPECT_EQ(write_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Loader, GrowingImage, ::testing::ValuesIn(kGrowthCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pruss_test
