// LED firmware for PRU1: drives a chain of WS2812 LEDs from one R30 pin and animates it as
// the LED command block in shared RAM asks. pruss-asm makes text.bin and data.bin of it.
//
// The command block, shared RAM words 1840 to 1843 (written by led-command, command word last):
//   1840  command    4: a command is posted. The firmware takes the three words below, clears
//                    this word to 0 (the acknowledgement) and shows the new animation from the
//                    frame it is preparing, so a command takes over within one frame (10 ms).
//   1841  animation  1 raw    every LED in the colour, steady
//                    2 fade   every LED from dark to the colour over `time` ms, then steady
//                    3 spin   one LED lit in the colour, LED 0, 1, 2, ... once round the chain
//                             per `time` ms; the others dark
//                    4 pulse  every LED from dark up to the colour and back, one period per
//                             `time` ms (dark at the start of a period, full at its middle)
//                    5 flash  every LED in the colour for the first half of each `time` ms
//                             period, dark for the second
//                    0 or any other code: every LED dark (an "off" command)
//   1842  time       milliseconds, unsigned. 0 has no period to animate over: the colour is
//                    shown steadily, as raw does; so is a time of 2^31 ms or more (a negative
//                    number given to led-command). Periods are counted in whole frames (10 ms).
//   1843  colour     red << 24 | green << 16 | blue << 8; the low byte is ignored
// Until the first command every LED is dark. A new command restarts the animation from its
// beginning. Brightness (fade, pulse) goes through the curve in data.bin so that it looks even.
//
// Shared RAM word 100 holds the trace marker 0xbebebebe while the firmware runs, word 101 the
// number of frames sent.
//
// Timing, at 200 MHz (5 ns a cycle, one cycle an instruction, three for a load from data or
// shared RAM): a 0 bit is high 70 cycles (0.35 us) and low 180 (0.9 us), a 1 bit high 140
// (0.7 us) and low 110 (0.55 us); after each frame the pin stays low at least 300 us. A frame
// starts every 10 ms by the core's CYCLE counter, whatever the animation costs to compute.

.set PIN, 5                  // R30 bit of the chain's data line
.set LEDS, 16                // LEDs in the chain: at most 320, for a frame to fit in 10 ms
.set FRAME_MS, 10            // one frame every 10 ms: 100 frames a second
.set FRAME_CYCLES, FRAME_MS * 200000
.set RESET_CYCLES, 60000     // 300 us low after a frame latches every WS2812 variant
// CYCLE stops counting at 2^32 (21 s): restarted once the frame slots pass 2^31. Restarting
// is a read-modify-write of CONTROL that a host write landing in between would undo, so it
// happens once in 10.7 s, not every frame.
.set RESTART_AT, 0x80000000
.set COUNTER_PAUSE, 8        // cycles CYCLE stands still in restart_counter

.set MARKER, 0xbebebebe
.set MARKER_ADDR, 0x10000 + 100 * 4     // shared RAM word 100, then the frame count (101)
.set BLOCK_ADDR, 0x10000 + 1840 * 4     // the LED command block
.set COMMAND_POSTED, 4
.set CONTROL, 0x24000        // PRU1's control block; CYCLE at offset 0x0c
.set CURVE, 0x0000           // data RAM: the brightness curve, 256 words from data.bin
.set FRAME, 0x0400           // data RAM: the frame being sent, one word per LED (G, R, B, 0)

.set ANIM_RAW, 1
.set ANIM_FADE, 2
.set ANIM_SPIN, 3
.set ANIM_PULSE, 4
.set ANIM_FLASH, 5

// Registers that live through the main loop:
//   r14 animation, r15 time (ms), r16 colour, r17 time into the animation (ms)
//   r18 CYCLE at the start of the current frame slot, r19 FRAME_CYCLES
//   r20 MARKER_ADDR, r21 MARKER, r22 frames sent, r23 RESTART_AT, r24 BLOCK_ADDR, r25 CONTROL
// r3.w2 holds the return address of call (r30.w0, the classic default, would put it on the
// pins); r1, r2, r4, r12 and r13 belong to the sender.
.setcallreg r3.w2

.origin 0
start:
    clr r30, r30, PIN
    mov r19, FRAME_CYCLES
    mov r20, MARKER_ADDR
    mov r21, MARKER
    ldi r22, 0
    mov r23, RESTART_AT
    mov r24, BLOCK_ADDR
    mov r25, CONTROL
    ldi r14, 0
    ldi r15, 0
    ldi r16, 0
    ldi r17, 0
    sbbo &r21, r20, 0, 4
    sbbo &r22, r20, 4, 4
    call restart_counter
    ldi r18, 0
    qba next_slot                 // the first frame after a full slot of low: a clean latch

main:
    sbbo &r21, r20, 0, 4          // the trace marker, kept even if the host clears it
    lbbo &r6, r24, 0, 4
    qbne render, r6, COMMAND_POSTED
    lbbo &r14, r24, 4, 12         // animation, time, colour
    ldi r6, 0
    sbbo &r6, r24, 0, 4           // acknowledged
    ldi r17, 0
    qbbc render, r15, 31
    ldi r15, 0                    // 2^31 ms or more: as 0

