// SPDX-License-Identifier: MIT
// --help and -h as the first argument, for every program and script: the usage on standard
// output, status 0, and no real work. Each runs on a simulated board with firmware in its
// working directory and with fake package, build and system tools first on PATH, so that
// loading PRU1, posting a command, making a board, reading a file or starting a build would
// all show.
#include "process.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <tuple>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pruss_test::ProcessOptions;
using pruss_test::ProcessResult;
using pruss_test::SimBoard;

struct HelpCase {
    const char* name;                  // as its usage line names it
    std::vector<std::string> command;  // the program or script, and the words before --help
    bool script = false;               // a host script: not run under a foreign emulator
};

const std::string kScripts = PRUSS_SOURCE_DIR "/scripts/";

// One row per program, subcommand and script; scripts/ is also checked for files without one.
const std::vector<HelpCase>& help_cases() {
    static const std::vector<HelpCase> cases = [] {
        std::vector<HelpCase> c = {
            {"led-command", {LED_COMMAND_PATH}},
            {"pru-runner", {PRU_RUNNER_PATH}},
            {"pruss-check", {PRUSS_CHECK_PATH}},
            {"pruss-asm", {PRUSS_ASM_PATH}},
            {"pruss-sim", {PRUSS_SIM_PATH}},
            {"pru-debug", {PRU_DEBUG_PATH}},
#ifdef BOX_DETECT_PATH
            {"box-detect", {BOX_DETECT_PATH}},
#endif
        };
        for (const char* sub : {"create", "read", "write", "show", "run", "disasm", "leds", "uart", "pins", "load", "start",
                                "halt", "devmem"})
            c.push_back({nullptr, {PRUSS_SIM_PATH, sub}});
        for (const char* script :
             {"add-spdx", "check", "check-arm", "check-docs", "check-fresh", "check-lean", "check-packages",
              "demo", "demo-pru-run", "fuzz", "install-armhf-deps", "install-deps",
              "led-load-trial", "sigint-trials"})
            c.push_back({nullptr, {kScripts + script}, true});
        // The tree's other tools; argparse names a Python script by its file name.
        for (const char* tool : {"packaging/inspect-packages", "cmake/lean-opencv/build-lean-opencv.sh",
                                 "fuzz/make-seeds", "firmware/leds/make-curve"})
            c.push_back({tool, {PRUSS_SOURCE_DIR "/" + std::string(tool)}, true});
        c.push_back({"make_box_sample.py", {PRUSS_SOURCE_DIR "/samples/make_box_sample.py"}, true});
        c.push_back({"setup-sim.sh", {PRUSS_SOURCE_DIR "/examples/range-finder/setup-sim.sh"}, true});
        return c;
    }();
    return cases;
}

void PrintTo(const HelpCase& c, std::ostream* os) {
    for (const std::string& word : c.command) *os << word << ' ';
}

// "pruss-sim create", "scripts/check": the name a usage line gives.
std::string usage_name(const HelpCase& c) {
    if (c.name) return c.name;
    if (c.script) return "scripts/" + fs::path(c.command[0]).filename().string();
    return "pruss-sim " + c.command[1];
}

// Every file and link under `dir`, with its content or target: what a run may not change.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        if (entry.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[name] = std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            files[name] = "(directory)";
        }
    }
    return files;
}

std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [name, content] : after) {
        auto it = before.find(name);
        if (it == before.end()) changed.push_back("new " + name);
        else if (it->second != content) changed.push_back("changed " + name);
    }
    for (const auto& [name, content] : before)
        if (!after.count(name)) changed.push_back("removed " + name);
    return changed;
}

