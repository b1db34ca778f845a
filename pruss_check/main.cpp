// SPDX-License-Identifier: MIT
// pruss-check: run on the board when a PRU tool prints "prussdrv_open open failed". Finds the
// first thing standing between the tools and the PRU-ICSS and prints it in one line with its
// fix, or, when the board is ready, the state of both PRUs. Exit status 0 only when ready.
#include <prussdrv.h>
#include <prussdrv_status.h>

#include <live_run.h>

#include <dlfcn.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kReady = 0;
constexpr int kNotReady = 1;
constexpr int kUsage = 2;

constexpr unsigned kToolLines[] = {1, 2};  // pru-runner opens line 1, led-command line 2
constexpr unsigned kPruEventDevices = 8;
constexpr uint32_t kAm335xIntcRevision = 0x4E82A900;
constexpr uint32_t kPruControlOffset[] = {0x22000, 0x24000};

// What pruss-sim create writes first into a board directory (pruss_sim/board.cpp).
constexpr const char* kBoardDescriptionFile = "board.conf";
constexpr const char* kLibraryFile = "libprussdrv.so.1";

constexpr const char* kUioOverlayFix =
    "select the UIO overlay: put uboot_overlay_pru=AM335X-PRU-UIO-00A0.dtbo in /boot/uEnv.txt "
    "in place of any AM335X-PRU-RPROC overlay, and reboot";

struct UioDevice {
    unsigned number;
    std::string name;
};

int not_ready(const std::string& line) {
    std::printf("not ready: %s\n", line.c_str());
    return kNotReady;
}

std::string hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// nullopt when the file cannot be read; an empty file is an empty line, not a missing file.
std::optional<std::string> read_first_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in) return std::nullopt;
    std::getline(in, line);
    if (in.bad()) return std::nullopt;
    return line;
}

// The UIO devices the kernel registered, in minor-number order.
std::vector<UioDevice> list_uio_devices(const fs::path& sysfs_uio) {
    std::vector<UioDevice> devices;
    for (unsigned n = 0; n < 256; ++n) {
        fs::path dir = sysfs_uio / ("uio" + std::to_string(n));
        std::error_code ec;
        if (!fs::exists(dir, ec)) continue;
        devices.push_back({n, read_first_line(dir / "name").value_or("")});
    }
    return devices;
}

bool is_pru_device(const UioDevice& device) {
    return device.name.rfind("pruss_evt", 0) == 0;
}

// prussdrv opens /dev/uio<line> and reads uio0's maps, so the PRU's devices must be uio0..7.
std::optional<std::string> foreign_uio_problem(const std::vector<UioDevice>& devices) {
    std::vector<UioDevice> pru;
    for (const auto& d : devices)
        if (is_pru_device(d)) pru.push_back(d);
    if (pru.empty()) {
        std::string names;
        for (const auto& d : devices)
            names += (names.empty() ? "" : ", ") + ("uio" + std::to_string(d.number)) + " \"" +
                     d.name + "\"";
        return "the UIO devices (" + names + ") are not the PRU's (pruss_evt*); " +
               kUioOverlayFix;
    }
    for (unsigned n = 0; n < kPruEventDevices; ++n) {
        const std::string expected = "pruss_evt" + std::to_string(n);
        bool found = false;
        for (const auto& d : devices)
            if (d.number == n) {
                found = true;
                if (d.name != expected)
                    return "uio" + std::to_string(n) + " is \"" + d.name + "\", not the PRU's " +
                           expected +
                           ": another UIO driver registered first; unload or blacklist it so "
                           "uio_pruss gets uio0 to uio7";
            }
        if (!found)
            return "uio" + std::to_string(n) + " (" + expected +
                   ") is missing: the PRU's UIO devices must be uio0 to uio7; check that "
                   "uio_pruss bound to the PRU-ICSS (dmesg | grep -i pruss)";
    }
    return std::nullopt;
}

std::optional<std::string> missing_map_file(const fs::path& maps) {
    for (const char* file : {"map0/addr", "map0/size"}) {
        const fs::path path = maps / file;
        if (!read_first_line(path))
            return path.string() +
                   " is missing: uio_pruss is not bound to the PRU-ICSS; load it (modprobe "
                   "uio_pruss) with the UIO overlay, see dmesg | grep -i pruss";
    }
    // map1 is the DDR pool that AM335x's uio_pruss allocates at probe time.
    for (const char* file : {"map1/addr", "map1/size"}) {
        const fs::path path = maps / file;
        if (!read_first_line(path))
            return path.string() +
                   " is missing: uio_pruss offers no DDR pool (map1), which prussdrv maps; "
                   "check its extram_pool_sz parameter and dmesg | grep -i pruss";
    }
    return std::nullopt;
}