// r27: the brightness factor, out of 256; r26: the one lit LED, or LEDS for all of them.
render:
    mov r26, LEDS
    mov r27, 256
    qbeq dark, r14, 0             // off, or a code we do not know
    qblt dark, r14, ANIM_FLASH
    qbeq fill, r15, 0             // no period: steady
    qbeq fill, r14, ANIM_RAW
    qbeq fade, r14, ANIM_FADE
    qbeq spin, r14, ANIM_SPIN
    qbeq pulse, r14, ANIM_PULSE
    qbeq flash, r14, ANIM_FLASH
dark:
    ldi r27, 0
    qba fill

fade:
    qble fill, r17, r15           // done fading: steady
    call fraction
    lsr r9, r8, 8                 // brightness 0..255
    qba brightness

pulse:
    call fraction
    lsr r9, r8, 7                 // 0..511 over the period
    qbge brightness, r9, 255      // rising half
    mov r6, 511
    sub r9, r6, r9                // falling half
    qba brightness

flash:
    lsl r6, r17, 1
    qbgt fill, r6, r15            // first half of the period: on
    qba dark

spin:
    call spin_position
    mov r26, r8                   // the lit LED
    qba fill

brightness:                       // r9: perceived brightness 0..255
    lsl r9, r9, 2
    lbbo &r27, r9, CURVE, 4

// The colour at factor r27, as the chain takes it: green, red, blue, most significant first.
fill:
    ldi r7, 0
    mov r9, r16.b3
    mov r10, r27
    call multiply
    mov r7.b2, r8.b1              // red * factor / 256
    mov r9, r16.b2
    mov r10, r27
    call multiply
    mov r7.b3, r8.b1              // green
    mov r9, r16.b1
    mov r10, r27
    call multiply
    mov r7.b1, r8.b1              // blue
    mov r11, LEDS
    ldi r12, FRAME
    ldi r13, 0
fill_led:
    mov r6, r7
    qbeq fill_store, r26, r11     // every LED lit
    qbeq fill_store, r13, r26     // the lit one
    ldi r6, 0
fill_store:
    sbbo &r6, r12, 0, 4
    add r12, r12, 4
    add r13, r13, 1
    qbne fill_led, r13, r11

// Sends the frame. Every bit takes 250 cycles from its rising edge to the next one; the
// cycle of each instruction after the rising edge (T) is in the comments. Both paths of a
// bit meet at `bit_done` at T 235, and every way back to `bit` arrives at T 250.
send:
    ldi r12, FRAME
    mov r13, LEDS
    lbbo &r1, r12, 0, 4           // r1: the LED's bits, left-aligned
    add r12, r12, 4
    ldi r2, 24                    // bits left of this LED
bit:
    set r30, r30, PIN             // T 0
    qbbs bit_one, r1, 31          // T 1
    ldi r4, 33                    // T 2
zero_high:
    sub r4, r4, 1                 // T 3..68
    qbne zero_high, r4, 0
    nop                           // T 69
    clr r30, r30, PIN             // T 70: high 0.35 us
    ldi r4, 81                    // T 71
zero_low:
    sub r4, r4, 1                 // T 72..233
    qbne zero_low, r4, 0
    qba bit_done                  // T 234
bit_one:
    ldi r4, 68                    // T 2
one_high:
    sub r4, r4, 1                 // T 3..138
    qbne one_high, r4, 0
    nop                           // T 139
    clr r30, r30, PIN             // T 140: high 0.7 us
    ldi r4, 46                    // T 141
one_low:
    sub r4, r4, 1                 // T 142..233
    qbne one_low, r4, 0
    nop                           // T 234
bit_done:
    lsl r1, r1, 1                 // T 235
    sub r2, r2, 1                 // T 236
    qbeq next_led, r2, 0          // T 237
    ldi r4, 5                     // T 238
bit_pad:
    sub r4, r4, 1                 // T 239..248
    qbne bit_pad, r4, 0
    qba bit                       // T 249
next_led:
    sub r13, r13, 1               // T 238
    qbeq frame_sent, r13, 0       // T 239
    lbbo &r1, r12, 0, 4           // T 240..242
    add r12, r12, 4               // T 243
    ldi r2, 24                    // T 244
    nop                           // T 245
    ldi r4, 1                     // T 246
led_pad:
    sub r4, r4, 1                 // T 247..248
    qbne led_pad, r4, 0
    qba bit                       // T 249

frame_sent:
    add r22, r22, 1
    sbbo &r22, r20, 4, 4          // frames sent
    mov r4, RESET_CYCLES / 2
latch:
    sub r4, r4, 1
    qbne latch, r4, 0

// The animation's clock: one frame later. Fade stops at its end; the others wrap round.
    qbeq next_slot, r15, 0
    add r17, r17, FRAME_MS
    qbne wrap, r14, ANIM_FADE
    min r17, r17, r15
    qba next_slot
wrap:
    qbgt next_slot, r17, r15
    sub r17, r17, r15
    qba wrap

