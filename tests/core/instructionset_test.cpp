/*
 * Checks the instruction table by running all 65,536 words through the linear search. The
 * precomputed index must give the same row for each word. Tallies of first matches then show which
 * rows can't be reached and how words divide between an alias and its general form. Row order
 * matters throughout, since the earliest matching row takes the word.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string_view>

#include "avr_disasm.h"
#include "avr_instructionset.h"

namespace tarnwick {
namespace {

TEST(InstructionSet, IndexAgreesWithTheLinearSearchForEveryWord) {
    // The counter is wider than a word: a 16-bit one would wrap to 0 after 0xFFFF and the loop
    // would not end.
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        ASSERT_EQ(firstMatchIndex[word], lookupInstruction(static_cast<uint16_t>(word), 0))
            << "word 0x" << std::hex << word;
    }
}

// How many words each row is the first match for, over all 65,536 words.
std::array<int, instructionSetSize> firstMatchCounts() {
    std::array<int, instructionSetSize> counts{};
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        ++counts[static_cast<std::size_t>(lookupInstruction(static_cast<uint16_t>(word), 0))];
    }
    return counts;
}

TEST(InstructionSet, RowsShadowedByEarlierRowsAreNeverFirst) {
    const auto counts = firstMatchCounts();
    const std::set<int> neverFirst = {32, 41, 46, 51, 82, 83, 86, 126, 141};
    int rowsFirstSomewhere = 0;
    for (int row = 0; row < instructionSetSize; ++row) {
        // Comparing the two conditions fails both ways: for a listed row that wins a word, and for
        // an unlisted row that wins none.
        EXPECT_EQ(counts[row] == 0, neverFirst.count(row) == 1)
            << "row " << row << " " << instructionSet[row].mnemonic;
        rowsFirstSomewhere += counts[row] > 0;
    }
    // With the 9 shadowed rows this makes 145, so row 144 below is the last.
    EXPECT_EQ(rowsFirstSomewhere, 136);
    EXPECT_EQ(counts[144], 1554); // words that are no instruction
}

TEST(InstructionSet, AliasesTakeTheirWordsFromTheGeneralForms) {
    const auto counts = firstMatchCounts();
    // Finds a row by mnemonic and pattern together, since clr and eor share 0x2400.
    const auto row = [](std::string_view mnemonic, uint16_t pattern) {
        for (int index = 0; index < instructionSetSize; ++index) {
            if (instructionSet[index].mnemonic == mnemonic &&
                instructionSet[index].opcodeMask == pattern) {
                return index;
            }
        }
        return -1;
    };
    // clr, lsl, rol and tst take the 32 words whose two register fields are equal.
    EXPECT_EQ(counts[row("clr", 0x2400)], 32);
    // Two five-bit register fields give 1024 words, less those clr takes.
    EXPECT_EQ(counts[row("eor", 0x2400)], 1024 - 32);
    EXPECT_EQ(counts[row("lsl", 0x0C00)], 32);
    EXPECT_EQ(counts[row("rol", 0x1C00)], 32);
    EXPECT_EQ(counts[row("tst", 0x2000)], 32);
    // ser is ldi with 0xFF.
    EXPECT_EQ(counts[row("ser", 0xEF0F)], 16);
    // Twelve operand bits give 4096 words; ser takes one for each of 16 registers.
    EXPECT_EQ(counts[row("ldi", 0xE000)], 4096 - 16);
}

TEST(InstructionSet, MnemonicsFitTheirField) {
    for (const auto &info : instructionSet) {
        const std::string_view mnemonic(info.mnemonic);
        EXPECT_GE(mnemonic.size(), 2U);
        EXPECT_LE(mnemonic.size(), 6U);
    }
    // Two names at the six-letter limit, compared up to their terminators.
    EXPECT_STREQ(instructionSet[9].mnemonic, "eicall");
    EXPECT_STREQ(instructionSet[96].mnemonic, "fmulsu");
}

} // namespace
} // namespace tarnwick
