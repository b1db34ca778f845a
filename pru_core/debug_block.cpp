// SPDX-License-Identifier: MIT
// The debug block: a halted core's registers and constant table, as the host sees them.
#include "core.h"

#include "core_internal.h"

namespace pru_core {

// While a core is halted the host reads and writes its registers in GPREG0..31. A word
// that differs from what the core last published was written by the host and is taken when
// the core is next enabled; the core's own registers (set by tests, say) stand otherwise.
// GPREG31 shows R31's status inputs; writing it changes nothing.
void Core::adopt_debug()
{
    const volatile uint32_t* gpreg = board_.word(kControl[index_] + kDebugBlock);
    for (unsigned n = 0; n < 31; ++n) {
        const uint32_t value = __atomic_load_n(gpreg + n, __ATOMIC_ACQUIRE);
        if (value != published_regs_[n])
            regs_.set_reg(n, value);
        published_regs_[n] = value;
    }
}

void Core::publish_debug()
{
    volatile uint32_t* gpreg = board_.word(kControl[index_] + kDebugBlock);
    for (unsigned n = 0; n < 32; ++n) {
        published_regs_[n] = n == 31 ? r31_status() : regs_.reg(n);
        __atomic_store_n(gpreg + n, published_regs_[n], __ATOMIC_RELEASE);
    }
    publish_constants();
}

void Core::publish_constants()
{
    volatile uint32_t* ct = board_.word(kControl[index_] + kDebugCtReg);
    for (unsigned n = 0; n < 32; ++n)
        __atomic_store_n(ct + n, constants_.entry[n], __ATOMIC_RELEASE);
}

// A running core's debug block reads 0 and host writes to it are lost (the next halt
// publishes over them): the board locks the host out while RUNSTATE is 1.
void Core::lock_debug()
{
    volatile uint32_t* block = board_.word(kControl[index_] + kDebugBlock);
    for (unsigned n = 0; n < 64; ++n)
        __atomic_store_n(block + n, 0u, __ATOMIC_RELEASE);
}

}  // namespace pru_core
