/* SPDX-License-Identifier: MIT */
/* Memory map of each variant, the map functions, word copies and address conversion. */
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "mmio.h"
#include "prussdrv_internal.h"

/* Describes where each PRU memory and register block lies inside the mapped window, and uses that
   to copy words, hand out pointers and convert addresses. The table chosen as pruss.layout
   supplies offsets and sizes, memory_region turns a memory id into a range for the read and write
   calls, and the map calls add an offset to the window base. Address conversion searches the
   window first and then the external memory. The functions rely on pruss being set up beforehand
   and take no lock themselves. */
static const struct pruss_layout am18xx_layout = {
    .version = PRUSS_V1,
    .dataram = {0x0000, 0x2000},
    .iram = {0x8000, 0xC000},
    .control = {0x7000, 0x7800},
    .intc = PRUSS_V1_INTC_OFFSET,
    .has_shared = 0,
    .dataram_size = 0x2000,
    .iram_size = 0x1000,
    .min_window = 0xD000,
};

/* The minimum window ends where the second IRAM ends: 0x38000 + 0x2000 = 0x3A000. The peripheral
   offsets are indexed by id minus PRUSS0_CFG, so their order must follow the ids. */
static const struct pruss_layout am33xx_layout = {
    .version = PRUSS_V2,
    .dataram = {0x00000, 0x02000},
    .iram = {0x34000, 0x38000},
    .control = {0x22000, 0x24000},
    .intc = PRUSS_V2_INTC_OFFSET,
    .shared = 0x10000,
    .has_shared = 1,
    .peripheral = {0x26000, 0x28000, 0x2E000, 0x30000, 0x32000, 0x32400},
    .dataram_size = 0x2000,
    .iram_size = 0x2000,
    .shared_size = 0x3000,
    .min_window = 0x3A000,
};

/* The result points to a constant table that lives as long as the program, so it is not freed. An
   unknown version gives NULL, which must be checked before use. */
const struct pruss_layout *pruss_layout_for(int version)
{
    switch (version) {
    case PRUSS_V1:
        return &am18xx_layout;
    case PRUSS_V2:
        return &am33xx_layout;
    default:
        return NULL;
    }
}

/* Neither the offset nor the mapping is checked here: the window must be mapped, and the offset
   aligned to 4 and inside it. */
volatile uint32_t *pruss_window_word(size_t offset)
{
    return mmio_word(pruss.window, offset);
}

volatile uint32_t *pruss_control(unsigned int prunum)
{
    return pruss_window_word(pruss.layout->control[prunum]);
}

/* The destination must be 4-byte aligned and have room for the length rounded up to whole words.
   Ten bytes become two full words and a third holding the last two bytes. */
void pruss_copy_to_device(volatile uint8_t *dst, const void *src, size_t bytes)
{
    const uint8_t *from = src;
    size_t whole = bytes / 4;
    for (size_t i = 0; i < whole; ++i) {
        uint32_t word;
        /* Going through a local word lets the source have any alignment, while the device still
           sees one aligned 32-bit write. */
        memcpy(&word, from + 4 * i, 4);
        mmio_write(mmio_word(dst, 4 * i), word);
    }
    if (bytes % 4) {
        /* Starting from zero pads the last word, so the device bytes after the tail are
           overwritten with zeros rather than kept. */
        uint32_t word = 0;
        memcpy(&word, from + 4 * whole, bytes % 4);
        mmio_write(mmio_word(dst, 4 * whole), word);
    }
}

/* Window offset and size of a memory id; 0 when the id names no memory of this variant. */
static int memory_region(unsigned int id, size_t *offset, size_t *size)
{
    const struct pruss_layout *layout = pruss.layout;
    switch (id) {
    case PRUSS0_PRU0_DATARAM:
    case PRUSS0_PRU1_DATARAM:
        *offset = layout->dataram[id - PRUSS0_PRU0_DATARAM];
        *size = layout->dataram_size;
        return 1;
    case PRUSS0_PRU0_IRAM:
    case PRUSS0_PRU1_IRAM:
        *offset = layout->iram[id - PRUSS0_PRU0_IRAM];
        *size = layout->iram_size;
        return 1;
    case PRUSS0_SHARED_DATARAM:
        *offset = layout->shared;
        *size = layout->shared_size;
        /* On a variant without shared RAM the outputs are still set, to zero, but the result tells
           callers not to use them. */
        return layout->has_shared;
    default:
        return 0;
    }
}

int prussdrv_pru_write_memory(unsigned int pru_ram_id, unsigned int wordoffset,
                              const unsigned int *memarea, unsigned int bytelength)
{
    TRACE_CALL("pru_write_memory %u %u %u", pru_ram_id, wordoffset, bytelength);
    size_t offset, size;
    if (!pruss.window || !memory_region(pru_ram_id, &offset, &size))
        return -1;
    if (bytelength > 0 && !memarea)
        return -1;
    /* Rounds up to whole words in 64 bits, since adding 3 to a length near the 32-bit limit would
       wrap to a tiny count. */
    uint64_t words = ((uint64_t)bytelength + 3) / 4;
    /* In an 8192-byte data RAM, word offset 2047 with 5 bytes needs 2 words and would end at 8196,
       so it is refused. */
    if (((uint64_t)wordoffset + words) * 4 > size)
        return -1;
    pruss_copy_to_device(pruss.window + offset + (size_t)wordoffset * 4, memarea, bytelength);
    return (int)words;
}

/* Returns the number of words touched, counting a partial last one, so 6 bytes give 2 and a zero
   length gives 0. Failures set errno: EINVAL for bad arguments or range, EBUSY for the IRAM of a
   running core. */
