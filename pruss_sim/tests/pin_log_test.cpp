// SPDX-License-Identifier: MIT
// The pin log: a ring of R30 changes that one process writes while others read it.
#include "pin_log.h"

#include "board.h"
#include "frame_writer.h"
#include "led_view.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace pruss_test {
namespace {

// Round-trips a ring file of R30 changes: PinLogWriter writes it, read_pin_log turns it into a
// snapshot, and the tests check the snapshot's records and complete_to. The fixture supplies a
// scratch directory and one path in it, for core 1, so writer and reader meet through that file
// alone. dir_ is initialised from scratch_, so scratch_ has to stay declared first. The cases go
// from plain read-back through wrap-around, a racing reader and damaged files to LED frames
// decoded from one pin's trace.
class PinLogTest : public testing::Test {
protected:
    std::string path() const { return pruss_sim::pin_log_path(dir_, 1); }

    const pruss_test::ScratchDir scratch_{"pin-log-test"};
    const std::string dir_ = scratch_.path();
};

TEST_F(PinLogTest, ReadsBackTheStartValueAndEveryChange)
{
    pruss_sim::PinLogWriter log(path(), 100, 0x20);
    log.record(150, 0x00);
    log.record(160, 0x21);
    // advance moves complete_to without adding a record: the start value and two changes stay
    // three records, but the log now reaches cycle 500.
    log.advance(500);
    const pruss_sim::PinSnapshot snapshot = pruss_sim::read_pin_log(path());
    ASSERT_EQ(snapshot.records.size(), 3u);
    EXPECT_EQ(snapshot.records[0].cycle, 100u);
    EXPECT_EQ(snapshot.records[0].r30, 0x20u);
    EXPECT_EQ(snapshot.records[2].cycle, 160u);
    EXPECT_EQ(snapshot.records[2].r30, 0x21u);
    EXPECT_EQ(snapshot.complete_to, 500u);
    EXPECT_EQ(fs::path(path()).filename(), "pru1-pins.ring");
}

TEST_F(PinLogTest, RingKeepsItsSizeAndTheNewestRecords)
{
    constexpr uint32_t kCapacity = 8;
    pruss_sim::PinLogWriter log(path(), 0, 0, kCapacity);
    const auto size = fs::file_size(path());
    for (uint32_t n = 1; n <= 100; ++n)
        log.record(n, n);
    EXPECT_EQ(fs::file_size(path()), size);
    const pruss_sim::PinSnapshot snapshot = pruss_sim::read_pin_log(path());
    // The slot the writer would fill next is given up as in use.
    ASSERT_EQ(snapshot.records.size(), kCapacity - 1);
    // 101 records went in, the start value and 1 to 100, so the seven kept hold 94 (index 0) to
    // 100 (index 6).
    for (size_t i = 0; i < snapshot.records.size(); ++i)
        EXPECT_EQ(snapshot.records[i].r30, 94 + i);
    EXPECT_EQ(snapshot.complete_to, 100u);  // at least the last change
}

TEST_F(PinLogTest, AReaderNeverSeesATornOrReusedRecord)
{
    // Every record ties its value to its cycle; a reader racing the writer round a small ring
    // must only ever see consecutive, matching records.
    constexpr uint32_t kCapacity = 4096;
    constexpr uint64_t kRecords = 3000000;
    // The multiplier is odd, so no two of these cycles share a 32-bit value; a record that mixes
    // one write's cycle with another's r30 fails the comparison.
    auto value_of = [](uint64_t cycle) { return static_cast<uint32_t>(cycle * 2654435761u); };
    pruss_sim::PinLogWriter log(path(), 0, value_of(0), kCapacity);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint64_t cycle = 1; cycle <= kRecords; ++cycle)
            log.record(cycle, value_of(cycle));
        done = true;
    });
    size_t snapshots = 0;
    bool all_good = true;
    // The second condition gives at least one snapshot even if the writer finishes before the
    // first pass.
    while (!done || snapshots == 0) {
        const pruss_sim::PinSnapshot snapshot = pruss_sim::read_pin_log(path());
        ++snapshots;
        for (size_t i = 0; i < snapshot.records.size(); ++i) {
            const pruss_sim::PinRecord& r = snapshot.records[i];
            if (r.r30 != value_of(r.cycle) || (i > 0 && r.cycle != snapshot.records[i - 1].cycle + 1)) {
                all_good = false;
                // Non-fatal on purpose: a fatal failure would return with the thread still
                // joinable, and its destructor would terminate the program.
                ADD_FAILURE() << "record " << i << " of a snapshot: cycle " << r.cycle << " r30 " << r.r30;
                break;
            }
        }
        if (!all_good)
            break;
    }
    writer.join();
    EXPECT_TRUE(all_good);
    EXPECT_GT(snapshots, 0u);
}

