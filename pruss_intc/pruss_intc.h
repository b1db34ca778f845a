/* SPDX-License-Identifier: MIT */
/*
 * pruss_intc.h - the PRU-ICSS interrupt controller of the simulated board.
 *
 * The model has no state of its own: it lives in the controller's register words
 * inside a mapped board window, which hold what a read returns (enable bits at
 * both ESR and ECR, raw status at SRSR, enabled status at SECR, host enables at
 * HIER; the index registers read as 0). The host library and the PRU emulator,
 * two processes, map the same file and both call this model: every update is an
 * atomic read-modify-write of the mapped word, so neither side loses the other's.
 *
 * `intc` points at the INTC block of a mapped window (AM33XX: window + 0x20000,
 * AM18XX: window + 0x4000) and must reach PRUSS_INTC_SIZE bytes.
 */
#ifndef PRUSS_INTC_H
#define PRUSS_INTC_H

#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Register offsets from the INTC base. */
#define PRUSS_INTC_REVID 0x000u
#define PRUSS_INTC_GER 0x010u
#define PRUSS_INTC_SISR 0x020u
#define PRUSS_INTC_SICR 0x024u
#define PRUSS_INTC_EISR 0x028u
#define PRUSS_INTC_EICR 0x02Cu
#define PRUSS_INTC_HIEISR 0x034u
#define PRUSS_INTC_HIDISR 0x038u
#define PRUSS_INTC_SRSR0 0x200u /* SRSR1 at +4 */
#define PRUSS_INTC_SECR0 0x280u /* SECR1 at +4 */
#define PRUSS_INTC_ESR0 0x300u  /* ESR1 at +4 */
#define PRUSS_INTC_ECR0 0x380u  /* ECR1 at +4 */
#define PRUSS_INTC_CMR0 0x400u  /* CMR0..15: channel of each event, one byte each */
#define PRUSS_INTC_HMR0 0x800u  /* HMR0..2: host of each channel, one byte each */
#define PRUSS_INTC_HIER 0x1500u
#define PRUSS_INTC_SIZE 0x1504u

#define PRUSS_INTC_EVENTS 64u
#define PRUSS_INTC_CHANNELS 10u
#define PRUSS_INTC_HOSTS 10u

/*
 * A write of `value` to register offset `reg`. Returns 1 when the register is
 * modelled (the value has been applied, or ignored for read-only REVID), 0 when it
 * is plain storage (GER, CMR, HMR, polarity, ...) that the caller stores itself.
 */
int pruss_intc_write(volatile uint32_t *intc, uint32_t reg, uint32_t value);

/* Sets the raw status of system event `event` (0..63), as a write to SISR does. */
void pruss_intc_raise(volatile uint32_t *intc, unsigned int event);

/*
 * 1 when host interrupt `host` (0..9) is asserted: GER enables, its HIER bit is
 * set, and some event with raw status and enable set is mapped by CMR to a channel
 * that HMR maps to this host. Computed from the raw status and enable words, so a
 * program storing SRSR straight into the file is seen too.
 */
int pruss_intc_host_asserted(const volatile uint32_t *intc, unsigned int host);

/*
 * Takes host interrupt `host` the way uio_pruss does: when asserted, disables the
 * host in HIER (prussdrv_pru_clear_event re-enables it) and returns 1. Of two
 * callers racing for one assertion, exactly one gets 1.
 */
int pruss_intc_take(volatile uint32_t *intc, unsigned int host);

#if defined(__cplusplus)
}
#endif

#endif /* PRUSS_INTC_H */
