// SPDX-License-Identifier: MIT
#include "encoding_cases.h"

namespace pruss_asm_test {

// The core's documented encodings, as a real assembler wrote them or as checked against the
// documented field layouts.
const std::vector<EncodingCase>& reference_encodings()
{
    static const std::vector<EncodingCase> cases = {
        {"wbs r31, 31", {0xC91FFF00}},
        {"qbbc $, r31, 31", {0xC91FFF00}},
        {"ldi r17.w2, 0", {0x240000D1}},
        {"ldi r17.w0, 17", {0x24001191}},
        {"sbco r17, c0, 0x24, 4", {0x81242091}},
        {"mov r0, 0", {0x240000E0}},
        {"mov r1, 0x2202C", {0x240002C1, 0x24202C81}},
        {"sbbo r0, r1, 0, 4", {0xE1002180}},
        {"mov r17, 10", {0x24000AF1}},
        {"sbco r17, c31, 0, 4", {0x81003F91}},
        {"mov r31.b0, 34", {0x2400221F}},
        {"halt", {0x2A000000}},
        {"add r2, r2, 1", {0x0101E2E2}},
        {"sub r1, r1, 1", {0x0501E1E1}},
        {".origin 2\nqbne -2, r1, 0", {0, 0, 0x6F00E1FE}},
        {"not r4.w0, r1.b0", {0x17000184}},
        {"lmbd r0, r16, 1", {0x2701F0E0}},
        {"clr r3, r3, 2", {0x1D02E3E3}},
        {"set r30, r30, 15", {0x1F0FFEFE}},
        {"and r1, r2, r2", {0x10E2E2E1}},
        {"mov r1, r2", {0x10E2E2E1}},
        {"or r1, r2, 0", {0x1300E2E1}},
        {"qbgt +1, r2.w0, 5", {0x61058201}},
        {"qbbs +3, r1.b1, 5", {0xD1052103}},
        {"qba 0", {0x79000000}},
        {"jmp 5", {0x21000500}},
        {"jmp r30.w0", {0x209E0000}},
        {"jal r30.w0, 3", {0x2300039E}},
        {"loop +2, 5", {0x31040002}},
        {"loop +2, r28", {0x30FC0002}},
        {"iloop +2, 5", {0x31048002}},
        {"zero &r0, 8", {0x2EFF8380}},
        {"fill &r1.b1, 2", {0x2EFF00A1}},
        {"xout 10, r2, 8", {0x2F050382}},
        {"xin 10, r2, 8", {0x2E850382}},
        {"xchg 10, r2, 8", {0x2F850382}},
        {"xin 0, r26, 8", {0x2E80039A}},
        {"xout 0, r25, 1", {0x2F000019}},
        {"lbbo &r2.b2, r5, 1, 5", {0xF1014542}},
        {"lbbo &r3, r1, r2.w0, b0", {0xFE82C103}},
        {"lbco &r2, c24, 0, 8", {0x91007882}},
        {"sbco &r2, c28, 8, 4", {0x81083C82}},
        {"slp 0", {0x3E000000}},
        {"slp 1", {0x3E800000}},
        {"wbs r31, 30", {0xC91EFF00}},
        {"nop", {0x12E0E0E0}},
        // Store a value to shared RAM, signal, halt.
        {"ldi r0, 0x100\n"
                     "mov r1, 0x22028\n"
                     "sbbo r0, r1, 0, 4\n"
                     "mov r2, 0xCAFEBABE\n"
                     "sbco r2, c28, 8, 4\n"
                     "mov r31.b0, 35\n"
                     "halt\n",
                     {0x240100E0, 0x240002C1, 0x24202881, 0xE1002180, 0x24CAFEC2, 0x24BABE82, 0x81083C82, 0x2400231F,
                      0x2A000000}},
        // A counted loop with a backward branch.
        {"      ldi r1, 10\n"
                     "      ldi r2, 0\n"
                     "top:  add r2, r2, 1\n"
                     "      sub r1, r1, 1\n"
                     "      qbne top, r1, 0\n"
                     "      halt\n",
                     {0x24000AE1, 0x240000E2, 0x0101E2E2, 0x0501E1E1, 0x6F00E1FE, 0x2A000000}},
        // A hardware loop of five iterations.
        {"ldi r2, 0\nloop end, 5\nadd r2, r2, 3\nend: halt\n",
                     {0x240000E2, 0x31040002, 0x0103E2E2, 0x2A000000}},
        {"slp 1\nldi r1, 1\nhalt", {0x3E800000, 0x240001E1, 0x2A000000}}};
        return cases;
    }

