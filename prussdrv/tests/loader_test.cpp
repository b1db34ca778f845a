// SPDX-License-Identifier: MIT
// Firmware and data loading: CONTROL around the copies, zero padding, refused images.
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "library_fixture.h"
#include "process.h"

namespace pruss_test {
namespace {

class LoaderTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(prussdrv_open(1), 0);
    }

    // Writes an image file into the board directory; its words count up from `first`.
    std::string image(const std::string& name, size_t bytes, uint32_t first = 0x10000000)
    {
        std::string path = board().root() + "/" + name;
        std::ofstream out(path, std::ios::binary);
        // Bytes go out lowest first, so four of them read back as one little-endian word. A size
        // that is not a multiple of 4 cuts the last word short: 5 bytes give 00 00 00 10 01, which
        // is 0x10000000 followed by the low byte of 0x10000001.
        for (size_t i = 0; i < bytes; ++i) {
            uint32_t word = first + static_cast<uint32_t>(i / 4);
            out.put(static_cast<char>(word >> (8 * (i % 4))));
        }
        // The stream is flushed and closed when it is destroyed on return, so the file is complete
        // before a caller hands the path to the library.
        return path;
    }
};

// Builds a line in the trace's own format, since accesses are compared as whole strings: 'W',
// 0x7000 and 2 give "W 0x007000 0x00000002". The digit padding and lower-case hex must therefore
// match what the trace writes.
std::string hex_access(char kind, uint32_t offset, uint32_t value)
{
    char line[32];
    std::snprintf(line, sizeof line, "%c 0x%06x 0x%08x", kind, offset, value);
    return line;
}

// `addr` is a byte address inside IRAM, while `control` and `iram` are the offsets at which the
// board shows that core's CONTROL register and IRAM.
struct ExecCase {
    const char* name;
    int pru;
    size_t addr;
    uint32_t control;
    uint32_t iram;
};

const ExecCase kExecCases[] = {
    {"pru0_at_0", 0, 0, kPru0Control, kPru0Iram},
    {"pru1_at_0", 1, 0, kPru1Control, kPru1Iram},
    {"pru1_at_0x40", 1, 0x40, kPru1Control, kPru1Iram},
    {"pru0_at_last_word", 0, 8188, kPru0Control, kPru0Iram},
};

class ExecProgram : public LoaderTest, public ::testing::WithParamInterface<ExecCase> {};

// Runs the same 12-byte, three-word image on each core and start address, and pins down both the
// accesses and their order.
TEST_P(ExecProgram, HaltsLoadsIramAtZeroThenStartsAtAddr)
{
    const ExecCase& c = GetParam();
    std::string text = image("text.bin", 12);
    ASSERT_EQ(prussdrv_exec_program_at(c.pru, text.c_str(), c.addr), 0);
    // CONTROL takes the start address as a word index in its upper half, next to ENABLE (2). Byte
    // address 0x40 is word 0x10, giving 0x00100002; 8188 is word 0x7FF, giving 0x07FF0002.
    const uint32_t start = static_cast<uint32_t>(((c.addr / 4) << 16) | 2);
    // The comparison is exact, so an extra, missing or reordered access fails. CONTROL is read
    // back after the halt and before the first IRAM write; one read is enough here because no core
    // is running. The image lands at the start of IRAM even when `addr` is not zero.
    EXPECT_EQ(accesses_of("exec_program_at " + std::to_string(c.pru) + " " + std::to_string(c.addr)),
              (std::vector<std::string>{
                  hex_access('W', c.control, 0x1), hex_access('R', c.control, 0x1),
                  hex_access('W', c.iram, 0x10000000), hex_access('W', c.iram + 4, 0x10000001),
                  hex_access('W', c.iram + 8, 0x10000002), hex_access('W', c.control, start)}));
    EXPECT_EQ(board().read_word(c.control), start);
}