std::string group_name(gid_t gid) {
    const group* g = getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

std::string permission_problem(const std::string& device) {
    struct stat st {};
    if (stat(device.c_str(), &st) != 0)
        return "no permission to open " + device + ": " + std::strerror(errno) +
               "; run as root";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string owner = " (group " + group_name(st.st_gid) + ", mode " + mode + ")";
    if (group_name(st.st_gid) == PRUSS_GROUP)
        return "no permission to open " + device + owner + ": you are not in group " +
               PRUSS_GROUP + "; run sudo adduser $USER " + PRUSS_GROUP +
               " and log in again, or run as root";
    return "no permission to open " + device + owner + ": the udev rule " PRUSS_UDEV_RULE
           " giving it to group " PRUSS_GROUP
           " is not in effect; install the pruss-tools package, or if it is installed run sudo "
           "udevadm trigger and check that no later rule sets another group; or run as root";
}

// One line for a failed prussdrv_open, from the cause the library recorded.
std::string open_problem(unsigned line) {
    const int error = prussdrv_open_errno();
    const std::string path = prussdrv_open_failure_path();
    const unsigned long value = prussdrv_open_failure_value();
    switch (prussdrv_open_failure()) {
    case PRUSSDRV_OPEN_NO_DEVICE:
        if (error == EACCES || error == EPERM) return permission_problem(path);
        if (error == ENOENT)
            return path + " is missing although uio_pruss registered it: udev made no device "
                          "node; run sudo udevadm trigger, or reboot";
        return "cannot open " + path + ": " + std::strerror(error);
    case PRUSSDRV_OPEN_NO_MAP_FILES:
        return path + " cannot be read: uio_pruss is not bound to the PRU-ICSS; see dmesg | "
                      "grep -i pruss";
    case PRUSSDRV_OPEN_BAD_MAP_FILE:
        return path + " holds no 0x... number: the kernel's UIO map description is not as "
                      "expected; check the kernel and overlay";
    case PRUSSDRV_OPEN_WINDOW_TOO_SMALL:
        return "the PRU-ICSS window (" + path + ") is " + hex(value) +
               " bytes, too small for the AM335x PRU-ICSS (0x80000): the device tree gives "
               "uio_pruss a wrong reg size; " +
               kUioOverlayFix;
    case PRUSSDRV_OPEN_UNKNOWN_VARIANT:
        return "the interrupt controller revision is " + hex(value) + ", not AM335x's " +
               hex(kAm335xIntcRevision) +
               ": the UIO window is not an AM335x PRU-ICSS; check the board and the device "
               "tree";
    case PRUSSDRV_OPEN_MMAP_FAILED:
        // The value is the map that failed: 0 the window, 1 the DDR pool.
        return std::string(value == 1 ? "cannot map the DDR pool (map1)" : "cannot map the PRU-ICSS window") +
               " through " + path + ": " + std::strerror(error) +
               "; check its size in the sysfs maps and the kernel log (dmesg | grep -i uio)";
    case PRUSSDRV_OPEN_NO_BOARD:
        return "this is the simulation build of libprussdrv and PRUSS_SIM_ROOT is not set; "
               "point it at a board made by pruss-sim create";
    default:
        return "prussdrv_open(" + std::to_string(line) + ") failed: " +
               prussdrv_strfailure(prussdrv_open_failure());
    }
}

bool has_pru_devices(const std::vector<UioDevice>& devices) {
    for (const auto& d : devices)
        if (is_pru_device(d)) return true;
    return false;
}

// The file the dynamic linker loaded libprussdrv from, or "" when it cannot tell.
std::string loaded_library() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&prussdrv_open), &info) == 0 || !info.dli_fname)
        return "";
    return info.dli_fname;
}

// Where the simulation build sits beside the board's library: <libdir>/pruss-sim once
// installed, pruss_sim/lib in a build tree.
std::string simulation_library_dir(const std::string& board_library) {
    const fs::path dir = fs::path(board_library).parent_path();
    for (const fs::path& candidate : {dir / "pruss-sim", dir.parent_path() / "pruss_sim" / "lib"}) {
        std::error_code ec;
        if (fs::exists(candidate / kLibraryFile, ec)) return candidate.string();
    }
    return (dir / "pruss-sim").string() + " (from the pruss-sim package)";
}

// The mix-ups of a PC user between the board's library and the simulated board's, for an open
// that failed.
std::optional<std::string> simulation_mixup() {
    const char* sim_root = std::getenv("PRUSS_SIM_ROOT");
    const std::string root = prussdrv_root();
    if (root.empty()) {
        // On a board with the PRU's devices a stray PRUSS_SIM_ROOT is not what stops the tools.
        if (!sim_root || !*sim_root || has_pru_devices(list_uio_devices("/sys/class/uio")))
            return std::nullopt;
        const std::string library = loaded_library();
        return std::string("PRUSS_SIM_ROOT is set, but the library loaded is the board's "
                           "libprussdrv") +
               (library.empty() ? "" : " (" + library + ")") +
               ", which ignores it; for the simulated board put the simulation library first: "
               "LD_LIBRARY_PATH=" +
               simulation_library_dir(library);
    }
    std::error_code ec;
    if (fs::exists(fs::path(root) / kBoardDescriptionFile, ec)) return std::nullopt;
    return "PRUSS_SIM_ROOT is " + root + ", which is not a simulated board (no " +
           kBoardDescriptionFile + "); make one with: pruss-sim create " + root;
}

