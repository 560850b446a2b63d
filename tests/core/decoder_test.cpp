/*
 * Checks an AVR instruction decoder against fixed expectations and against its own slower building
 * blocks. A word is matched to a row of instructionSet, its operand fields are gathered through
 * bit masks, and the raw fields are then normalised into register numbers, constants and byte
 * distances. Two-word instructions are carried between calls in the AVR_Long_Instruction_ globals,
 * so tests that decode through disassembleInstruction call resetDecoderState first. Expected rows
 * are plain indexes into instructionSet, which ties the tests to the order of that table. The
 * later tests run through all 65536 words and compare the different decoding paths with each
 * other.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "avr_disasm.h"

namespace tarnwick {
namespace {

// One word with the table index it must match and its operands in slot order, already normalised.
// The length of operands is itself an expectation: it must equal the row's numOperands.
struct SingleWordCase {
    uint16_t word;
    int row;
    std::vector<int32_t> operands;
};

class SingleWord : public ::testing::TestWithParam<SingleWordCase> {};

TEST_P(SingleWord, DecodesToItsRowAndNormalisedOperands) {
    const SingleWordCase &c = GetParam();
    // The two-word state is global. With a first word still pending from an earlier test, c.word
    // would be taken as its second word instead of being decoded.
    resetDecoderState();
    _disassembledInstruction d{};
    d.alternateInstruction = &d; // must come back empty
    ASSERT_EQ(disassembleInstruction(&d, {0x0100, c.word}), resultOk);
    EXPECT_EQ(AVR_Long_Instruction_State, longIdle);
    EXPECT_EQ(d.address, 0x0100U);
    EXPECT_EQ(d.alternateInstruction, nullptr);
    // This has to be fatal, as the lines below read through d.instruction. The pointer difference
    // in the message turns a wrong match back into a table index.
    ASSERT_EQ(d.instruction, &instructionSet[c.row])
        << "got row " << d.instruction - &instructionSet[0];
    // Stops before the loop when the counts differ, so each slot compared below is one the row
    // really uses.
    ASSERT_EQ(d.instruction->numOperands, static_cast<int32_t>(c.operands.size()));
    for (std::size_t slot = 0; slot < c.operands.size(); ++slot) {
        EXPECT_EQ(d.operands[slot], c.operands[slot]) << "operand " << slot;
    }
}

// Branch and jump distances are signed word counts, doubled to bytes. In 0xF3F1 the seven bits
// under 0x03F8 give 0x7E, which is -2 words, so the operand is -4. In 0xCBFF the low twelve bits
// give 0xBFF, which is -1025 words, so it is -2050. Values on both sides of the sign change are
// listed: 0xC3FF gives 2046, 0xC800 gives -4096. Register fields that cover only part of the
// register file are offset or scaled: 0x96FF holds pair 3, which becomes 24 + 2 * 3 = 30.
INSTANTIATE_TEST_SUITE_P(
    Words, SingleWord,
    ::testing::Values(
        // Rows without operands, the catch-all and its full word.
        SingleWordCase{0x0000, 15, {}}, SingleWordCase{0xFFFF, 144, {0xFFFF}},
        SingleWordCase{0x95E8, 27, {}}, SingleWordCase{0x95F8, 28, {0}},
        // Named flag instructions win over bclr and bset.
        SingleWordCase{0x9488, 1, {}}, SingleWordCase{0x9478, 20, {}},
        // Aliases with a ghost register, and the general forms beside them.
        SingleWordCase{0x2411, 53, {1}}, SingleWordCase{0x2412, 93, {1, 2}},
        SingleWordCase{0x0C11, 60, {1}}, SingleWordCase{0x1C22, 71, {2}},
        SingleWordCase{0x2033, 75, {3}}, SingleWordCase{0x0C12, 77, {1, 2}},
        // ser is ldi with 0xFF; andi and ori hide cbr and sbr.
        SingleWordCase{0xEF0F, 73, {16}}, SingleWordCase{0xEF0E, 109, {16, 254}},
        SingleWordCase{0x7000, 80, {16, 0}}, SingleWordCase{0x6000, 118, {16, 0}},
        // Register and constant normalisations.
        SingleWordCase{0x96FF, 78, {30, 63}}, SingleWordCase{0x9700, 125, {24, 0}},
        SingleWordCase{0x01FF, 113, {30, 30}}, SingleWordCase{0x03FF, 96, {23, 23}},
        SingleWordCase{0x02FF, 115, {31, 31}}, SingleWordCase{0x9FFF, 114, {31, 31}},
        SingleWordCase{0xB000, 97, {0, 0}}, SingleWordCase{0xBFFF, 119, {63, 31}},
        SingleWordCase{0x94FB, 30, {15}}, SingleWordCase{0x9A2D, 122, {5, 5}},
        SingleWordCase{0xFE0F, 144, {0xFE0F}}, SingleWordCase{0xFE07, 128, {0, 7}},
        // Pointer forms and displacements: zero displacements list as ld and st.
        SingleWordCase{0x8008, 101, {0, 0}}, SingleWordCase{0x800F, 107, {0, 7}},
        SingleWordCase{0x8189, 107, {24, 1}}, SingleWordCase{0x9001, 105, {0, 0}},
        SingleWordCase{0xA000, 108, {0, 32}}, SingleWordCase{0xA800, 108, {0, 48}},
        SingleWordCase{0xAFFF, 138, {63, 31}}, SingleWordCase{0x8200, 135, {0, 0}},
        SingleWordCase{0x9204, 64, {0, 0}}, SingleWordCase{0x93F7, 67, {0, 31}},
        // The one-word lds takes the std words with bit 9 set and displacements 32 to 47.
        SingleWordCase{0xA208, 111, {16, 0x28}}, SingleWordCase{0xA7FF, 111, {31, 0x7F}},
        // Conditional branches: 7-bit word counts as byte distances.
        SingleWordCase{0xF7F9, 44, {-2}}, SingleWordCase{0xF3F1, 35, {-4}},
        SingleWordCase{0xF0F9, 35, {62}}, SingleWordCase{0xF101, 35, {64}},
        SingleWordCase{0xF1F9, 35, {126}}, SingleWordCase{0xF6F9, 44, {-66}},
        SingleWordCase{0xF201, 35, {-128}}, SingleWordCase{0xF000, 34, {0}},
        SingleWordCase{0xF400, 33, {0}}, SingleWordCase{0xF00F, 40, {2}},
        // Relative jumps and calls: 12-bit word counts as byte distances.
        SingleWordCase{0xCFFF, 70, {-2}}, SingleWordCase{0xC000, 70, {0}},
        SingleWordCase{0xC3FF, 70, {2046}}, SingleWordCase{0xC400, 70, {2048}},
        SingleWordCase{0xCBFF, 70, {-2050}}, SingleWordCase{0xC800, 70, {-4096}},
        SingleWordCase{0xD7FF, 69, {4094}}, SingleWordCase{0xD800, 69, {-4096}}));

// The result is the first matching row at or after the offset, so table order decides between
// overlapping rows. 0xF000 fits rows 34, 41 and 83, and each search that starts just past one
// match finds the next. Row 144 accepts any word; from 145 on nothing matches and the offset comes
// back, even for 0x0000, which fits row 15.
TEST(LookupInstruction, SearchesFromTheOffset) {
    EXPECT_EQ(lookupInstruction(0x2411, 0), 53);
    EXPECT_EQ(lookupInstruction(0x2411, 54), 93);
    EXPECT_EQ(lookupInstruction(0x9488, 2), 32);
    EXPECT_EQ(lookupInstruction(0xF000, 35), 41);
    EXPECT_EQ(lookupInstruction(0xF000, 42), 83);
    EXPECT_EQ(lookupInstruction(0x1234, 144), 144);
    EXPECT_EQ(lookupInstruction(0x1234, 145), 145);
    EXPECT_EQ(lookupInstruction(0x0000, 145), 145);
}

// Masked bits are closed up without gaps, keeping their order. 0x0208 under 0x020F has low nibble
// 8 and bit 9 set; bit 9 is the fifth mask bit, so it lands at bit 4 and the result is 0x18.
TEST(ExtractDataFromMask, PacksTheMaskedBitsFromBitZeroUp) {
    EXPECT_EQ(extractDataFromMask(0xF7F9, 0x03F8), 0x7F);
    EXPECT_EQ(extractDataFromMask(0x2412, 0x020F), 2);
    EXPECT_EQ(extractDataFromMask(0x96FF, 0x00CF), 0x3F);
    EXPECT_EQ(extractDataFromMask(0x95FF, 0x01F1), 0x3F);
    // The mask has three separate pieces, bit 13, bits 11 to 10 and bits 2 to 0, which together
    // form one six-bit value.
    EXPECT_EQ(extractDataFromMask(0xAFFF, 0x2C07), 0x3F);
    EXPECT_EQ(extractDataFromMask(0x0208, 0x020F), 0x18);
    EXPECT_EQ(extractDataFromMask(0xBEEF, 0xFFFF), 0xBEEF);
    EXPECT_EQ(extractDataFromMask(0xFFFF, 0x0000), 0);
}

// The operands are normalised in place, so the raw fields must already be in the record and a
// second call would convert them again. A value-initialised record has a null instruction and is
// refused like a null record.
TEST(DisassembleOperands, RejectsAMissingRecordOrRow) {
    EXPECT_EQ(disassembleOperands(nullptr), -1);
    _disassembledInstruction d{};
    EXPECT_EQ(disassembleOperands(&d), -1);
    // A search from row 0 stops at andi for these words, so this row is set by hand to reach its
    // conversion. Raw register 0 becomes 16, and 0x0F becomes 0xFF - 0x0F = 0xF0.
    d.instruction = &instructionSet[86]; // cbr: the constant is stored complemented
    d.operands[0] = 0;
    d.operands[1] = 0x0F;
    EXPECT_EQ(disassembleOperands(&d), 0);
    EXPECT_EQ(d.operands[0], 16);
    EXPECT_EQ(d.operands[1], 0xF0);
}

// One word fed to the decoder, with the global state, the global data value and the row expected
// right after it.
struct Step {
    uint16_t word;
    int32_t state;
    uint32_t longData;
    int row;
};

// Feeds words at byte addresses 0x100, 0x102, ... and checks the state after each.
void expectSequence(const std::vector<Step> &steps, uint32_t firstInstructionAddress = 0x100) {
    resetDecoderState();
    uint32_t address = 0x100;
    for (const Step &step : steps) {
        // A new record for each word shows that the row reported with a second word comes from the
        // decoder's kept state, not from what the caller's record still held.
        _disassembledInstruction d{};
        ASSERT_EQ(disassembleInstruction(&d, {address, step.word}), resultOk);
        EXPECT_EQ(AVR_Long_Instruction_State, step.state) << "word 0x" << std::hex << step.word;
        EXPECT_EQ(AVR_Long_Instruction_Data, step.longData) << "word 0x" << std::hex << step.word;
        EXPECT_EQ(d.instruction, &instructionSet[step.row]) << "word 0x" << std::hex << step.word;
        // A joined record carries the address of its first word. One expected address serves the
        // whole sequence, so a sequence can complete only one pair.
        if (step.state == longSecondWordSeen) {
            EXPECT_EQ(d.address, firstInstructionAddress);
        }
        address += 2;
    }
}

TEST(TwoWordInstructions, CallJoinsItsSecondWordAsAByteAddress) {
    // The second word counts words, so 0x1234 becomes 0x2468. The following one-word instruction
    // returns the state to idle but leaves data and opcode as they were.
    expectSequence({{0x940E, longFirstWordSeen, 0, 52},
                    {0x1234, longSecondWordSeen, 0x2468, 52},
                    {0x0000, longIdle, 0x2468, 15}});
    EXPECT_EQ(AVR_Long_Instruction_Opcode, 0x940E);
}

TEST(TwoWordInstructions, UpperAddressBitsComeFromTheFirstWord) {
    // The six upper bits of 0x95FF wait as 0x3F0000, not yet doubled. Joined with 0xFFFF they make
    // word address 0x3FFFFF, and only then is it doubled to 0x7FFFFE.
    expectSequence(
        {{0x95FF, longFirstWordSeen, 0x3F0000, 52}, {0xFFFF, longSecondWordSeen, 0x7FFFFE, 52}});
    expectSequence(
        {{0x940D, longFirstWordSeen, 0x10000, 57}, {0x0000, longSecondWordSeen, 0x20000, 57}});
}

TEST(TwoWordInstructions, LdsAndStsKeepTheirDataAddress) {
    // Data addresses already count bytes, so unlike call and jmp the second word is kept
    // undoubled.
    expectSequence(
        {{0x9100, longFirstWordSeen, 0, 110}, {0x0100, longSecondWordSeen, 0x0100, 110}});
    expectSequence(
        {{0x9300, longFirstWordSeen, 0, 140}, {0x0060, longSecondWordSeen, 0x0060, 140}});
    expectSequence(
        {{0x91F0, longFirstWordSeen, 0, 110}, {0xFFFF, longSecondWordSeen, 0xFFFF, 110}});
}

TEST(TwoWordInstructions, AnyWordAfterAFirstWordIsItsSecondWord) {
    // While a first word is pending the next word is not matched against the table. The second
    // 0x940C is pure address: 0x940C * 2 = 0x12818.
    expectSequence({{0x940C, longFirstWordSeen, 0, 57},
                    {0x940C, longSecondWordSeen, 0x12818, 57},
                    {0x0000, longIdle, 0x12818, 15}});
    EXPECT_EQ(AVR_Long_Instruction_Opcode, 0x940C);
}

TEST(TwoWordInstructions, AFirstWordRightAfterASecondWordStartsANewPair) {
    // No idle word is needed between pairs. The new first word also replaces the old data, 0x0100,
    // with its own upper bits, here 0.
    expectSequence({{0x9100, longFirstWordSeen, 0, 110},
                    {0x0100, longSecondWordSeen, 0x0100, 110},
                    {0x940E, longFirstWordSeen, 0, 52}});
    EXPECT_EQ(AVR_Long_Instruction_Opcode, 0x940E);
}

TEST(TwoWordInstructions, TheJoinedRecordKeepsTheFirstWordAndIgnoresGaps) {
    resetDecoderState();
    _disassembledInstruction first{};
    ASSERT_EQ(disassembleInstruction(&first, {0x0200, 0x9180}), resultOk);
    EXPECT_EQ(first.operands[0], 24);
    _disassembledInstruction joined{};
    // Address 0x9000 does not follow 0x0200, yet the words are joined: pairing depends on call
    // order alone. The register comes from the first word as well, since this record starts empty.
    ASSERT_EQ(disassembleInstruction(&joined, {0x9000, 0x0100}), resultOk);
    EXPECT_EQ(joined.address, 0x0200U);
    EXPECT_EQ(joined.instruction, &instructionSet[110]);
    EXPECT_EQ(joined.operands[0], 24);
    EXPECT_EQ(AVR_Long_Instruction_Data, 0x0100U);
}

// The drivers hand both words over at once where a record holds them.
TEST(TwoWordInstructions, BothWordsAtOnceLeaveTheStateAsOneAfterTheOther) {
    int firstWords = 0;
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        _disassembledInstruction probe{};
        // A false result marks a first word; words that are complete alone have nothing to join
        // and are skipped.
        if (decodeWord(probe, {0, static_cast<uint16_t>(word)})) {
            continue;
        }
        ++firstWords;
        // The last value repeats the first word, so a second word that looks like a first word is
        // covered for each opcode.
        for (const uint32_t second : {0x0000U, 0xFFFFU, 0x1234U, word}) {
            resetDecoderState();
            _disassembledInstruction d{};
            disassembleInstruction(&d, {0x100, static_cast<uint16_t>(word)});
            disassembleInstruction(&d, {0x102, static_cast<uint16_t>(second)});
            // Copies the globals before the reset below clears them for the other path.
            const auto expected = std::tuple(
                AVR_Long_Instruction_State, AVR_Long_Instruction_Opcode, AVR_Long_Instruction_Data);
            resetDecoderState();
            disassembleTwoWords({0x100, static_cast<uint16_t>(word)},
                                static_cast<uint16_t>(second));
            ASSERT_EQ(std::tuple(AVR_Long_Instruction_State, AVR_Long_Instruction_Opcode,
                                 AVR_Long_Instruction_Data),
                      expected)
                << std::hex << word << ' ' << second;
        }
    }
    // The count also shows that the comparison above really ran, for 192 first words.
    EXPECT_EQ(firstWords, 2 * 64 + 2 * 32); // call and jmp: 6 upper bits; lds and sts: 32 registers
}

TEST(TwoWordInstructions, AMissingRecordLeavesThePendingInstructionPending) {
    resetDecoderState();
    _disassembledInstruction d{};
    ASSERT_EQ(disassembleInstruction(&d, {0, 0x940E}), resultOk);
    // The failed call must not use up the pending first word, so the same second word can be given
    // again with a valid record and still joins to 0x34 * 2 = 0x68.
    EXPECT_EQ(disassembleInstruction(nullptr, {2, 0x0034}), resultDecodeError);
    EXPECT_EQ(AVR_Long_Instruction_State, longFirstWordSeen);
    EXPECT_EQ(AVR_Long_Instruction_Data, 0U);
    ASSERT_EQ(disassembleInstruction(&d, {2, 0x0034}), resultOk);
    EXPECT_EQ(AVR_Long_Instruction_Data, 0x68U);
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

// The decoder takes and normalises fields in one step; it must agree with the plain steps.
TEST(Decoder, EveryWordDecodesAsTheBitGatherAndNormalisationGive) {
    // The counter is wider than a word on purpose: a 16-bit one would wrap to 0 after 0xFFFF and
    // the loop would never end.
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        // Needed on each pass, because a word such as 0x940E leaves the decoder waiting and the
        // next word would be read as its address.
        resetDecoderState();
        _disassembledInstruction decoded{};
        ASSERT_EQ(disassembleInstruction(&decoded, {0, static_cast<uint16_t>(word)}), resultOk);
        _disassembledInstruction expected{};
        expected.instruction = &instructionSet[lookupInstruction(static_cast<uint16_t>(word), 0)];
        ASSERT_EQ(decoded.instruction, expected.instruction);
        for (int slot = 0; slot < expected.instruction->numOperands; ++slot) {
            // Slots hold raw fields until disassembleOperands converts them all, so the gathering
            // has to be finished for each slot first.
            expected.operands[slot] = extractDataFromMask(static_cast<uint16_t>(word),
                                                          expected.instruction->operandMasks[slot]);
        }
        ASSERT_EQ(disassembleOperands(&expected), 0);
        for (int slot = 0; slot < expected.instruction->numOperands; ++slot) {
            ASSERT_EQ(decoded.operands[slot], expected.operands[slot])
                << "word 0x" << std::hex << word << " slot " << slot;
        }
    }
}

// decodeWord takes each word alone: the slots beyond its row's operands (a ghost register, or
// none) hold 0, it is false for the rows whose operand needs a second word alone, and the
// two-word state stays as it was.
TEST(Decoder, SlotsBeyondTheRowsOperandsDecodeToZero) {
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        resetDecoderState();
        _disassembledInstruction decoded{};
        // Starts from values that cannot pass, so the zeros and the null pointer checked below
        // must have been written by decodeWord.
        decoded.operands[0] = decoded.operands[1] = -1;
        decoded.alternateInstruction = &decoded;
        const bool whole = decodeWord(decoded, {0x0246, static_cast<uint16_t>(word)});
        ASSERT_EQ(AVR_Long_Instruction_State, longIdle);
        const _instructionInfo &row =
            instructionSet[lookupInstruction(static_cast<uint16_t>(word), 0)];
        ASSERT_EQ(decoded.instruction, &row);
        EXPECT_EQ(decoded.address, 0x0246U);
        EXPECT_EQ(decoded.alternateInstruction, nullptr);
        bool longAddress = false;
        for (int slot = 0; slot < row.numOperands; ++slot) {
            longAddress = longAddress || row.operandTypes[slot] == operandLongAddress;
        }
        ASSERT_EQ(whole, !longAddress) << "word 0x" << std::hex << word;
        // Runs only for rows with fewer than two operands. 0x2411, for example, matches row 53
        // with one operand, so slot 1 must be 0 although the word names the register twice.
        for (int slot = row.numOperands; slot < 2; ++slot) {
            ASSERT_EQ(decoded.operands[slot], 0)
                << "word 0x" << std::hex << word << " slot " << slot;
        }
    }
}

} // namespace
} // namespace tarnwick
