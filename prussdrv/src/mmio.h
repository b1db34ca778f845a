/* SPDX-License-Identifier: MIT */
/*
 * Every access to PRU memory and registers goes through these two functions.
 * UIO maps the PRU-ICSS uncached, which ARM treats as device memory: only
 * aligned 32-bit accesses are safe there (memcpy/memset may use wider or
 * unaligned accesses and fault with SIGBUS).
 */
#ifndef PRUSSDRV_MMIO_H
#define PRUSSDRV_MMIO_H

#include <stddef.h>
#include <stdint.h>

static inline volatile uint32_t *mmio_word(volatile uint8_t *base, size_t offset)
{
    return (volatile uint32_t *)(void *)(base + offset);
}

#ifdef PRUSSDRV_SIMULATION
/* The simulated board models the interrupt controller and records each access. */
uint32_t sim_mmio_read(volatile uint32_t *word);
void sim_mmio_write(volatile uint32_t *word, uint32_t value);

static inline uint32_t mmio_read(volatile uint32_t *word) { return sim_mmio_read(word); }
static inline void mmio_write(volatile uint32_t *word, uint32_t value) { sim_mmio_write(word, value); }
#else
static inline uint32_t mmio_read(volatile uint32_t *word) { return *word; }
static inline void mmio_write(volatile uint32_t *word, uint32_t value) { *word = value; }
#endif

#endif /* PRUSSDRV_MMIO_H */