// On the board's library, a machine whose device tree does not name the AM335x (a PC has none)
// has no PRU-ICSS to fix: the simulated board is what runs the tools there.
std::optional<std::string> not_an_am335x() {
    std::ifstream file("/proc/device-tree/compatible", std::ios::binary);
    std::string what = "this machine has no device tree";
    if (file) {
        std::string compatible((std::istreambuf_iterator<char>(file)), {});
        if (compatible.find("ti,am33xx") != std::string::npos) return std::nullopt;
        while (!compatible.empty() && compatible.back() == '\0') compatible.pop_back();
        for (char& c : compatible)
            if (c == '\0') c = ' ';
        what = "its device tree is " + compatible;
    }
    return "this machine is not an AM335x board (" + what +
           "); to run the PRU tools on the simulated board, set PRUSS_SIM_ROOT=DIR (a board "
           "made by pruss-sim create DIR) and LD_LIBRARY_PATH=" +
           simulation_library_dir(loaded_library());
}

// CONTROL holds the run state and, in bits 31:16, the start address in words. On a simulated
// board (`root`) an enabled core runs only while a `pruss-sim run` executes the board.
void print_pru_state(unsigned pru, const volatile uint32_t* window, const std::string& root) {
    const uint32_t control = window[kPruControlOffset[pru] / 4];
    const bool executed = root.empty() || pruss_sim_live_run(root.c_str()) != 0;
    const char* state = (control & 0x4)   ? "sleeping"
                        : !(control & 0x2) ? "halted"
                        : executed         ? "running"
                                           : "enabled but not executed";
    std::printf("PRU%u: %s, start address 0x%04" PRIx32 " (CONTROL 0x%08" PRIx32 ")", pru, state,
                (control >> 16) * 4, control);
    if ((control & 0x2) && !executed) std::printf("; start `pruss-sim run %s`", root.c_str());
    std::putchar('\n');
}

constexpr char kUsageText[] =
    "usage: pruss-check\n"
    "Checks that the PRU tools can open the PRU-ICSS through uio_pruss. Prints the first\n"
    "problem found with its fix, or the state of both PRUs; exit status 0 only when ready.\n";

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return std::fputs(kUsageText, stdout) >= 0 && std::fflush(stdout) == 0 ? kReady : kUsage;
    if (argc != 1) {
        std::fprintf(stderr, "pruss-check: takes no arguments ('%s')\n%s", argv[1], kUsageText);
        return kUsage;
    }

    // The simulation build of the library refuses every open without a board: say so rather
    // than survey this machine's own /sys.
    prussdrv_init();
    if (prussdrv_open(kToolLines[0]) != 0) {
        if (prussdrv_open_failure() == PRUSSDRV_OPEN_NO_BOARD)
            return not_ready(open_problem(kToolLines[0]));
        if (auto mixup = simulation_mixup()) return not_ready(*mixup);
    }
    prussdrv_exit();

    const std::string root = prussdrv_root();
    const fs::path sysfs_uio = root + "/sys/class/uio";

    const std::vector<UioDevice> devices = list_uio_devices(sysfs_uio);
    if (root.empty() && !has_pru_devices(devices))
        if (auto problem = not_an_am335x()) return not_ready(*problem);
    if (devices.empty())
        return not_ready("no UIO devices at all (no uio* in " + sysfs_uio.string() +
                         "): the PRU-ICSS is probably in remoteproc mode; " +
                         kUioOverlayFix);
    if (auto problem = foreign_uio_problem(devices)) return not_ready(*problem);
    if (auto problem = missing_map_file(sysfs_uio / "uio0" / "maps")) return not_ready(*problem);

    prussdrv_init();
    for (unsigned line : kToolLines) {
        if (prussdrv_open(line) != 0) {
            const std::string problem = open_problem(line);
            prussdrv_exit();
            return not_ready(problem);
        }
    }
    if (prussdrv_version() != PRUSS_V2) {
        const std::string variant = prussdrv_strversion(prussdrv_version());
        prussdrv_exit();
        return not_ready("the interrupt controller is " + variant + "'s, not AM335x's (" +
                         hex(kAm335xIntcRevision) +
                         "): these tools are for the AM335x PRU-ICSS");
    }

    void* window = nullptr;  // PRU0 data RAM is the window's base
    if (prussdrv_map_prumem(PRUSS0_PRU0_DATARAM, &window) != 0 || !window) {
        prussdrv_exit();
        return not_ready("prussdrv_map_prumem failed on an open AM335x PRU-ICSS");
    }
    const auto* words = static_cast<const volatile uint32_t*>(window);
    std::printf("ready: AM335x PRU-ICSS at %s, %s/dev/uio%u and uio%u open\n",
                hex(prussdrv_get_phys_addr(window)).c_str(), root.c_str(), kToolLines[0],
                kToolLines[1]);
    print_pru_state(0, words, root);
    print_pru_state(1, words, root);
    prussdrv_exit();
    return kReady;
}
