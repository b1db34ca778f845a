// SPDX-License-Identifier: MIT
// Which blocks the JIT compiles, and when: a block's first instruction counts its entries and
// compiles, once it is warm, the block and every block it leads to that has run and that
// compiled code may enter straight (not a loop's end, where arriving may go back to the top).
#include <algorithm>

#include "control_block.h"
#include "core.h"
#include "core_internal.h"

namespace pru_core {

namespace {

// The compiler's operations are the kinds in kind order, as the fast slots are.
static_assert(static_cast<unsigned>(jit::Op::ldi) == kLdi && static_cast<unsigned>(jit::Op::set) == kLdi - 1 &&
                  static_cast<unsigned>(jit::Op::qbbc) - static_cast<unsigned>(jit::Op::qbgt) == kQbbc - kQbgt,
              "jit::Op follows the kinds");
constexpr uint8_t kRefused = 0xFF;  // the compiler could not take it: interpreted for good
constexpr size_t kRegionBlocks = 256;

uint8_t* plain_memory(const void* bus, uint32_t address, uint32_t length)
{
    return static_cast<const Bus*>(bus)->plain(address, length);
}

}  // namespace

void Core::set_engine(Engine engine)
{
    if (engine == engine_)
        return;
    engine_ = engine;
    handler_table_ = nullptr;  // the handlers are chosen again at the next run
    if (jit_)
        jit_->clear();
}

bool Core::compilable(const Exec& e) const
{
    const unsigned slot = slot_of(e, false);
    return slot != 0 && slot < kLoadSlot && e.block != 0 && e.hits != kRefused;
}

// The block is interpreted from now on.
const void* Core::refuse(Exec& lead)
{
    lead.hits = kRefused;
    select(lead);
    return nullptr;
}

const void* Core::compile_from(uint32_t at)
{
    Exec& lead = code_[at];
    if (lead.hits < jit_threshold_) {
        ++lead.hits;
        return nullptr;
    }
    if (!jit_) {
        jit_ = std::make_unique<jit::BlockCompiler>();
        jit_->set_memory(&bus_, plain_memory);
    }
    const size_t count = code_.size();
    // A load of 4 bytes from a register and an offset may be a poll of CYCLE, which compiled
    // code serves in place (the rest it hands back).
    auto counter_load = [&](size_t pc) {
        const Exec& x = code_[pc];
        return x.kind == kLoad && x.length == 4 && slot_of(x, false) == kLoadRegSlot;
    };
    // A store of a fixed count from a register and an offset: to plain memory, compiled code
    // stores it (the rest it hands back).
    auto plain_store = [&](size_t pc) { return code_[pc].kind == kStore && slot_of(code_[pc], false) == kStoreSlot; };
    std::vector<bool> loop_end(count);
    for (size_t pc = 0; pc < kIramWords; ++pc) {
        if (code_[pc].kind != kLoop)
            continue;
        const int64_t end = static_cast<int64_t>(pc) + decoded_[pc].offset;
        if (end >= 0 && end < static_cast<int64_t>(count))
            loop_end[static_cast<size_t>(end)] = true;
    }
    if (loop_.active && loop_.end < count)
        loop_end[loop_.end] = true;
    // Whether compiled code may go straight on at pc: found for the region's successors only.
    std::vector<bool> chainable(count);
    auto chains = [&](size_t pc) {
        return !loop_end[pc] && ((code_[pc].lead && compilable(code_[pc])) || counter_load(pc) || plain_store(pc));
    };

    std::vector<jit::Block> blocks;
    std::vector<uint32_t> pending{at};
    std::vector<bool> queued(count);
    queued[at] = true;
    auto follow = [&](uint32_t pc) {
        if (pc >= count)
            return;
        chainable[pc] = chains(pc);
        // Only what has run: code that has not (set-up, the rare paths) stays interpreted.
        const bool warm = code_[pc].hits > 0 || counter_load(pc) || plain_store(pc);
        if (chainable[pc] && warm && !queued[pc] && !jit_->entry(pc)) {
            queued[pc] = true;
            pending.push_back(pc);
        }
    };
    while (!pending.empty() && blocks.size() < kRegionBlocks) {
        const uint32_t pc = pending.back();
        pending.pop_back();
        jit::Block block;
        block.pc = pc;
        if (counter_load(pc) || plain_store(pc)) {
            // A block of its own: the counter load or the store, its first register, base and offset.
            jit::Instruction i;
            i.rd = code_[pc].first;
            i.rs1 = code_[pc].rs1;
            i.imm = code_[pc].imm;
            if (counter_load(pc)) {
                i.op = jit::Op::load_cycle;
                i.cycles = ControlBlock::kLoadCycles;
            } else {
                i.op = jit::Op::store_plain;
                i.length = code_[pc].length;
            }
            block.body.push_back(i);
            blocks.push_back(std::move(block));
            follow(pc + 1);
            continue;
        }
        const uint32_t length = static_cast<uint32_t>(code_[pc].block);
        for (uint32_t k = 0; k < length; ++k) {
            const Exec& x = code_[pc + k];
            const unsigned slot = slot_of(x, false);
            if (slot == 0 || slot > 52)
                return refuse(lead);  // not a fast instruction: the interpreter's block ends before it
            jit::Instruction i;
            if (slot <= 32) {
                i.op = static_cast<jit::Op>((slot - 1) / 2);
                i.immediate = (slot - 1) % 2 == 0;
            } else if (slot == 33) {
                i.op = jit::Op::ldi;
            } else if (slot < 52) {
                i.op = static_cast<jit::Op>(static_cast<unsigned>(jit::Op::qbgt) + (slot - 34) / 2);
                i.immediate = (slot - 34) % 2 == 0;
            } else {
                i.op = jit::Op::jmp;
            }
            i.rd = x.rd;
            i.rs1 = x.rs1;
            i.rs2 = x.rs2;
            i.imm = x.imm;
            i.target = x.target;
            block.body.push_back(i);
        }
        const jit::Op last = block.body.back().op;
        if (last >= jit::Op::qbgt)
            follow(block.body.back().target);
        if (last != jit::Op::qba && last != jit::Op::jmp)
            follow(pc + length);
        blocks.push_back(std::move(block));
    }
    if (!jit_->compile(blocks, chainable)) {
        jit_->clear();  // full: start again with this region
        if (!jit_->compile(blocks, chainable))
            return refuse(lead);
    }
    return jit_->entry(at);
}

}  // namespace pru_core
