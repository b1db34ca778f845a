// ranger.p: an ultrasonic range finder (HC-SR04 style) on PRU0. The trigger is GPIO1_13
// (P8_11 on a BeagleBone Black), the echo GPIO1_12 (P8_12), both reached through the OCP
// master port; the host makes the trigger an output before it starts this. Every 60 ms: a
// 10 us trigger pulse, then the echo's length in cycles (the IEP counter counts every one)
// into data RAM word 0, the number of measurements into word 1, and event 19 to the host.
        .origin 0
        .entrypoint start

#define GPIO1_REGS          0x4804c100  // GPIO1 + 0x100: the registers below in an 8-bit offset
#define GPIO_DATAIN         0x38
#define GPIO_CLEARDATAOUT   0x90
#define GPIO_SETDATAOUT     0x94
#define TRIGGER             13
#define ECHO                12
#define IEP_COUNT           0x0c
#define PRU0_ARM_INTERRUPT  19

start:
        LBCO    r0, C4, 4, 4                // SYSCFG
        CLR     r0, r0, 4                   // STANDBY_INIT: open the OCP master port
        SBCO    r0, C4, 4, 4
        MOV     r1, 0x111                   // the IEP counts one a cycle
        SBCO    r1, C26, 0, 4
        MOV     r10, GPIO1_REGS
        MOV     r11, 1 << TRIGGER
        MOV     r12, 0                      // measurements so far
measure:
        SBBO    r11, r10, GPIO_SETDATAOUT, 4
        MOV     r2, 1000                    // 10 us, two cycles a pass
pulse:
        SUB     r2, r2, 1
        QBNE    pulse, r2, 0
        SBBO    r11, r10, GPIO_CLEARDATAOUT, 4
rise:
        LBBO    r3, r10, GPIO_DATAIN, 4
        QBBC    rise, r3, ECHO
        LBCO    r4, C26, IEP_COUNT, 4
fall:
        LBBO    r3, r10, GPIO_DATAIN, 4
        QBBS    fall, r3, ECHO
        LBCO    r5, C26, IEP_COUNT, 4
        SUB     r5, r5, r4
        ADD     r12, r12, 1
        SBCO    r5, C24, 0, 4
        SBCO    r12, C24, 4, 4
        MOV     r31.b0, PRU0_ARM_INTERRUPT + 16
        MOV     r2, 6000000                 // the rest of 60 ms
rest:
        SUB     r2, r2, 1
        QBNE    rest, r2, 0
        QBA     measure
