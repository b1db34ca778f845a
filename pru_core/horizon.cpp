// SPDX-License-Identifier: MIT
// When this core may next act on the other core: the horizon the scheduler runs ahead to.
#include "core.h"

#include <algorithm>
#include <deque>

#include "core_internal.h"

namespace pru_core {

// Backward from every instruction the other core could see or be changed by, over the
// cycles of the instructions in between (each of those takes one cycle). Arriving at a
// loop's end may go on at its top instead: both count, for every LOOP in the IRAM and the
// active loop, whichever is running.
void Core::compute_horizons()
{
    constexpr uint32_t kNodes = kIramWords + 1;
    auto is_private = [&](uint32_t pc) {
        const Exec& e = code_[pc];
        if (e.flags & kWritesR31)
            return false;  // may strobe an event
        if ((e.flags & kWritesR30) && pins_watched_)
            return false;  // a watcher may react to the pins at once
        return e.kind <= kLmbd || e.kind == kJmp || e.kind == kJal || e.kind == kLoop ||
               (e.kind >= kQbgt && e.kind <= kQbbc);
    };
    // Successors of a private instruction; a LOOP may skip its body.
    auto successors = [&](uint32_t pc, uint32_t (&next)[2]) -> unsigned {
        const Exec& e = code_[pc];
        if (e.kind == kJmp || e.kind == kJal || e.kind == kQba) {
            next[0] = e.target;
            return 1;
        }
        next[0] = pc + 1;
        if (e.kind >= kQbgt && e.kind <= kQbbc) {
            next[1] = e.target;
            return 2;
        }
        if (e.kind == kLoop) {
            const int64_t end = static_cast<int64_t>(pc) + decoded_[pc].offset;
            next[1] = end >= 0 && end <= kIramWords ? static_cast<uint32_t>(end) : kIramWords;
            return 2;
        }
        return 1;
    };
    // Reverse edges: arrival at q <- the private instructions leading to q (cost 1);
    // arrival at a loop's top <- arrival at its end (cost 0).
    auto for_each_edge = [&](auto&& visit) {
        for (uint32_t pc = 0; pc < kIramWords; ++pc) {
            if (!is_private(pc))
                continue;
            uint32_t next[2];
            const unsigned n = successors(pc, next);
            for (unsigned k = 0; k < n; ++k)
                visit(pc, next[k]);
        }
    };
    std::vector<uint32_t> first(kNodes + 1, 0), from;
    for_each_edge([&](uint32_t, uint32_t q) { ++first[q + 1]; });
    for (uint32_t q = 0; q < kNodes; ++q)
        first[q + 1] += first[q];
    from.resize(first[kNodes]);
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for_each_edge([&](uint32_t pc, uint32_t q) { from[fill[q]++] = pc; });
    std::vector<std::pair<uint32_t, uint32_t>> loops;  // (top, end)
    for (uint32_t pc = 0; pc < kIramWords; ++pc) {
        if (code_[pc].kind != kLoop)
            continue;
        const int64_t end = static_cast<int64_t>(pc) + decoded_[pc].offset;
        if (end >= 0 && end <= kIramWords)
            loops.emplace_back(pc + 1, static_cast<uint32_t>(end));
    }
    if (loop_.active && loop_.top <= kIramWords && loop_.end <= kIramWords)
        loops.emplace_back(loop_.top, loop_.end);
    // 0-1 breadth first: nodes 0..kNodes-1 execute the PC, kNodes.. arrive at it.
    std::vector<uint32_t> dist(2 * kNodes, kFar);
    std::deque<uint32_t> queue;
    for (uint32_t pc = 0; pc < kNodes; ++pc) {
        if (pc == kIramWords || !is_private(pc)) {
            dist[pc] = 0;
            queue.push_back(pc);
        }
    }
    while (!queue.empty()) {
        const uint32_t node = queue.front();
        queue.pop_front();
        const uint32_t d = dist[node];
        if (node < kNodes) {
            if (d < dist[kNodes + node]) {
                dist[kNodes + node] = d;
                queue.push_front(kNodes + node);
            }
            continue;
        }
        const uint32_t q = node - kNodes;
        for (const auto& [top, end] : loops) {
            if (top == q && d < dist[kNodes + end]) {
                dist[kNodes + end] = d;
                queue.push_front(kNodes + end);
            }
        }
        for (uint32_t k = first[q]; k < first[q + 1]; ++k) {
            const uint32_t pc = from[k];
            if (d + 1 < dist[pc]) {
                dist[pc] = d + 1;
                queue.push_back(pc);
            }
        }
    }
    horizon_.assign(dist.begin() + kNodes, dist.end());
}

uint64_t Core::horizon() const
{
    if (!enabled_ || error_)
        return kNever;
    if (sleeping_ || resync_ || pc_ >= kIramWords)
        return time_;  // may wake, or re-read CONTROL, at once
    const uint32_t d = horizon_[pc_];
    return d == kFar ? kNever : time_ + d;
}

void Core::follow(const AccessContext& at)
{
    if (!enabled_)
        time_ = std::max<uint64_t>(time_, at.cycle + (index_ < at.core ? 1 : 0));
}

}  // namespace pru_core
