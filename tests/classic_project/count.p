// SPDX-License-Identifier: MIT
// Counts up to the limit the host left in data RAM word 0, puts the count in word 1 and tells
// the host with system event 19.
        .origin 0
        .entrypoint start
#include "pru.hp"

.struct Job
        .u32  Limit_Count
        .u32  Result
.ends
        .assign Job, r4, r5, job

start:  lbco  job, LOCAL_DRAM, 0, SIZE(job)
        zero  &r6, 4
        qbeq  done, job.LIMIT_COUNT, 0
count:  add   r6, r6, 1
        NOP
        qbne  count, r6, job.limit_count
done:   mov   job.Result, r6
        sbco  job.Result, LOCAL_DRAM, OFFSET(Job.Result), SIZE(job.Result)
        mov   r31.b0, PRU0_ARM_INTERRUPT + 16
        halt
