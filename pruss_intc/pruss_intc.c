/* SPDX-License-Identifier: MIT */
/*
 * Interrupt controller model on shared register words. The host library and the
 * PRU emulator run in different processes on one MAP_SHARED file, so every
 * read-modify-write is an __atomic operation on the mapped word: plain loads and
 * stores would let one side overwrite the other's update.
 */
#include "pruss_intc.h"

static volatile uint32_t *intc_word(volatile uint32_t *intc, uint32_t reg)
{
    return intc + reg / 4;
}

static uint32_t load(const volatile uint32_t *word)
{
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

static void store(volatile uint32_t *word, uint32_t value)
{
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

/*
 * SECR (raw & enabled) and ECR (a copy of the enables) are derived from SRSR and
 * ESR. Two writers may each derive from what they read and store in the other
 * order, leaving the older result. Re-reading the sources after the store and
 * deriving again while they moved fixes that: the last store to a derived word is
 * then always followed by a check that its sources still hold, and whoever changes
 * a source later stores again after the change.
 */
static void derive_status(volatile uint32_t *intc, unsigned int half)
{
    const volatile uint32_t *raw = intc_word(intc, PRUSS_INTC_SRSR0 + 4 * half);
    const volatile uint32_t *enabled = intc_word(intc, PRUSS_INTC_ESR0 + 4 * half);
    for (;;) {
        const uint32_t r = load(raw), e = load(enabled);
        store(intc_word(intc, PRUSS_INTC_SECR0 + 4 * half), r & e);
        store(intc_word(intc, PRUSS_INTC_ECR0 + 4 * half), e);
        if (load(raw) == r && load(enabled) == e)
            return;
    }
}

static void update_bits(volatile uint32_t *intc, uint32_t first, unsigned int half,
                        uint32_t set, uint32_t clear)
{
    volatile uint32_t *word = intc_word(intc, first + 4 * half);
    if (set)
        __atomic_fetch_or(word, set, __ATOMIC_SEQ_CST);
    if (clear)
        __atomic_fetch_and(word, ~clear, __ATOMIC_SEQ_CST);
    derive_status(intc, half);
}

/* Indexed writes name one event; an index past the last event changes nothing. */
static void update_event(volatile uint32_t *intc, uint32_t first, uint32_t event, int set)
{
    if (event >= PRUSS_INTC_EVENTS)
        return;
    const uint32_t bit = 1u << (event % 32);
    update_bits(intc, first, event / 32, set ? bit : 0, set ? 0 : bit);
}

static void update_host(volatile uint32_t *intc, uint32_t host, int enable)
{
    if (host >= PRUSS_INTC_HOSTS)
        return;
    volatile uint32_t *hier = intc_word(intc, PRUSS_INTC_HIER);
    if (enable)
        __atomic_fetch_or(hier, 1u << host, __ATOMIC_SEQ_CST);
    else
        __atomic_fetch_and(hier, ~(1u << host), __ATOMIC_SEQ_CST);
}

int pruss_intc_write(volatile uint32_t *intc, uint32_t reg, uint32_t value)
{
    switch (reg) {
    case PRUSS_INTC_REVID:
        return 1;
    case PRUSS_INTC_ESR0:
    case PRUSS_INTC_ESR0 + 4:
        update_bits(intc, PRUSS_INTC_ESR0, (reg / 4) % 2, value, 0);
        return 1;
    case PRUSS_INTC_ECR0:
    case PRUSS_INTC_ECR0 + 4:
        update_bits(intc, PRUSS_INTC_ESR0, (reg / 4) % 2, 0, value);
        return 1;
    case PRUSS_INTC_SRSR0:
    case PRUSS_INTC_SRSR0 + 4:
        update_bits(intc, PRUSS_INTC_SRSR0, (reg / 4) % 2, value, 0);
        return 1;
    case PRUSS_INTC_SECR0:
    case PRUSS_INTC_SECR0 + 4:
        update_bits(intc, PRUSS_INTC_SRSR0, (reg / 4) % 2, 0, value);
        return 1;
    case PRUSS_INTC_EISR:
        update_event(intc, PRUSS_INTC_ESR0, value, 1);
        return 1;
    case PRUSS_INTC_EICR:
        update_event(intc, PRUSS_INTC_ESR0, value, 0);
        return 1;
    case PRUSS_INTC_SISR:
        update_event(intc, PRUSS_INTC_SRSR0, value, 1);
        return 1;
    case PRUSS_INTC_SICR:
        update_event(intc, PRUSS_INTC_SRSR0, value, 0);
        return 1;
    case PRUSS_INTC_HIEISR:
        update_host(intc, value, 1);
        return 1;
    case PRUSS_INTC_HIDISR:
        update_host(intc, value, 0);
        return 1;
    default:
        return 0;
    }
}

void pruss_intc_raise(volatile uint32_t *intc, unsigned int event)
{
    update_event(intc, PRUSS_INTC_SRSR0, event, 1);
}

/* CMR and HMR pack one 4-bit number per byte, four to a register. */
static unsigned int map_field(const volatile uint32_t *intc, uint32_t first, unsigned int index)
{
    return (load(intc + (first + 4 * (index / 4)) / 4) >> (8 * (index % 4))) & 0xFu;
}

int pruss_intc_host_asserted(const volatile uint32_t *intc, unsigned int host)
{
    if (host >= PRUSS_INTC_HOSTS || !(load(intc + PRUSS_INTC_GER / 4) & 1u) ||
        !(load(intc + PRUSS_INTC_HIER / 4) & (1u << host)))
        return 0;
    for (unsigned int half = 0; half < 2; ++half) {
        uint32_t pending = load(intc + (PRUSS_INTC_SRSR0 + 4 * half) / 4) &
                           load(intc + (PRUSS_INTC_ESR0 + 4 * half) / 4);
        for (unsigned int bit = 0; pending; ++bit, pending >>= 1) {
            if (!(pending & 1u))
                continue;
            const unsigned int channel = map_field(intc, PRUSS_INTC_CMR0, 32 * half + bit);
            if (channel < PRUSS_INTC_CHANNELS && map_field(intc, PRUSS_INTC_HMR0, channel) == host)
                return 1;
        }
    }
    return 0;
}

int pruss_intc_take(volatile uint32_t *intc, unsigned int host)
{
    if (!pruss_intc_host_asserted(intc, host))
        return 0;
    const uint32_t bit = 1u << host;
    return (__atomic_fetch_and(intc_word(intc, PRUSS_INTC_HIER), ~bit, __ATOMIC_SEQ_CST) & bit) != 0;
}
