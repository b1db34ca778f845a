/* SPDX-License-Identifier: MIT */
/* Starting and stopping the PRU cores through their CONTROL registers. */
#include <errno.h>

#include "mmio.h"
#include "prussdrv_internal.h"

/* Turns reset, halt and start requests into whole-word stores to a core's CONTROL register, after
   checking the core number and that the window is mapped. Start requests first go through
   pruss_start_value, which packs the start address and the run bit into one word. Access by
   register offset takes a second path, which filters the offset and, for the debug block, also
   looks at RUNSTATE. The CONTROL calls report failure only by -1, while the register calls also
   set errno. */
void pruss_write_control(unsigned int prunum, uint32_t value)
{
    mmio_write(pruss_control(prunum), value);
}

/* PCOUNTER_RST_VAL (bits 31:16) is a word address; ENABLE with SOFT_RST_N low restarts there. */
uint32_t pruss_start_value(size_t addr)
{
    /* The division drops the low two address bits: 0x100 and 0x103 both give word 0x40 and the
       value 0x00400002. An address of 0x40000 or more would lose its top bits in the shift. */
    return (uint32_t)((addr / 4) << 16) | PRU_CONTROL_RUN;
}

static int control(unsigned int prunum, uint32_t value)
{
    if (prunum > 1 || !pruss.window)
        return -1;
    pruss_write_control(prunum, value);
    return 0;
}

int prussdrv_pru_reset(unsigned int prunum)
{
    TRACE_CALL("pru_reset %u", prunum);
    return control(prunum, 0);
}

int prussdrv_pru_disable(unsigned int prunum)
{
    TRACE_CALL("pru_disable %u", prunum);
    return control(prunum, PRU_CONTROL_HALT);
}

int prussdrv_pru_enable(unsigned int prunum)
{
    TRACE_CALL("pru_enable %u", prunum);
    return control(prunum, pruss_start_value(0));
}

int prussdrv_pru_enable_at(unsigned int prunum, size_t addr)
{
    TRACE_CALL("pru_enable_at %u %zu", prunum, addr);
    /* The window is tested first because layout is NULL until a device is open. */
    if (!pruss.window || addr >= pruss.layout->iram_size)
        return -1;
    return control(prunum, pruss_start_value(addr));
}

/* The control registers end at CTPPR1; the debug block (GPREG, CT_REG) follows at 0x400. */
#define PRU_CONTROL_REGS_END 0x30u
#define PRU_DEBUG_BLOCK 0x400u
#define PRU_DEBUG_CT_REG 0x480u
#define PRU_DEBUG_BLOCK_END 0x500u
#define PRU_STATUS 0x4u

static int register_offset_valid(unsigned int offset)
{
    return offset % 4 == 0 &&
           (offset < PRU_CONTROL_REGS_END || (offset >= PRU_DEBUG_BLOCK && offset < PRU_DEBUG_BLOCK_END));
}

int pruss_pru_running(unsigned int prunum)
{
    return (mmio_read(pruss_control(prunum)) & PRU_CONTROL_RUNSTATE) != 0;
}

/* The hardware locks the host out of the debug block while the core runs: say so. */
static int debug_block_reachable(unsigned int prunum, unsigned int offset)
{
    /* Testing the offset first keeps CONTROL usable on a running core, which is how it gets
       halted. */
    if (offset < PRU_DEBUG_BLOCK || !pruss_pru_running(prunum))
        return 1;
    errno = EBUSY;
    return 0;
}

int prussdrv_pru_read_reg(unsigned int prunum, unsigned int offset, unsigned int *value)
{
    TRACE_CALL("pru_read_reg %u 0x%x", prunum, offset);
    if (prunum > 1 || !pruss.window || !value || !register_offset_valid(offset)) {
        errno = EINVAL;
        return -1;
    }
    if (!debug_block_reachable(prunum, offset))
        return -1;
    *value = mmio_read(pruss_window_word(pruss.layout->control[prunum] + offset));
    return 0;
}

int prussdrv_pru_write_reg(unsigned int prunum, unsigned int offset, unsigned int value)
{
    TRACE_CALL("pru_write_reg %u 0x%x 0x%x", prunum, offset, value);
    /* CT_REG covers 0x480 to 0x4FC, so 0x47C is the last debug register that can be written. */
    int read_only = offset == PRU_STATUS || (offset >= PRU_DEBUG_CT_REG && offset < PRU_DEBUG_BLOCK_END);
    if (prunum > 1 || !pruss.window || !register_offset_valid(offset) || read_only) {
        errno = EINVAL;
        return -1;
    }
    if (!debug_block_reachable(prunum, offset))
        return -1;
    mmio_write(pruss_window_word(pruss.layout->control[prunum] + offset), value);
    return 0;
}