    // Each instruction in each of its operand forms, the words worked out from the field layouts.
    const std::vector<EncodingCase>& instruction_forms()
    {
    static const std::vector<EncodingCase> cases = {
        // ALU: every sub-op, register and immediate second operands, every field selector.
        {"add r1, r2, r3", {0x00E3E2E1}},
        {"adc r1.b0, r2.b1, r3.b2", {0x02432201}},
        {"sub r1.b3, r2.w0, 255", {0x05FF8261}},
        {"suc r1.w1, r2.w2, r3.w0", {0x0683C2A1}},
        {"lsl r4, r4, 4", {0x0904E4E4}},
        {"lsr r3, r1, 36", {0x0B24E1E3}},
        {"rsb r20, r15, r16", {0x0CF0EFF4}},
        {"rsc r21, r15, r16", {0x0EF0EFF5}},
        {"and r1, r1, 0xff", {0x11FFE1E1}},
        {"or r29, r29, #1", {0x1301FDFD}},
        {"xor r0.w2, r0.w2, r1.w2", {0x14C1C0C0}},
        {"min r5, r1, 7", {0x1907E1E5}},
        {"max r6, r1, 7", {0x1B07E1E6}},
        {"ADD R1, R2.W1, 0X10", {0x0110A2E1}},
        {"add r1, r2.w1.b1, 1", {0x010142E1}},  // r2.w1.b1 is r2.b2
        // CLR and SET: all five forms, and a register bit number.
        {"clr r7, r1, 0", {0x1D00E1E7}},
        {"clr r7, 3", {0x1D03E7E7}},
        {"clr r7, r1.t3", {0x1D03E1E7}},
        {"clr r7.t3", {0x1D03E7E7}},
        {"set r8.b0, r8.b0, 9", {0x1F090808}},
        {"set r1, r2, r3.b0", {0x1E03E2E1}},
        {"set r30.w0.t15", {0x1F0F9E9E}},
        {"set r5.t31", {0x1F1FE5E5}},
        // LDI, MOV, LDI32.
        {"ldi r1.b1, 0xAB", {0x2400AB21}},
        {"ldi r1, 65535", {0x24FFFFE1}},
        {"ldi r1.b3, 255", {0x2400FF61}},
        {"mov r1, 0x12345678", {0x241234C1, 0x24567881}},
        {"mov r1, 0x10000", {0x240001C1, 0x24000081}},
        {"mov r1, 0xffff", {0x24FFFFE1}},
        {"mov r1, -1", {0x24FFFFC1, 0x24FFFF81}},
        {"mov r1.w0, -1", {0x24FFFF81}},
        {"mov r1.b2, r2.b3", {0x10626241}},
        // Each field takes its lowest signed and its highest unsigned value.
        {"mov r1.b0, -128", {0x24008001}},
        {"mov r1.b0, 255", {0x2400FF01}},
        {"mov r1.w0, -32768", {0x24800081}},
        {"mov r1, -2147483648", {0x248000C1, 0x24000081}},
        {"mov r1, 0xFFFFFFFF", {0x24FFFFC1, 0x24FFFF81}},
        {"ldi32 r4, -2147483648", {0x248000C4, 0x24000084}},
        // Numbers: the last digit of each base.
        {"ldi r1, 0b101", {0x240005E1}},
        {"ldi r1, 0xfF", {0x2400FFE1}},
        {"ldi r1, 109", {0x24006DE1}},
        {"ldi32 r4, 5", {0x240000C4, 0x24000584}},
        {"ldi32 r4, 0xDEADBEEF", {0x24DEADC4, 0x24BEEF84}},
        // LMBD with a register.
        {"lmbd r2, r14.w0, r3.b0", {0x26038EE2}},
        // Jumps and calls; call and ret keep the return address in r30.w0 unless .setcallreg
        // names another field.
        {"jmp r1", {0x20E10000}},
        {"jal r30.w0, r2", {0x22E2009E}},
        {"call 7", {0x2300079E}},
        {"call r5.w0", {0x2285009E}},
        {"ret", {0x209E0000}},
        {".setcallreg r29.w2\ncall 3\nret", {0x230003DD, 0x20DD0000}},
        {".setcallreg r3.w2\ncall 7\nret", {0x230007C3, 0x20C30000}},
        {".setcallreg R0.W1\ncall 1", {0x230001A0}},
        {"jmp 2047", {0x2107FF00}},
        {"nop\nf: halt\nstart: call f\njmp start", {0x12E0E0E0, 0x2A000000, 0x2300019E, 0x21000200}},
        // Quick branches: each condition, register operand, forward and backward, both ends.
        {"qbgt +1, r1, r2", {0x60E2E101}},
        {"qbge +1, r1, 5", {0x7105E101}},
        {"qblt +1, r1.b0, 5", {0x49050101}},
        {"qble +1, r1, 5", {0x5905E101}},
        {"qbeq +1, r1, 5", {0x5105E101}},
        {"qbne +1, r1, 5", {0x6905E101}},
        {"qba +511", {0x7B0000FF}},
        {"qble +511, r1, r1", {0x5AE1E1FF}},
        {".origin 512\nqba -512", [] {
                         std::vector<uint32_t> words(512, 0);
                         words.push_back(0x7D000000);
                         return words;
                     }()},
        {"l: qba l", {0x79000000}},
        // Loops: the farthest end, and the fewest and most iterations.
        {"loop +255, 5", {0x310400FF}},
        {"loop +2, 1", {0x31000002}},
        {"loop +2, 256", {0x31FF0002}},
        // Bit branches and waits, in each form.
        {"qbbc +2, r1, 31", {0xC91FE102}},
        {"qbbs +2, r31.t30", {0xD11EFF02}},
        {"qbbs +2, r1, r2.b0", {0xD002E102}},
        {"wbc r31.t31", {0xD11FFF00}},
        {"wbs r31.t30", {0xC91EFF00}},
        {"wbc r2.w1, 3", {0xD103A200}},
        // Bursts: register and immediate offsets, start bytes, lengths 1, 124 and b1..b3.
        {"lbbo r0, r1, 0, 1", {0xF1000100}},
        {"lbbo &r0, r1, 0, 124", {0xFF00A180}},
        {"sbbo &r1.w1, r2, r3, b1", {0xEEE3C2A1}},
        {"lbbo r2.b3, r4, 255, b3", {0xFFFFE4E2}},
        {"lbbo &r31, r1, 0, 4", {0xF100219F}},
        {"sbco r1, c3, r2.w0, 16", {0x8082E381}},
        {"lbco &r4, c31, 4, b2", {0x9F04FF04}},
        {"lbbo &r31.b1, r1, 0, 3", {0xF100213F}},
        // Transfers.
        {"xin 11, &r2.b1, 3", {0x2E858122}},
        {"xout 12, r0, b0", {0x2F063E00}},
        {"xchg 14, r29, 4", {0x2F87019D}},
        {"xin 253, r2, 4", {0x2EFE8182}},
        {"xin 10, &r29, 8", {0x2E85039D}},
        {"zero 123, 1", {0x2EFF807E}},
        {"zero 0, 124", {0x2EFFBD80}},
        {"zero 9, 2", {0x2EFF80A2}},
        {"fill &r30, 4", {0x2EFF019E}}};
        return cases;
    }

    }  // namespace pruss_asm_test