INSTANTIATE_TEST_SUITE_P(Pru, ExecProgram, ::testing::ValuesIn(kExecCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, ExecProgramStartsAtZero)
{
    ASSERT_EQ(prussdrv_exec_program(1, image("text.bin", 8192).c_str()), 0);
    EXPECT_EQ(board().read_word(kPru1Control), 0x2u);
    // 8192 bytes are 2048 words, so the last one holds 0x10000000 + 2047.
    EXPECT_EQ(board().read_word(kPru1Iram + 8188), 0x100007FFu);
}

TEST_F(LoaderTest, LoadDatafileHaltsAndLeavesThePruHalted)
{
    // Enabling the core first means the halted state checked at the end can only come from the
    // load.
    ASSERT_EQ(prussdrv_pru_enable(1), 0);
    ASSERT_EQ(prussdrv_load_datafile(1, image("data.bin", 8).c_str()), 0);
    // Unlike the exec calls, a data load neither reads CONTROL back nor writes it again after the
    // copy.
    EXPECT_EQ(accesses_of("load_datafile 1"),
              (std::vector<std::string>{hex_access('W', kPru1Control, 0x1),
                                        hex_access('W', kPru1DataRam, 0x10000000),
                                        hex_access('W', kPru1DataRam + 4, 0x10000001)}));
    EXPECT_EQ(board().read_word(kPru1Control), 0x1u);
}

TEST_F(LoaderTest, DataPartialWordIsZeroPadded)
{
    // The words are filled with ones beforehand so that padding shows. The fifth byte and three
    // zero bytes turn the second word into 0x00000001, while the third must keep its ones because
    // the load may not reach past the padded word.
    board().write_word(kPru0DataRam + 4, 0xFFFFFFFF);
    board().write_word(kPru0DataRam + 8, 0xFFFFFFFF);
    ASSERT_EQ(prussdrv_load_datafile(0, image("data.bin", 5).c_str()), 0);
    EXPECT_EQ(board().read_words(kPru0DataRam, 3),
              (std::vector<uint32_t>{0x10000000, 0x00000001, 0xFFFFFFFF}));
}

TEST_F(LoaderTest, CodeArraysLoadLikeFiles)
{
    const unsigned int code[] = {0xAAAA0001, 0xAAAA0002, 0xAAAA0003};
    // Lengths are in bytes: 10 covers two words and the low half of the third, so 0xAAAA0003
    // arrives as 0x00000003. An array may end in a partial word, whereas a code file of 10 bytes
    // is refused. Start address 4 is word 1, hence 0x00010002 in CONTROL.
    ASSERT_EQ(prussdrv_exec_code_at(0, code, 10, 4), 0);
    EXPECT_EQ(board().read_words(kPru0Iram, 3),
              (std::vector<uint32_t>{0xAAAA0001, 0xAAAA0002, 0x00000003}));
    EXPECT_EQ(board().read_word(kPru0Control), 0x00010002u);
    ASSERT_EQ(prussdrv_exec_code(1, code, 4), 0);
    EXPECT_EQ(board().read_word(kPru1Control), 0x2u);
    // PRU1 was started by the call before, so the final CONTROL value of 1 shows that loading an
    // array halts the core too.
    ASSERT_EQ(prussdrv_load_data(1, code, 8), 0);
    EXPECT_EQ(board().read_words(kPru1DataRam, 2), (std::vector<uint32_t>{0xAAAA0001, 0xAAAA0002}));
    EXPECT_EQ(board().read_word(kPru1Control), 0x1u);
}

enum class Loader { exec, exec_at, datafile };

// `file` names a kind of file that the test creates, not a path, and `addr` matters only for
// Loader::exec_at.
struct RefusedLoadCase {
    const char* name;
    Loader loader;
    int pru;
    const char* file;  // "missing", "empty", "odd", "big", "ok", "dir", "fifo"
    size_t addr;
};

// Sizes and addresses sit just past the limits: "big" is 8196 bytes, one word over, and 8192 is
// the first address after IRAM. The address made from -4 is huge yet still a multiple of 4, so
// alignment alone cannot be the ground for refusing it.
const RefusedLoadCase kRefusedLoads[] = {
    {"exec_missing_file", Loader::exec, 1, "missing", 0},
    {"exec_empty_file", Loader::exec, 1, "empty", 0},
    {"exec_odd_sized_file", Loader::exec, 1, "odd", 0},
    {"exec_oversized_file", Loader::exec, 1, "big", 0},
    {"exec_directory", Loader::exec, 1, "dir", 0},
    {"exec_fifo", Loader::exec, 1, "fifo", 0},
    {"exec_pru2", Loader::exec, 2, "ok", 0},
    {"exec_pru_negative", Loader::exec, -1, "ok", 0},
    {"exec_at_past_iram", Loader::exec_at, 1, "ok", 8192},
    {"exec_at_huge_addr", Loader::exec_at, 0, "ok", static_cast<size_t>(-4)},
    {"datafile_missing_file", Loader::datafile, 1, "missing", 0},
    {"datafile_empty_file", Loader::datafile, 1, "empty", 0},
    {"datafile_oversized_file", Loader::datafile, 1, "big", 0},
    {"datafile_fifo", Loader::datafile, 0, "fifo", 0},
    {"datafile_pru2", Loader::datafile, 2, "ok", 0},
};

class RefusedLoad : public LoaderTest, public ::testing::WithParamInterface<RefusedLoadCase> {};

TEST_P(RefusedLoad, TouchesNoHardware)
{
    const RefusedLoadCase& c = GetParam();
    std::string file = c.file;
    // "missing" keeps this path without creating anything there.
    std::string path = board().root() + "/image.bin";
    if (file == "empty")
        path = image("image.bin", 0);
    else if (file == "odd")
        path = image("image.bin", 10);
    else if (file == "big")
        path = image("image.bin", 8196);
    else if (file == "ok")
        path = image("image.bin", 16);
    else if (file == "dir")
        path = board().root() + "/dev";
    else if (file == "fifo") {
        // Nothing ever opens the writing end, so a plain blocking open or read in the loader would
        // hang the test instead of failing it.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    const std::vector<uint32_t> before = board().window();

    int result = 0;
    switch (c.loader) {
    case Loader::exec:
        result = prussdrv_exec_program(c.pru, path.c_str());
        break;
    case Loader::exec_at:
        result = prussdrv_exec_program_at(c.pru, path.c_str(), c.addr);
        break;
    case Loader::datafile:
        result = prussdrv_load_datafile(c.pru, path.c_str());
        break;
    }
    EXPECT_EQ(result, -1);
    // The two checks complement each other: the window shows changed contents, and the trace also
    // shows writes that stored the value already there. The trace count covers the whole test, so
    // opening the library must not write either.
    EXPECT_EQ(board().window(), before);
    EXPECT_EQ(write_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Image, RefusedLoad, ::testing::ValuesIn(kRefusedLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// An image may fill its memory exactly, from an array as from a file; and code may start
// at the last word.
TEST_F(LoaderTest, ImagesFillingTheirMemoryLoad)
{
    // 2048 words are exactly 8192 bytes. Each word carries its own index, so the last one, at
    // offset 8188, must read 0xC0DE07FF.
    static unsigned int code[2048];
    for (unsigned int i = 0; i < 2048; ++i)
        code[i] = 0xC0DE0000 + i;
    ASSERT_EQ(prussdrv_exec_code(0, code, 8192), 0);
    EXPECT_EQ(board().read_word(kPru0Iram + 8188), 0xC0DE07FFu);
    ASSERT_EQ(prussdrv_load_data(1, code, 8192), 0);
    EXPECT_EQ(board().read_word(kPru1DataRam + 8188), 0xC0DE07FFu);
    ASSERT_EQ(prussdrv_load_datafile(0, image("data.bin", 8192).c_str()), 0);
    EXPECT_EQ(board().read_word(kPru0DataRam + 8188), 0x100007FFu);
    ASSERT_EQ(prussdrv_exec_code_at(1, code, 4, 8188), 0);
    EXPECT_EQ(board().read_word(kPru1Control), 0x07FF0002u);
}

TEST_F(LoaderTest, CodeArraysOfBadLengthAreRefused)
{
    // 2049 words make 8196 bytes, so even the oversized length stays inside the array if a load
    // were to read it.
    static const unsigned int code[2049] = {};
    const std::vector<uint32_t> before = board().window();
    EXPECT_EQ(prussdrv_exec_code(0, code, 0), -1);
    EXPECT_EQ(prussdrv_exec_code(0, code, -4), -1);
    EXPECT_EQ(prussdrv_exec_code(0, code, 8196), -1);
    EXPECT_EQ(prussdrv_exec_code(0, nullptr, 4), -1);
    EXPECT_EQ(prussdrv_exec_code_at(0, code, 4, 8192), -1);
    EXPECT_EQ(prussdrv_load_data(1, code, 8196), -1);
    EXPECT_EQ(prussdrv_load_data(1, code, 0), -1);
    EXPECT_EQ(board().window(), before);
}

// Uses no fixture, so nothing has been opened and each of the four load calls must fail.
TEST(LoaderWithoutDevice, IsRefused)
{
    prussdrv_init();
    const unsigned int code[1] = {};
    EXPECT_EQ(prussdrv_exec_program(0, "/dev/null"), -1);
    EXPECT_EQ(prussdrv_exec_code(0, code, 4), -1);
    EXPECT_EQ(prussdrv_load_data(0, code, 4), -1);
    EXPECT_EQ(prussdrv_load_datafile(0, "/dev/null"), -1);
}

// --- Waiting for a running core to stop before IRAM is written ---

constexpr uint32_t kControlEnable = 0x2, kControlRunstate = 0x8000;

// The core never reports that it stopped (RUNSTATE stays set): the load gives up after
// 100 ms, with IRAM untouched and the core left halted.
TEST_F(LoaderTest, CoreThatNeverStopsFailsTheLoadAfterTheHaltWait)
{
    board().write_run_status(getpid());  // this process plays the run that executes the core
    // Sets up a core that looks busy: enabled, with RUNSTATE set and nothing that will ever clear
    // it.
    board().write_word(kPru1Control, kControlRunstate | kControlEnable | 1);
    board().write_word(kPru1Iram, 0x5A5A5A5A);
    const std::string text = image("text.bin", 8);
    const unsigned int code[] = {1, 2};
    // The first pass loads from a file, the second from an array. By the second pass ENABLE is
    // already clear and only RUNSTATE is set (0x8001), so a loader that skipped the wait for a
    // core not enabled would fail here.
    for (int load = 0; load < 2; ++load) {
        const auto start = std::chrono::steady_clock::now();
        errno = 0;
        EXPECT_EQ(load == 0 ? prussdrv_exec_program(1, text.c_str()) : prussdrv_exec_code(1, code, 8), -1);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        EXPECT_EQ(board().read_word(kPru1Iram), 0x5A5A5A5Au);
        EXPECT_EQ(board().read_word(kPru1Control), kControlRunstate | 1);  // ENABLE cleared
    }
}

// Stands in for a core in another process that stops `latency` after ENABLE drops, and
// notes whether IRAM was written before it had stopped.
class SlowToStopCore {
public:
    // The thread starts at once and holds a reference to the board, which must outlive this
    // object.
    SlowToStopCore(SimBoard& board, std::chrono::milliseconds latency)
        : thread_([this, &board, latency] { run(board, latency); })
    {
    }
    // Blocks until the simulated core has stopped or given up, so leaving the scope ends its use
    // of the board.
    ~SlowToStopCore() { thread_.join(); }

    std::atomic<bool> saw_halt{false};
    std::atomic<bool> iram_written_while_running{false};

private:
    void run(SimBoard& board, std::chrono::milliseconds latency)
    {
        const uint32_t iram = board.read_word(kPru1Iram);
        // Bounds the wait for ENABLE to drop. Without it, a load that never halts the core would
        // leave the destructor joining for ever; instead `saw_halt` stays false.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (board.read_word(kPru1Control) & kControlEnable) {
            if (std::chrono::steady_clock::now() > give_up)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        saw_halt = true;
        const auto stop = std::chrono::steady_clock::now() + latency;
        while (std::chrono::steady_clock::now() < stop) {
            if (board.read_word(kPru1Iram) != iram)
                iram_written_while_running = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Catches a write made during the last sleep, after the loop's final look at IRAM.
        if (board.read_word(kPru1Iram) != iram)
            iram_written_while_running = true;
        // RUNSTATE drops last, once both flags are final, so a loader that waits for it cannot
        // return before they are settled. The other CONTROL bits are kept.
        board.write_word(kPru1Control, board.read_word(kPru1Control) & ~kControlRunstate);
    }

    // Declared after the flags because members are initialised in order, and the thread uses them
    // as soon as it starts.
    std::thread thread_;
};

TEST_F(LoaderTest, LoadWaitsForACoreThatStopsLate)
{
    board().write_run_status(getpid());  // this process plays the run that executes the core
    board().write_word(kPru1Control, kControlRunstate | kControlEnable | 1);
    board().write_word(kPru1Iram, 0x5A5A5A5A);
    const std::string text = image("text.bin", 8);
    int result = 0;
    bool saw_halt = false, written_early = false;
    {
        // 30 ms is well inside the 100 ms halt wait, so this load must succeed. The inner scope
        // joins the thread before the board is checked below.
        SlowToStopCore core(board(), std::chrono::milliseconds(30));
        result = prussdrv_exec_program_at(1, text.c_str(), 4);
        saw_halt = core.saw_halt;
        written_early = core.iram_written_while_running;
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(saw_halt);
    EXPECT_FALSE(written_early);
    EXPECT_EQ(board().read_words(kPru1Iram, 2), (std::vector<uint32_t>{0x10000000, 0x10000001}));
    EXPECT_EQ(board().read_word(kPru1Control), 0x00010002u);
}

// With the emulator executing a loop on PRU1, a reload halts it, waits until it has
// stopped, and starts the new program.
TEST_F(LoaderTest, ReloadsACoreThatTheEmulatorRuns)
{
    Process run({pruss_sim_path(), "run", board().root(), "--speed", "max"});
    // C28 = shared RAM; r2 counts up into shared RAM word 0, for ever.
    const std::vector<uint32_t> counting = {0x240100E0, 0x240002C1, 0x24402881, 0xE1002180,
                                            0x0101E2E2, 0x81003C82, 0x7F0000FE};
    const std::string loop = board().root() + "/loop.bin";
    std::ofstream(loop, std::ios::binary)
        .write(reinterpret_cast<const char*>(counting.data()), 4 * counting.size());
    ASSERT_EQ(prussdrv_exec_program(1, loop.c_str()), 0);
    // A count above 1000 proves that the loop is really executing, so the reload below meets a
    // running core.
    ASSERT_TRUE(wait_until([&] { return board().read_word(kSharedRam) > 1000; }, std::chrono::seconds(20)));

    const std::string halt = board().root() + "/halt.bin";
    const uint32_t halt_word = 0x2A000000;
    std::ofstream(halt, std::ios::binary).write(reinterpret_cast<const char*>(&halt_word), 4);
    ASSERT_EQ(prussdrv_exec_program(1, halt.c_str()), 0);
    EXPECT_EQ(board().read_word(kPru1Iram), halt_word);
    // The new program halts itself, so both bits must clear.
    EXPECT_TRUE(wait_until([&] { return (board().read_word(kPru1Control) & (kControlEnable | kControlRunstate)) == 0; },
                           std::chrono::seconds(20)));
    const uint32_t count = board().read_word(kSharedRam);
    // The expectation is inverted: 100 ms must pass without the counter moving, which shows that
    // the old loop is gone.
    EXPECT_FALSE(wait_until([&] { return board().read_word(kSharedRam) != count; }, std::chrono::milliseconds(100)));

    run.send_signal(SIGINT);
    EXPECT_EQ(run.wait().exit_status, 0);
}

// AM18XX PRUs have 4 KB of IRAM each: a larger image would spill into PRU1's or past it.
TEST_F(LoaderTest, Am18xxIramHoldsFourKilobytes)
{
    // Replacing the board also resets the library, which undoes the open done in SetUp.
    use_board({Variant::am18xx, true, true, 0x80000});
    ASSERT_EQ(prussdrv_open(1), 0);
    EXPECT_EQ(prussdrv_exec_program(0, image("big.bin", 4100).c_str()), -1);
    // 1025 words are 4100 bytes, one word more than fits, while the 4096-byte loads below fill
    // IRAM exactly.
    static const unsigned int code[1025] = {};
    EXPECT_EQ(prussdrv_exec_code(0, code, 4100), -1);
    EXPECT_EQ(prussdrv_exec_code_at(0, code, 4, 4096), -1);
    ASSERT_EQ(prussdrv_exec_code(1, code, 4096), 0);
    ASSERT_EQ(prussdrv_exec_program(0, image("fits.bin", 4096).c_str()), 0);
    // The last of 1024 words sits at byte 4092 and holds 0x10000000 + 1023.
    EXPECT_EQ(board().read_word(0x8000 + 4092), 0x100003FFu);
    EXPECT_EQ(board().read_word(0x7000), 0x2u);  // PRU0 CONTROL on AM18XX
}

}  // namespace
}  // namespace pruss_test
