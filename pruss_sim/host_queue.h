/* SPDX-License-Identifier: MIT */
// The host's accesses to the board's devices (`pruss-sim devmem`), which live in the process
// of the `pruss-sim run` that executes the board: queued in DIR/devmem.queue, taken by the run
// at its current cycle, answered in DIR/devmem.done. Writes queued while no run executes the
// board wait there for the next run, which takes them before its first cycle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pruss_sim {

struct HostAccess {
    uint64_t number = 0;  // one more than the access queued before it
    uint32_t address = 0;
    unsigned width = 4;   // bytes: 1, 2 or 4
    bool store = false;
    uint32_t value = 0;   // stored, or (answered) read
};

// Appends `access` under the queue's lock and returns its number. BoardError when the queue
// cannot be written or is damaged.
uint64_t queue_host_access(const std::string& board_dir, HostAccess access);
// The accesses waiting, oldest first; with `take`, the queue is emptied of them.
std::vector<HostAccess> queued_host_accesses(const std::string& board_dir, bool take);

// A device's reason for not taking an access.
struct HostRefusal {
    uint64_t number = 0;
    std::string reason;
};

// What the run did with the accesses up to `taken`; `reads` the values of the latest reads.
void answer_host_accesses(const std::string& board_dir, uint64_t taken, const std::vector<HostAccess>& reads,
                          const std::vector<HostRefusal>& refusals);
struct HostAnswer {
    bool taken = false;
    std::optional<uint32_t> value;       // for a read that was taken
    std::optional<std::string> refused;  // the device's reason, for an access it did not take
};
HostAnswer host_answer(const std::string& board_dir, uint64_t number);

std::string host_queue_path(const std::string& board_dir);

}  // namespace pruss_sim
