// Demo firmware for PRU1, the smallest example for pru-runner (text.bin and data.bin).
//
// Forever, about once a millisecond:
//   - the trace marker 0xbebebebe into shared RAM words 100 and 3071, where pru-runner's scan
//     reports it (rewritten each time, so a cleared window gets it back);
//   - the LED command block at shared RAM word 1840: when the command word is 4, the three
//     words after it (animation, time, colour) are copied to `last_command` in data RAM,
//     `served` counts them, the command word is cleared, and event 20 tells the host;
//   - once a second `beats` counts up and event 20 is raised as a heartbeat.
// The counters live in data RAM, so pru-runner's dump and `pruss-sim read` show them.

.set MARKER,         0xbebebebe
.set MARKER_WORD_A,  100            // shared RAM word indices
.set MARKER_WORD_B,  3071
.set LED_BLOCK_WORD, 1840           // command, animation, time, colour
.set LED_COMMAND,    4
.set EVENT_TO_HOST,  36             // R31 strobe (bit 5) | channel 4: system event 20, PRU1 to ARM
.set CTBIR0,         0x24020        // PRU1's constant-table block indices (C24, C25)
.set CTPPR0,         0x24028        // PRU1's constant-table pointers (C28, C29)
.set SHARED_RAM_PAGE, 0x100         // C28 = 0x100 << 8 = 0x10000, the shared RAM
.set DELAY_LOOPS,    99990          // 2 cycles each: a pass of the main loop is about 1 ms
.set PASSES_PER_BEAT, 1000

// call and ret keep the return address in r3.w2, not the classic default r30.w0: r30 drives pins.
.setcallreg r3.w2

start:
    // C24 = own data RAM (block 0), C28 = shared RAM.
    ldi     r0, 0
    mov     r1, CTBIR0
    sbbo    &r0, r1, 0, 4
    ldi     r0, SHARED_RAM_PAGE
    mov     r1, CTPPR0
    sbbo    &r0, r1, 0, 4

    mov     r2, MARKER
    ldi     r10, MARKER_WORD_A * 4  // byte offsets in shared RAM: beyond an 8-bit immediate
    ldi     r11, MARKER_WORD_B * 4
    ldi     r12, LED_BLOCK_WORD * 4
    ldi     r13, LED_BLOCK_WORD * 4 + 4
    ldi     r21, PASSES_PER_BEAT

pass:
    sbco    &r2, c28, r10, 4
    sbco    &r2, c28, r11, 4
    call    serve_led_command
    sub     r21, r21, 1
    qbne    wait, r21, 0
    call    beat
    ldi     r21, PASSES_PER_BEAT
wait:
    call    delay
    qba     pass

// A posted LED command: keep it, count it, acknowledge it by clearing the command word.
serve_led_command:
    lbco    &r4, c28, r12, 4
    qbne    no_command, r4, LED_COMMAND
    lbco    &r5, c28, r13, 12       // animation, time, colour into r5, r6, r7
    sbco    &r5, c24, last_command, 12
    lbco    &r8, c24, served, 4
    add     r8, r8, 1
    sbco    &r8, c24, served, 4
    zero    &r4, 4
    sbco    &r4, c28, r12, 4
    mov     r31.b0, EVENT_TO_HOST
no_command:
    ret

beat:
    lbco    &r8, c24, beats, 4
    add     r8, r8, 1
    sbco    &r8, c24, beats, 4
    mov     r31.b0, EVENT_TO_HOST
    ret

delay:
    mov     r20, DELAY_LOOPS
delay_loop:
    sub     r20, r20, 1
    qbne    delay_loop, r20, 0
    ret

.data
// PRU1's data RAM: window words 2048 on in pru-runner's dump.
    .word   0xda7a0001, 0xda7a0002, 0xda7a0003, 0xda7a0004   // recognisable in the dump
served:
    .word   0                       // LED commands served
last_command:
    .word   0, 0, 0                 // animation, time, colour of the last one
beats:
    .word   0                       // seconds of running, roughly