// Waits for the next frame slot, FRAME_CYCLES after the last one began.
next_slot:
    lbbo &r5, r25, 0x0c, 4        // CYCLE
    sub r6, r5, r18               // into this slot (modulo 2^32, across a restart too)
    qbgt next_slot, r6, r19
    add r18, r18, r19
    sub r6, r6, r19
    qbgt on_time, r6, r19
    mov r18, r5                   // a whole slot behind (a chain too long): start afresh
on_time:
    qbgt main, r18, r23
    call restart_counter
    sub r18, r18, r5              // the slot start, counted from the restart
    sub r18, r18, COUNTER_PAUSE
    qba main

// r5 = CYCLE as it stood; the counter then counts again from 0.
restart_counter:
    lbbo &r6, r25, 0, 4           // CONTROL
    set r6, r6, 0                 // SOFT_RST_N: a 0 would reset the core
    clr r6, r6, 3                 // COUNTER_ENABLE
    sbbo &r6, r25, 0, 4
    lbbo &r5, r25, 0x0c, 4
    ldi r8, 0
    sbbo &r8, r25, 0x0c, 4        // CYCLE can be cleared only while it stands still
    set r6, r6, 3
    sbbo &r6, r25, 0, 4
    ret

// r8 = r17 * 65536 / r15, rounded down, for r17 < r15 < 2^31. Uses r9 to r11.
fraction:
    mov r9, r17
    ldi r8, 0
    ldi r11, 16
fraction_bit:
    lsl r9, r9, 1
    lsl r8, r8, 1
    qbgt fraction_next, r9, r15
    sub r9, r9, r15
    or r8, r8, 1
fraction_next:
    sub r11, r11, 1
    qbne fraction_bit, r11, 0
    ret

// r8 = r17 * LEDS / r15 rounded down, for r17 < r15 < 2^31: the LED a spin has reached,
// exactly (LED k from time k * r15 / LEDS on). The product takes up to 43 bits, so it is
// formed in r12:r11 and divided bit by bit. Uses r9 to r13.
spin_position:
    mov r9, r17                   // r10:r9, the multiplicand, doubled at each step
    ldi r10, 0
    ldi r11, 0
    ldi r12, 0
    mov r13, LEDS
spin_multiply:
    qbeq spin_divide, r13, 0
    qbbc spin_double, r13, 0
    add r11, r11, r9
    adc r12, r12, r10
spin_double:
    lsl r10, r10, 1
    qbbc spin_double_low, r9, 31
    or r10, r10, 1
spin_double_low:
    lsl r9, r9, 1
    lsr r13, r13, 1
    qba spin_multiply
spin_divide:                      // r8 = r12:r11 / r15, the remainder in r9
    ldi r8, 0
    ldi r9, 0
    ldi r13, 64
spin_divide_bit:
    lsl r9, r9, 1
    qbbc spin_shift_high, r12, 31
    or r9, r9, 1
spin_shift_high:
    lsl r12, r12, 1
    qbbc spin_shift_low, r11, 31
    or r12, r12, 1
spin_shift_low:
    lsl r11, r11, 1
    lsl r8, r8, 1
    qbgt spin_divide_next, r9, r15
    sub r9, r9, r15
    or r8, r8, 1
spin_divide_next:
    sub r13, r13, 1
    qbne spin_divide_bit, r13, 0
    ret

// r8 = r9 * r10 by shifts and adds (no multiplier set-up needed). Uses r9 and r10.
multiply:
    ldi r8, 0
multiply_bit:
    qbeq multiply_done, r10, 0
    qbbc multiply_next, r10, 0
    add r8, r8, r9
multiply_next:
    lsl r9, r9, 1
    lsr r10, r10, 1
    qba multiply_bit
multiply_done:
    ret

// data.bin: the brightness curve (make-curve prints it).
.data
.word 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1
.word 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2
.word 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6
.word 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 11, 11, 11, 12
.word 12, 13, 13, 14, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19
.word 20, 21, 21, 22, 22, 23, 23, 24, 25, 25, 26, 27, 27, 28, 28, 29
.word 30, 31, 31, 32, 33, 33, 34, 35, 36, 36, 37, 38, 39, 39, 40, 41
.word 42, 43, 44, 44, 45, 46, 47, 48, 49, 50, 51, 51, 52, 53, 54, 55
.word 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 70, 71, 72
.word 73, 74, 75, 76, 77, 78, 80, 81, 82, 83, 84, 86, 87, 88, 89, 91
.word 92, 93, 94, 96, 97, 98, 100, 101, 102, 104, 105, 106, 108, 109, 110, 112
.word 113, 115, 116, 118, 119, 120, 122, 123, 125, 126, 128, 129, 131, 132, 134, 136
.word 137, 139, 140, 142, 143, 145, 147, 148, 150, 152, 153, 155, 157, 158, 160, 162
.word 164, 165, 167, 169, 171, 172, 174, 176, 178, 179, 181, 183, 185, 187, 189, 191
.word 192, 194, 196, 198, 200, 202, 204, 206, 208, 210, 212, 214, 216, 218, 220, 222
.word 224, 226, 228, 230, 232, 234, 237, 239, 241, 243, 245, 247, 249, 252, 254, 256
