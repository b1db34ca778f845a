/* SPDX-License-Identifier: MIT */
/* Starting and stopping the PRU cores through their CONTROL registers. */
#include "mmio.h"
#include "prussdrv_internal.h"

void pruss_write_control(unsigned int prunum, uint32_t value)
{
    mmio_write(pruss_control(prunum), value);
}

/* PCOUNTER_RST_VAL (bits 31:16) is a word address; ENABLE with SOFT_RST_N low restarts there. */
uint32_t pruss_start_value(size_t addr)
{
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
    if (!pruss.window || addr >= pruss.layout->iram_size)
        return -1;
    return control(prunum, pruss_start_value(addr));
}