int prussdrv_pru_read_memory(unsigned int pru_ram_id, unsigned int wordoffset, unsigned int *memarea,
                             unsigned int bytelength)
{
    TRACE_CALL("pru_read_memory %u %u %u", pru_ram_id, wordoffset, bytelength);
    size_t offset, size;
    if (!pruss.window || !memory_region(pru_ram_id, &offset, &size) || (bytelength > 0 && !memarea)) {
        errno = EINVAL;
        return -1;
    }
    uint64_t words = ((uint64_t)bytelength + 3) / 4;
    if (((uint64_t)wordoffset + words) * 4 > size) {
        errno = EINVAL;
        return -1;
    }
    /* The host is locked out of a running core's IRAM. */
    if ((pru_ram_id == PRUSS0_PRU0_IRAM || pru_ram_id == PRUSS0_PRU1_IRAM) &&
        pruss_pru_running(pru_ram_id - PRUSS0_PRU0_IRAM)) {
        errno = EBUSY;
        return -1;
    }
    volatile uint8_t *src = pruss.window + offset + (size_t)wordoffset * 4;
    size_t whole = bytelength / 4;
    for (size_t i = 0; i < whole; ++i)
        memarea[i] = mmio_read(mmio_word(src, 4 * i));
    if (bytelength % 4) {
        /* The device is read as a full word, but only the remaining bytes are copied, so the
           caller's buffer is not written past bytelength. */
        uint32_t word = mmio_read(mmio_word(src, 4 * whole));
        memcpy((unsigned char *)memarea + 4 * whole, &word, bytelength % 4);
    }
    return (int)words;
}

int prussdrv_map_prumem(unsigned int pru_ram_id, void **address)
{
    TRACE_CALL("map_prumem %u", pru_ram_id);
    if (!address || !pruss.window)
        return -1;
    switch (pru_ram_id) {
    /* The id itself indexes the table here, without a subtraction, so the two data RAM ids must
       stay 0 and 1. */
    case PRUSS0_PRU0_DATARAM:
    case PRUSS0_PRU1_DATARAM:
        *address = (void *)(uintptr_t)(pruss.window + pruss.layout->dataram[pru_ram_id]);
        return 0;
    case PRUSS0_SHARED_DATARAM:
        /* Off AM33XX the pointer is left as it was, which callers of TI's library see too. */
        if (!pruss.layout->has_shared)
            return -1;
        *address = (void *)(uintptr_t)(pruss.window + pruss.layout->shared);
        return 0;
    default:
        /* IRAM cannot be mapped: the host cannot reach it while the PRU runs. */
        *address = NULL;
        return -1;
    }
}

int prussdrv_map_peripheral_io(unsigned int per_id, void **address)
{
    TRACE_CALL("map_peripheral_io %u", per_id);
    /* On other variants the caller's pointer is left unchanged, whereas an unknown id on PRUSS_V2
       sets it to NULL. */
    if (!address || !pruss.window || pruss.layout->version != PRUSS_V2)
        return -1;
    if (per_id < PRUSS0_CFG || per_id > PRUSS0_MDIO) {
        *address = NULL;
        return -1;
    }
    *address = (void *)(uintptr_t)(pruss.window + pruss.layout->peripheral[per_id - PRUSS0_CFG]);
    return 0;
}

/* uio_pruss exports no L3 SRAM on these boards, so there is nothing to map. */
int prussdrv_map_l3mem(void **address)
{
    TRACE_CALL("map_l3mem");
    if (address)
        *address = NULL;
    return -1;
}

int prussdrv_map_extmem(void **address)
{
    TRACE_CALL("map_extmem");
    if (!address || !pruss.ddr)
        return -1;
    *address = (void *)(uintptr_t)pruss.ddr;
    return 0;
}

unsigned int prussdrv_extmem_size(void)
{
    return pruss.ddr ? (unsigned int)pruss.ddr_size : 0;
}

/* Integer arithmetic on uintptr_t: 64-bit hosts (the simulated board) keep whole pointers. */
static int find_virtual(uintptr_t address, volatile uint8_t *base, size_t size, unsigned long phys,
                        unsigned int *result)
{
    uintptr_t start = (uintptr_t)base;
    /* Comparing the distance from the start avoids computing an end address that could overflow.
       The first byte past the region is already a miss, and a miss leaves the result untouched. */
    if (!base || address < start || address - start >= size)
        return 0;
    *result = (unsigned int)(phys + (address - start));
    return 1;
}

unsigned int prussdrv_get_phys_addr(const void *address)
{
    /* Stays 0 when neither region contains the address, so 0 is the not-found answer. */
    unsigned int phys = 0;
    uintptr_t a = (uintptr_t)address;
    if (!find_virtual(a, pruss.window, pruss.window_size, pruss.window_phys, &phys))
        find_virtual(a, pruss.ddr, pruss.ddr_size, pruss.ddr_phys, &phys);
    return phys;
}

static void *find_physical(unsigned long phys, volatile uint8_t *base, size_t size, unsigned long start)
{
    if (!base || phys < start || phys - start >= size)
        return NULL;
    return (void *)(uintptr_t)(base + (phys - start));
}

/* The reverse look-up: an address in neither region gives NULL, and an unmapped region is skipped
   because its base is null. */
void *prussdrv_get_virt_addr(unsigned int phyaddr)
{
    void *virt = find_physical(phyaddr, pruss.window, pruss.window_size, pruss.window_phys);
    return virt ? virt : find_physical(phyaddr, pruss.ddr, pruss.ddr_size, pruss.ddr_phys);
}
