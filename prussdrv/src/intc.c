/* SPDX-License-Identifier: MIT */
/* Programming the PRU interrupt controller, and look-ups in the record it was given. */
#include "mmio.h"
#include "prussdrv_internal.h"

#define EVENT_LIST_END 0xFFu

static volatile uint32_t *intc_register(size_t offset)
{
    return pruss_window_word(pruss.layout->intc + offset);
}

/* The pair lists end at the first entry with a -1 member. */
static int is_pair_end(short first, short second)
{
    return first == -1 || second == -1;
}

/* Checks the whole record before any register is written, and builds the enable masks. */
static int check_record(const tpruss_intc_initdata *record, uint32_t mask[2])
{
    mask[0] = mask[1] = 0;
    for (int i = 0; i < NUM_PRU_SYS_EVTS; ++i) {
        /* Compared unsigned: plain char is signed on x86 and unsigned on ARM. */
        unsigned char event = (unsigned char)record->sysevts_enabled[i];
        if (event == EVENT_LIST_END)
            break;
        if (event >= NUM_PRU_SYS_EVTS)
            return -1;
        mask[event / 32] |= 1u << (event % 32);
    }
    for (int i = 0; i < NUM_PRU_SYS_EVTS; ++i) {
        const tsysevt_to_channel_map *entry = &record->sysevt_to_channel_map[i];
        if (is_pair_end(entry->sysevt, entry->channel))
            break;
        if (entry->sysevt < 0 || entry->sysevt >= NUM_PRU_SYS_EVTS || entry->channel < 0 ||
            entry->channel >= NUM_PRU_CHANNELS)
            return -1;
    }
    for (int i = 0; i < NUM_PRU_CHANNELS; ++i) {
        const tchannel_to_host_map *entry = &record->channel_to_host_map[i];
        if (is_pair_end(entry->channel, entry->host))
            break;
        if (entry->channel < 0 || entry->channel >= NUM_PRU_CHANNELS || entry->host < 0 ||
            entry->host >= NUM_PRU_HOSTS)
            return -1;
    }
    return 0;
}

/* CMR and HMR hold four 8-bit fields per register; read-modify-write keeps the others. */
static void or_into_field(size_t first_register, unsigned int index, unsigned int value)
{
    volatile uint32_t *reg = intc_register(first_register + 4 * (index / 4));
    mmio_write(reg, mmio_read(reg) | (value & 0xFu) << (8 * (index % 4)));
}

/* Same access order as TI's library, which follows the TRM's recommended sequence. */
int prussdrv_pruintc_init(const tpruss_intc_initdata *prussintc_init_data)
{
    TRACE_CALL("pruintc_init");
    const tpruss_intc_initdata *record = prussintc_init_data;
    uint32_t mask[2];
    if (!record || !pruss.window || check_record(record, mask) != 0)
        return -1;

    mmio_write(intc_register(INTC_SIPR0), 0xFFFFFFFFu);
    mmio_write(intc_register(INTC_SIPR0 + 4), 0xFFFFFFFFu);
    for (unsigned int i = 0; i < NUM_PRU_SYS_EVTS / 4; ++i)
        mmio_write(intc_register(INTC_CMR0 + 4 * i), 0);
    for (int i = 0; i < NUM_PRU_SYS_EVTS; ++i) {
        const tsysevt_to_channel_map *entry = &record->sysevt_to_channel_map[i];
        if (is_pair_end(entry->sysevt, entry->channel))
            break;
        or_into_field(INTC_CMR0, (unsigned int)entry->sysevt, (unsigned int)entry->channel);
    }
    for (unsigned int i = 0; i < 3; ++i)
        mmio_write(intc_register(INTC_HMR0 + 4 * i), 0);
    for (int i = 0; i < NUM_PRU_CHANNELS; ++i) {
        const tchannel_to_host_map *entry = &record->channel_to_host_map[i];
        if (is_pair_end(entry->channel, entry->host))
            break;
        or_into_field(INTC_HMR0, (unsigned int)entry->channel, (unsigned int)entry->host);
    }
    mmio_write(intc_register(INTC_SITR0), 0);
    mmio_write(intc_register(INTC_SITR0 + 4), 0);
    mmio_write(intc_register(INTC_ESR0), mask[0]);
    mmio_write(intc_register(INTC_SECR0), mask[0]);
    mmio_write(intc_register(INTC_ESR0 + 4), mask[1]);
    mmio_write(intc_register(INTC_SECR0 + 4), mask[1]);
    for (unsigned int host = 0; host < NUM_PRU_HOSTS; ++host) {
        if (record->host_enable_bitmask & (1u << host))
            mmio_write(intc_register(INTC_HIEISR), host);
    }
    mmio_write(intc_register(INTC_GER), 1);

    pruss.intc = *record;
    pruss.intc_recorded = 1;
    return 0;
}

short prussdrv_get_event_to_channel_map(unsigned int eventnum)
{
    if (!pruss.intc_recorded)
        return -1;
    for (int i = 0; i < NUM_PRU_SYS_EVTS; ++i) {
        const tsysevt_to_channel_map *entry = &pruss.intc.sysevt_to_channel_map[i];
        if (is_pair_end(entry->sysevt, entry->channel))
            break;
        if ((unsigned int)entry->sysevt == eventnum)
            return entry->channel;
    }
    return -1;
}

/*
 * Returns the event-out line (host - 2) the channel reaches. Hosts 0 and 1 go to
 * the PRUs, not to an event-out line, so they give -1 like an unmapped channel.
 */
short prussdrv_get_channel_to_host_map(unsigned int channel)
{
    if (!pruss.intc_recorded)
        return -1;
    for (int i = 0; i < NUM_PRU_CHANNELS; ++i) {
        const tchannel_to_host_map *entry = &pruss.intc.channel_to_host_map[i];
        if (is_pair_end(entry->channel, entry->host))
            break;
        if ((unsigned int)entry->channel == channel)
            return entry->host >= 2 ? (short)(entry->host - 2) : -1;
    }
    return -1;
}

short prussdrv_get_event_to_host_map(unsigned int eventnum)
{
    short channel = prussdrv_get_event_to_channel_map(eventnum);
    return channel < 0 ? -1 : prussdrv_get_channel_to_host_map((unsigned int)channel);
}
