// SPDX-License-Identifier: MIT
#include "pin_log.h"

#include "board.h"
#include "descriptor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace pruss_sim {

namespace {

// Keeps the latest R30 changes in a memory-mapped ring file that one process writes while others
// read it. The constructor fills in a header and a first record and renames the file into place;
// record() then overwrites the oldest slot once the ring is full, and advance() moves only the
// time covered. read_pin_log() checks the header, copies the slots and reads the count again to
// discard those that may have been reused. No lock is taken, so the order of loads, stores and
// fences on one side relies on that of the other.
constexpr char kMagic[8] = {'P', 'R', 'U', 'P', 'I', 'N', 'S', '1'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kRecordSize = 16;
constexpr size_t kHeaderSize = 64;

// This layout is the file format. The fields take 8 + 4 * 4 + 2 * 8 = 40 bytes, and the rest up to
// 64 stays zero as the new file had it.
struct Header {
    char magic[8];
    uint32_t version;
    uint32_t record_size;
    uint32_t capacity;
    uint32_t clock_hz;
    uint64_t written;      // shared: atomic
    uint64_t complete_to;  // shared: atomic
};
static_assert(sizeof(Header) <= kHeaderSize, "header fits its 64 bytes");

struct Slot {
    uint64_t cycle;
    uint32_t r30;
    uint32_t zero;
};
static_assert(sizeof(Slot) == kRecordSize, "records are 16 bytes");

// The file is shared with other processes: every access to what the writer changes while
// readers look is atomic (lock-free on both of our architectures), so no read is torn.
template <typename T> T load(const T& field, int order = __ATOMIC_RELAXED)
{
    return __atomic_load_n(&field, order);
}
template <typename T> void store(T& field, T value, int order = __ATOMIC_RELAXED)
{
    __atomic_store_n(&field, value, order);
}

Header* header_of(unsigned char* memory) { return reinterpret_cast<Header*>(memory); }
Slot* slots_of(unsigned char* memory) { return reinterpret_cast<Slot*>(memory + kHeaderSize); }

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string pin_log_path(const std::string& board_dir, unsigned pru)
{
    return board_dir + "/pru" + std::to_string(pru) + "-pins.ring";
}

PinLogWriter::PinLogWriter(const std::string& path, uint64_t start_cycle, uint32_t initial_r30,
                           uint32_t capacity)
    : capacity_(capacity)
{
    // A capacity of 0 would also make record() divide by zero when it picks a slot.
    if (capacity == 0)
        throw BoardError("a pin log needs room for at least one record");
    // Widened before the multiplication so it is not done in 32 bits. The default 65536 records
    // give 64 + 1048576 = 1048640 bytes.
    size_ = kHeaderSize + static_cast<size_t>(capacity) * kRecordSize;
    // Built beside its final name and renamed over it, so a reader never meets half a header.
    const std::string temporary = path + ".new." + std::to_string(getpid());
    const Descriptor fd(open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        throw BoardError(system_error("cannot make the pin log " + temporary));
    // Blocks reserved now: a full disk fails here, not as SIGBUS on a later store.
    const int reserve = posix_fallocate(fd.get(), 0, static_cast<off_t>(size_));
    // posix_fallocate() returns its error and does not set errno, hence strerror(reserve) and not
    // system_error().
    if (reserve != 0) {
        unlink(temporary.c_str());
        throw BoardError("cannot make the pin log " + temporary + ": " + std::strerror(reserve));
    }
    // The mapping stays valid after the descriptor is closed, so only memory_ and size_ are kept.
    void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (memory == MAP_FAILED) {
        // The message is made before unlink(), which could change errno.
        const std::string message = system_error("cannot map the pin log " + temporary);
        unlink(temporary.c_str());
        throw BoardError(message);
    }
    memory_ = static_cast<unsigned char*>(memory);
    Header* header = header_of(memory_);
    std::memcpy(header->magic, kMagic, sizeof kMagic);
    header->version = kVersion;
    header->record_size = kRecordSize;
    header->capacity = capacity;
    header->clock_hz = kPruClockHz;
    // Plain stores will do here: readers cannot find the file by its final name before the rename
    // below.
    slots_of(memory_)[0] = Slot{start_cycle, initial_r30, 0};
    header->written = written_ = 1;
    header->complete_to = start_cycle;
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string message = system_error("cannot put the pin log in place as " + path);
        // The destructor does not run when a constructor throws, so the mapping is released by
        // hand.
        munmap(memory_, size_);
        unlink(temporary.c_str());
        throw BoardError(message);
    }
}

PinLogWriter::~PinLogWriter() { munmap(memory_, size_); }

void PinLogWriter::record(uint64_t cycle, uint32_t r30)
{
    // With capacity 4 and five records written, the next goes to slot 5 % 4 = 1 and replaces
    // record 1.
    Slot& slot = slots_of(memory_)[written_ % capacity_];
    // Orders the last count published before this slot's reuse: a reader that sees a torn
    // slot also sees a count that tells it to drop the slot.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    store(slot.cycle, cycle);
    store(slot.r30, r30);
    // The release store makes the slot's contents visible to a reader that sees the new count.
    store(header_of(memory_)->written, ++written_, __ATOMIC_RELEASE);
}

void PinLogWriter::advance(uint64_t cycle)
{
    store(header_of(memory_)->complete_to, cycle, __ATOMIC_RELEASE);
}

PinSnapshot read_pin_log(const std::string& path)
{
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            throw BoardError("no pin log " + path + " yet: `pruss-sim run` makes it while it runs the board");
        throw BoardError(system_error("cannot open the pin log " + path));
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        throw BoardError(system_error("cannot read the pin log " + path));
    const auto size = static_cast<size_t>(status.st_size);
    const std::string not_a_log = path + " is not a pin log (made by `pruss-sim run`)";
    // Must come before the header is touched: reading mapped pages past the file's end raises
    // SIGBUS.
    if (size < kHeaderSize)
        throw BoardError(not_a_log);
    void* memory = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (memory == MAP_FAILED)
        throw BoardError(system_error("cannot map the pin log " + path));
    // Releases the mapping on each way out, the throws below included.
    struct Unmap {
        void* memory;
        size_t size;
        ~Unmap() { munmap(memory, size); }
    } unmap{memory, size};

    auto* bytes = static_cast<unsigned char*>(memory);
    const Header& header = *header_of(bytes);
    const uint32_t capacity = header.capacity;
    // The size test divides the file's bytes instead of multiplying the capacity, so a huge
    // capacity cannot overflow it.
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kVersion ||
        header.record_size != kRecordSize || header.clock_hz != kPruClockHz || capacity == 0 ||
        (size - kHeaderSize) / kRecordSize < capacity)
        throw BoardError(not_a_log);

    PinSnapshot snapshot;
    // Loaded before the count: whoever sees this cycle also sees the records published before it.
    // The other way round, the snapshot could claim to be complete past a change it lacks.
    snapshot.complete_to = load(header.complete_to, __ATOMIC_ACQUIRE);
    const uint64_t written = load(header.written, __ATOMIC_ACQUIRE);
    // With capacity 4 and 10 written, records 6 to 9 are copied.
    const uint64_t first = written > capacity ? written - capacity : 0;
    const Slot* slots = slots_of(bytes);
    std::vector<PinRecord> copied;
    copied.reserve(static_cast<size_t>(written - first));
    for (uint64_t n = first; n < written; ++n) {
        const Slot& slot = slots[n % capacity];
        copied.push_back({load(slot.cycle), load(slot.r30)});
    }
    // Keeps the copying loads above ahead of the second load of the count.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    // The writer may be filling the slot of record `now` (= record now - capacity's) or have
    // reused older ones since the copy began.
    const uint64_t now = load(header.written);
    // If the count has gone from 10 to 11 with capacity 4, record 11 may be going into record 7's
    // slot, so 8 is the oldest kept and two of 6 to 9 are dropped. One record goes even from an
    // idle full ring, as a write may have begun.
    const uint64_t valid_from = now >= capacity ? now - capacity + 1 : 0;
    // Limited to the copy's size: a writer that has lapped the whole copy leaves an empty
    // snapshot.
    const size_t drop = static_cast<size_t>(std::min<uint64_t>(copied.size(),
                                                               valid_from > first ? valid_from - first : 0));
    snapshot.records.assign(copied.begin() + static_cast<std::ptrdiff_t>(drop), copied.end());
    // record() does not move complete_to, so the last record can be later than it.
    if (!snapshot.records.empty())
        snapshot.complete_to = std::max(snapshot.complete_to, snapshot.records.back().cycle);
    return snapshot;
}

}  // namespace pruss_sim