TEST_F(PinLogTest, ANewLogReplacesTheOldOneWhole)
{
    {
        pruss_sim::PinLogWriter old_log(path(), 0, 0);
        for (uint32_t n = 1; n < 50; ++n)
            old_log.record(n, n);
    }
    // The old log held 50 records; this one must show its start value alone, with no other file
    // beside it.
    pruss_sim::PinLogWriter log(path(), 7, 0x1);
    const pruss_sim::PinSnapshot snapshot = pruss_sim::read_pin_log(path());
    ASSERT_EQ(snapshot.records.size(), 1u);
    EXPECT_EQ(snapshot.records[0].cycle, 7u);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename(), "pru1-pins.ring") << "left behind: " << entry.path();
}

TEST_F(PinLogTest, RefusesWhatIsNotAPinLog)
{
    struct Case {
        const char* what;
        std::string content;  // empty: no file at all
        const char* message;
    };
    // Long enough for a 64-byte header and one 16-byte record, so this case is about the magic and
    // not the length.
    std::string wrong_magic(64 + 16, '\0');
    wrong_magic.replace(0, 8, "PRUPINS2");
    const Case cases[] = {
        {"missing", "", "no pin log"},
        {"short", "PRUPINS1", "is not a pin log"},
        {"other magic", wrong_magic, "is not a pin log"},
    };
    for (const Case& c : cases) {
        // Drops the previous case's file; with none there, as in the first case, remove returns
        // false and does not throw.
        fs::remove(path());
        if (!c.content.empty())
            std::ofstream(path(), std::ios::binary) << c.content;
        try {
            pruss_sim::read_pin_log(path());
            ADD_FAILURE() << c.what << ": read without complaint";
        } catch (const pruss_sim::BoardError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
    // A log cut short after its header names more records than the file holds.
    {
        pruss_sim::PinLogWriter log(path(), 0, 0, 16);
    }
    // A ring of 16 takes 64 + 16 * 16 = 320 bytes. 304 is one slot short and must be refused,
    // though only the start value was written.
    fs::resize_file(path(), 64 + 15 * 16);
    EXPECT_THROW(pruss_sim::read_pin_log(path()), pruss_sim::BoardError);
}

TEST_F(PinLogTest, WriterReportsADirectoryItCannotWriteIn)
{
    EXPECT_THROW(pruss_sim::PinLogWriter(dir_ + "/no/such/dir/pins.ring", 0, 0),
                 pruss_sim::BoardError);
}

TEST_F(PinLogTest, FramesDecodeFromTheLogOfTheirPin)
{
    pruss_sim::PinLogWriter log(path(), 0, 0);
    FrameWriter pin5(log, 5);
    pin5.other_bits(0x8001);  // other outputs change around the frame
    const std::vector<ws2812::Rgb> colours = {{0xFF, 0x80, 0x01}, {0, 0, 0}, {0x21, 0x21, 0x21}};
    pin5.frame(colours);
    pin5.other_bits(0x0001);
    pin5.idle(20000);
    const pruss_sim::PinSnapshot snapshot = pruss_sim::read_pin_log(path());

    const ws2812::Decoded on_pin5 = ws2812::last_frame(pruss_sim::pin_trace(snapshot, 5));
    ASSERT_EQ(on_pin5.problem, ws2812::Problem::none) << on_pin5.reason;
    EXPECT_EQ(on_pin5.leds, colours);
    // The other outputs used are bits 15 and 0, so pin 4 never moves and its trace holds no frame.
    EXPECT_EQ(ws2812::last_frame(pruss_sim::pin_trace(snapshot, 4)).problem, ws2812::Problem::no_frame);
}

}  // namespace
}  // namespace pruss_test