std::string make_scratch_dir() {
    std::string pattern = (fs::temp_directory_path() / "pruss-help-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
    return pattern;
}

using HelpParam = std::tuple<HelpCase, std::string>;

class Help : public ::testing::TestWithParam<HelpParam> {
protected:
    void SetUp() override {
        fs::create_directories(scratch_ / "bin");
        fs::create_directories(scratch_ / "work");
        // Whatever firmware pair: pru-runner loading it would change PRU1's memories.
        std::ofstream(scratch_ / "work/data.bin", std::ios::binary) << std::string(64, '\x5a');
        std::ofstream(scratch_ / "work/text.bin", std::ios::binary) << std::string(64, '\xa5');
        // Shared RAM words that pru-runner's clear and led-command's block would overwrite.
        for (uint32_t word = 0; word < 3072; word += 97)
            board_.write_word(pruss_test::kSharedRam + 4 * word, 0xc0de0000u | word);
        for (uint32_t word = 1840; word < 1844; ++word)
            board_.write_word(pruss_test::kSharedRam + 4 * word, 0x11110000u | word);
        // Any of these being started is real work; each notes its call and fails. (Not qemu-arm:
        // the armhf tests run every program through it.)
        for (const char* tool : {"apt-get", "apt", "dpkg", "dpkg-query", "dpkg-buildpackage",
                                 "cmake", "ctest", "make", "git", "debootstrap", "chroot",
                                 "unshare", "mount", "lintian", "clang", "clang++", "g++"}) {
            const fs::path fake = scratch_ / "bin" / tool;
            std::ofstream(fake) << "#!/bin/sh\necho \"" << tool << " $*\" >>" << calls() << "\nexit 1\n";
            fs::permissions(fake, fs::perms::owner_all);
        }
    }
    void TearDown() override { fs::remove_all(scratch_); }

    std::string calls() const { return (scratch_ / "calls.log").string(); }

    ProcessResult run(const HelpCase& c, const std::string& help) {
        std::vector<std::string> argv = c.command;
        argv.push_back(help);
        ProcessOptions options;
        options.env = board_.env();
        options.env.push_back("PRUSS_SIM_TRACE=" + board_.trace_path());
        const char* path = std::getenv("PATH");
        options.env.push_back("PATH=" + (scratch_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        options.cwd = (scratch_ / "work").string();
        return pruss_test::run_process(argv, options);
    }

    SimBoard board_;
    const fs::path scratch_ = make_scratch_dir();
};

TEST_P(Help, PrintsTheUsageOnStandardOutputAndTouchesNothing) {
    const auto& [c, help] = GetParam();
    if (c.script && std::getenv("PRUSS_TEST_EMULATOR")) GTEST_SKIP() << "a host script";
    const std::string name = usage_name(c);
    const auto board_before = snapshot(board_.root());
    const auto work_before = snapshot(scratch_ / "work");

    const ProcessResult r = run(c, help);

    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.rfind("usage: " + name + " ", 0) == 0 || r.out.rfind("usage: " + name + "\n", 0) == 0)
        << r.out;
    EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n') << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(differences(board_before, snapshot(board_.root())), std::vector<std::string>{});
    EXPECT_EQ(differences(work_before, snapshot(scratch_ / "work")), std::vector<std::string>{});
    std::ifstream started(calls());
    EXPECT_FALSE(started.is_open()) << "started: " << std::string(std::istreambuf_iterator<char>(started), {});
}

std::string param_name(const ::testing::TestParamInfo<HelpParam>& info) {
    std::string name = usage_name(std::get<0>(info.param));
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + (std::get<1>(info.param) == "--help" ? "_Long" : "_Short");
}

INSTANTIATE_TEST_SUITE_P(Programs, Help,
                         ::testing::Combine(::testing::ValuesIn(help_cases()), ::testing::Values("--help", "-h")),
                         param_name);

// A script added to scripts/ must come with its row above.
TEST(HelpTable, CoversEveryScript) {
    std::set<std::string> covered;
    for (const HelpCase& c : help_cases())
        if (c.script && fs::path(c.command[0]).parent_path() == fs::path(kScripts).parent_path())
            covered.insert(fs::path(c.command[0]).filename().string());
    for (const auto& entry : fs::directory_iterator(kScripts)) {
        const fs::perms perms = entry.status().permissions();
        if (!entry.is_regular_file() || (perms & fs::perms::owner_exec) == fs::perms::none) continue;
        EXPECT_TRUE(covered.count(entry.path().filename().string()))
            << entry.path() << " has no row in the help table";
    }
}

}  // namespace
