// SPDX-License-Identifier: MIT
// The disassembler's listings are assembler input: assembling a program, listing its image
// and assembling the listing gives the same words, each instruction listed as an instruction.
#include "assembler.h"
#include "disasm.h"
#include "encoding_cases.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pruss_asm_test::EncodingCase;

std::string errors_of(const pruss_asm::Assembly& assembly)
{
    std::string text;
    for (const auto& e : assembly.errors) text += std::to_string(e.line) + ": " + e.reason + "\n";
    return text;
}

// Lists the image and assembles the listing again: the words must come back, and every
// instruction must be listed as one (a word the disassembler gave up on would come back
// unchanged too, proving nothing).
void expect_listing_round_trips(const pruss_asm::Assembly& original)
{
    ASSERT_TRUE(original.ok()) << errors_of(original);
    const std::string listing = pru_core::listing(original.text);
    EXPECT_EQ(listing.find(".word"), std::string::npos) << listing;
    const pruss_asm::Assembly again = pruss_asm::assemble(listing);
    ASSERT_TRUE(again.ok()) << listing << errors_of(again);
    EXPECT_EQ(again.text, original.text) << listing;
}

class RoundTrip : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(RoundTrip, ListingAssemblesToTheSameWords)
{
    // The image fills instruction RAM so that every branch lands inside it: the listing
    // names targets outside its image as .word.
    expect_listing_round_trips(pruss_asm::assemble(GetParam().source + "\n.origin 2047\nhalt\n"));
}

INSTANTIATE_TEST_SUITE_P(Reference, RoundTrip, ::testing::ValuesIn(pruss_asm_test::reference_encodings()));
INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip, ::testing::ValuesIn(pruss_asm_test::instruction_forms()));

TEST(RoundTripProgram, AllFormsInOneImage)
{
    std::string source;
    for (const auto* cases : {&pruss_asm_test::reference_encodings(), &pruss_asm_test::instruction_forms()})
        for (const EncodingCase& c : *cases)
            if (c.source.find(".origin") == std::string::npos && c.source.find(".setcallreg") == std::string::npos)
                source += c.source + "\n";
    const pruss_asm::Assembly original = pruss_asm::assemble(source);
    ASSERT_TRUE(original.ok()) << errors_of(original);
    const pruss_asm::Assembly again = pruss_asm::assemble(pru_core::listing(original.text));
    ASSERT_TRUE(again.ok()) << errors_of(again);
    EXPECT_EQ(again.text, original.text);
}

TEST(RoundTripProgram, ListingWithAnOrigin)
{
    const pruss_asm::Assembly original = pruss_asm::assemble("start: ldi r1, 3\nqbne start, r1, 0\njmp start\n");
    ASSERT_TRUE(original.ok()) << errors_of(original);
    // The same words placed at word 100: the listing starts with .origin 100.
    std::vector<uint32_t> relocated = pruss_asm::assemble(".origin 100\nstart: ldi r1, 3\nqbne start, r1, 0\n"
                                                          "jmp start\n").text;
    const std::vector<uint32_t> tail(relocated.begin() + 100, relocated.end());
    const pruss_asm::Assembly again = pruss_asm::assemble(pru_core::listing(tail, 100));
    ASSERT_TRUE(again.ok()) << errors_of(again);
    EXPECT_EQ(again.text, relocated);
}

size_t count_of(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// Images full of random words: whatever the disassembler lists as an instruction assembles
// back to that same word.
TEST(RoundTripProgram, RandomWords)
{
    std::mt19937 random(20261220);
    for (int image = 0; image < 40; ++image) {
        std::vector<uint32_t> words(2048);
        for (uint32_t& word : words) word = static_cast<uint32_t>(random());
        const std::string listing = pru_core::listing(words);
        // About half of all words are instructions; a listing of mostly .word proves little.
        EXPECT_LT(count_of(listing, "    .word"), 1400u);
        const pruss_asm::Assembly again = pruss_asm::assemble(listing);
        ASSERT_TRUE(again.ok()) << errors_of(again).substr(0, 2000);
        ASSERT_EQ(again.text, words);
    }
}

// Words the core decodes that pruss-asm refuses to write: a loop ending one word after it, a
// transfer from r31 with its length in r0.bN. The listing gives them as .word, so it still
// assembles, to the same words.
TEST(RoundTripProgram, WordsTheAssemblerRefusesAreListedAsWords)
{
    for (uint32_t word : {0x31040001u, 0x31048001u, 0x30000001u, 0x2E853E1Fu}) {
        const std::string listing = pru_core::listing({word});
        EXPECT_EQ(listing.rfind("    .word 0x", 0), 0u) << listing;
        const pruss_asm::Assembly again = pruss_asm::assemble(listing);
        ASSERT_TRUE(again.ok()) << listing << errors_of(again);
        EXPECT_EQ(again.text, std::vector<uint32_t>{word});
    }
    // Their neighbours are instructions: the smallest loop end, the last register on the bus.
    for (uint32_t word : {0x31040002u, 0x2E853E1Eu}) {
        const std::string listing = pru_core::listing({word, 0x2A000000u, 0x2A000000u});
        EXPECT_EQ(listing.find(".word"), std::string::npos) << listing;
    }
}

TEST(RoundTripProgram, DemoFirmware)
{
    std::ifstream file(PRUSS_DEMO_SOURCE);
    ASSERT_TRUE(file) << PRUSS_DEMO_SOURCE;
    std::ostringstream source;
    source << file.rdbuf();
    expect_listing_round_trips(pruss_asm::assemble(source.str()));
}

}  // namespace
