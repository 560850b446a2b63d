/*
 * Turns AVR program words into listing text under chosen formatting options and compares the
 * result byte for byte, with tabs, trailing blanks and newlines. The two parameterized suites send
 * words through the whole path with listWords. The later tests call the decoder, the operand
 * formatter or the line printer directly, so that they can pass operand types, field widths and
 * output streams of their own. The decoder keeps state from one word to the next, since a two-word
 * instruction is listed only once its second word is there, so tests that decode or print directly
 * call resetDecoderState first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "listing_support.h"

namespace tarnwick {
namespace {

using testing::defaultOptions;
using testing::listWords;
using testing::makeOptions;
using testing::Word;

// Building blocks for cases that leave something out: defaultOptions already shows addresses, so a
// listing without them is put together from these two instead.
constexpr int32_t hex = formatDataHex;
constexpr int32_t comments = formatDestinationComment;

// The example program: two-word jmp and lds, branches, pointers, a word that is no instruction.
const std::vector<Word> examples = {
    {0x000, 0x940C}, {0x002, 0x0034}, {0x004, 0xE081}, {0x006, 0xBF8F}, {0x008, 0x9180},
    {0x00A, 0x0100}, {0x00C, 0xF7E9}, {0x00E, 0x8189}, {0x010, 0x9001}, {0x012, 0x9508},
    {0x014, 0xFFFF}, {0x016, 0xD00C}, {0x018, 0xC000}};

// One option set for the whole example program. The name becomes part of the test's name, so it
// must be unique in the suite and hold only characters that GoogleTest accepts there.
struct ListingCase {
    const char *name;
    int32_t options;
    const char *listing;
};

// Carries nothing but the parameter: each case lists from the shared constant words, so no case
// depends on another.
class ExampleListing : public ::testing::TestWithParam<ListingCase> {};

// The listing is compared as one string, so a line too many or too few fails as well as a wrong
// character.
TEST_P(ExampleListing, MatchesLineForLine) {
    EXPECT_EQ(listWords(examples, makeOptions(GetParam().options)), GetParam().listing);
}

// Worked example: brne at 0xC is 0xF7E9, whose seven count bits are 1111101, or -3 words. That
// lists as .-6, and the destination is 0xC + 2 - 6 = 0x8. The jmp's second word 0x0034 is a word
// address and lists doubled, as 0x068. With original opcodes, a one-word instruction is followed
// by two tabs and a two-word one by a single tab, which keeps the mnemonics in one column. Labels
// replace both the address and the opcode columns, even when those options are set too.
INSTANTIATE_TEST_SUITE_P(
    Options, ExampleListing,
    ::testing::Values(ListingCase{"defaults", defaultOptions,
                                  "   0:\tjmp 0x068\n"
                                  "   4:\tldi R24, 0x01\n"
                                  "   6:\tout $3F, R24\n"
                                  "   8:\tlds R24, 0x100\n"
                                  "   C:\tbrne .-6 \t; 0x8\n"
                                  "   E:\tldd R24, Y+1\n"
                                  "  10:\tld R0, Z+\n"
                                  "  12:\tret \n"
                                  "  14:\t.DW 0xFFFF\n"
                                  "  16:\trcall .+24 \t; 0x30\n"
                                  "  18:\trjmp .0 \t; 0x1A\n"},
                      ListingCase{"noAddresses", comments | hex,
                                  "jmp 0x068\n"
                                  "ldi R24, 0x01\n"
                                  "out $3F, R24\n"
                                  "lds R24, 0x100\n"
                                  "brne .-6 \t; 0x8\n"
                                  "ldd R24, Y+1\n"
                                  "ld R0, Z+\n"
                                  "ret \n"
                                  ".DW 0xFFFF\n"
                                  "rcall .+24 \t; 0x30\n"
                                  "rjmp .0 \t; 0x1A\n"},
                      ListingCase{"original", defaultOptions | formatOriginalOpcode,
                                  "   0:\t94 0C 00 34\tjmp 0x068\n"
                                  "   4:\tE0 81\t\tldi R24, 0x01\n"
                                  "   6:\tBF 8F\t\tout $3F, R24\n"
                                  "   8:\t91 80 01 00\tlds R24, 0x100\n"
                                  "   C:\tF7 E9\t\tbrne .-6 \t; 0x8\n"
                                  "   E:\t81 89\t\tldd R24, Y+1\n"
                                  "  10:\t90 01\t\tld R0, Z+\n"
                                  "  12:\t95 08\t\tret \n"
                                  "  14:\tFF FF\t\t.DW 0xFFFF\n"
                                  "  16:\tD0 0C\t\trcall .+24 \t; 0x30\n"
                                  "  18:\tC0 00\t\trjmp .0 \t; 0x1A\n"},
                      ListingCase{"originalWithoutAddresses", comments | hex | formatOriginalOpcode,
                                  "94 0C 00 34\tjmp 0x068\n"
                                  "E0 81\t\tldi R24, 0x01\n"
                                  "BF 8F\t\tout $3F, R24\n"
                                  "91 80 01 00\tlds R24, 0x100\n"
                                  "F7 E9\t\tbrne .-6 \t; 0x8\n"
                                  "81 89\t\tldd R24, Y+1\n"
                                  "90 01\t\tld R0, Z+\n"
                                  "95 08\t\tret \n"
                                  "FF FF\t\t.DW 0xFFFF\n"
                                  "D0 0C\t\trcall .+24 \t; 0x30\n"
                                  "C0 00\t\trjmp .0 \t; 0x1A\n"},
                      ListingCase{"labelsIgnoreOriginalAndAddresses",
                                  formatAddressLabel | defaultOptions | formatOriginalOpcode,
                                  "L_000: jmp 0x068\n"
                                  "L_004: ldi R24, 0x01\n"
                                  "L_006: out $3F, R24\n"
                                  "L_008: lds R24, 0x100\n"
                                  "L_00C: brne L_008 \t; 0x8\n"
                                  "L_00E: ldd R24, Y+1\n"
                                  "L_010: ld R0, Z+\n"
                                  "L_012: ret \n"
                                  "L_014: .DW 0xFFFF\n"
                                  "L_016: rcall L_030 \t; 0x30\n"
                                  "L_018: rjmp L_01A \t; 0x1A\n"},
                      ListingCase{"labelsWithoutComments", formatAddressLabel | hex,
                                  "L_000: jmp 0x068\n"
                                  "L_004: ldi R24, 0x01\n"
                                  "L_006: out $3F, R24\n"
                                  "L_008: lds R24, 0x100\n"
                                  "L_00C: brne L_008\n"
                                  "L_00E: ldd R24, Y+1\n"
                                  "L_010: ld R0, Z+\n"
                                  "L_012: ret \n"
                                  "L_014: .DW 0xFFFF\n"
                                  "L_016: rcall L_030\n"
                                  "L_018: rjmp L_01A\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// One instruction at a given byte address. The words are its program words in order, and the line
// is the complete expected output with its newline, or an empty string where nothing may be
// written.
struct LineCase {
    uint32_t address;
    std::vector<uint16_t> words;
    int32_t options;
    const char *line;
};

// Separate from the example listing because each case here brings its own address and words, which
// lets it reach the edges of a field.
class SingleLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SingleLine, IsWrittenExactly) {
    const LineCase &c = GetParam();
    std::vector<Word> words;
    uint32_t address = c.address;
    // Addresses count bytes and a word takes two, so a second word lies at address + 2. For the
    // case at 0xFFFFFFFE the step wraps to 0, which is harmless as no further word uses it.
    for (uint16_t word : c.words) {
        words.push_back({address, word});
        address += 2;
    }
    // The words go in together, so a two-word instruction gets its second word in the same run and
    // gives a single line.
    EXPECT_EQ(listWords(words, makeOptions(c.options)), c.line);
}

// These name a single data base each, because a set holding several bases shows only the one that
// takes precedence; the cases that test the precedence add the others themselves.
constexpr int32_t bin = formatAddress | comments | formatDataBinary;
constexpr int32_t dec = formatAddress | comments | formatDataDecimal;
// Leaves out formatAddress, since a label is written at the start of the line without it.
constexpr int32_t labels = formatAddressLabel | comments | hex;

// The branch cases follow from 32-bit arithmetic: 0xCFFC at address 0 counts -4 words, so the
// destination is 0 + 2 - 8, which wraps to 0xFFFFFFFA. Forwards, 0xC7FF at 0xFFE counts 2047 words
// and reaches 0xFFE + 2 + 4094 = 0x1FFE. The highest jmp has all 22 address bits set, 0x3FFFFF,
// doubled to 0x7FFFFE. Cases are named by their index, so one inserted in the middle renames those
// after it.
INSTANTIATE_TEST_SUITE_P(
    Fields, SingleLine,
    ::testing::Values(
        // Data bases change constants only: not the DES round, I/O address or bit number.
        LineCase{0x004, {0xE081}, bin, "   4:\tldi R24, 0b00000001\n"},
        LineCase{0x004, {0xE081}, dec, "   4:\tldi R24, 1\n"},
        LineCase{0x020, {0x7F80}, defaultOptions, "  20:\tandi R24, 0xF0\n"},
        LineCase{0x020, {0x7F80}, bin, "  20:\tandi R24, 0b11110000\n"},
        LineCase{0x020, {0x7F80}, dec, "  20:\tandi R24, 240\n"},
        LineCase{0x022, {0x94FB}, bin, "  22:\tdes 0x0F\n"},
        LineCase{0x022, {0x94FB}, dec, "  22:\tdes 0x0F\n"},
        LineCase{0x024, {0x9A2D}, bin, "  24:\tsbi $05, 5\n"},
        LineCase{0x024, {0x9A2D}, dec, "  24:\tsbi $05, 5\n"},
        LineCase{0, {0xE000}, defaultOptions, "   0:\tldi R16, 0x00\n"},
        LineCase{0, {0xE000}, bin, "   0:\tldi R16, 0b00000000\n"},
        LineCase{0, {0xE000}, dec, "   0:\tldi R16, 0\n"},
        LineCase{0, {0xEF0E}, bin, "   0:\tldi R16, 0b11111110\n"},
        // Binary wins over decimal, decimal over hexadecimal.
        LineCase{0, {0xE081}, bin | formatDataDecimal | hex, "   0:\tldi R24, 0b00000001\n"},
        LineCase{0, {0xE081}, dec | hex, "   0:\tldi R24, 1\n"},
        // in shows its I/O address as a constant, out in its own form.
        LineCase{0, {0xB7FF}, dec, "   0:\tin R31, 63\n"},
        LineCase{0, {0xBFFF}, dec, "   0:\tout $3F, R31\n"},
        LineCase{0, {0x96FF}, dec, "   0:\tadiw R30, 63\n"},
        LineCase{0, {0xA208}, defaultOptions, "   0:\tlds R16, 0x28\n"},
        // Pointer notation, displacements in decimal.
        LineCase{0, {0x8008}, defaultOptions, "   0:\tld R0, Y\n"},
        LineCase{0, {0x900E}, defaultOptions, "   0:\tld R0, -X\n"},
        LineCase{0, {0x920D}, defaultOptions, "   0:\tst X+, R0\n"},
        LineCase{0, {0x920A}, defaultOptions, "   0:\tst -Y, R0\n"},
        LineCase{0, {0xAFFF}, defaultOptions, "   0:\tstd Y+63, R31\n"},
        LineCase{0, {0xA000}, defaultOptions, "   0:\tldd R0, Z+32\n"},
        LineCase{0, {0x9204}, defaultOptions, "   0:\txch Z, R0\n"},
        LineCase{0, {0x95F8}, defaultOptions, "   0:\tspm Z+\n"},
        LineCase{0, {0x91E5}, defaultOptions, "   0:\tlpm R30, Z+\n"},
        LineCase{0, {0x01FE}, defaultOptions, "   0:\tmovw R30, R28\n"},
        LineCase{0, {0x2411}, defaultOptions, "   0:\tclr R1\n"},
        // Raw words: at least three digits.
        LineCase{0, {0x0001 | 0xFE08}, defaultOptions, "   0:\t.DW 0xFE09\n"},
        LineCase{
            0, {0xFF08}, defaultOptions | formatOriginalOpcode, "   0:\tFF 08\t\t.DW 0xFF08\n"},
        // Branches: no plus sign on zero, wraps below address 0.
        LineCase{0x00C, {0xF7F9}, defaultOptions, "   C:\tbrne .-2 \t; 0xC\n"},
        LineCase{0x000, {0xF409}, defaultOptions, "   0:\tbrne .+2 \t; 0x4\n"},
        LineCase{0x000, {0xCFFC}, defaultOptions, "   0:\trjmp .-8 \t; 0xFFFFFFFA\n"},
        LineCase{0x000, {0xCFFD}, defaultOptions, "   0:\trjmp .-6 \t; 0xFFFFFFFC\n"},
        LineCase{0x000, {0xCFFD}, labels, "L_000: rjmp L_FFFFFFFC \t; 0xFFFFFFFC\n"},
        LineCase{0x1A2A, {0xC000}, labels, "L_1A2A: rjmp L_1A2C \t; 0x1A2C\n"},
        LineCase{0x12344, {0xC000}, labels, "L_12344: rjmp L_12346 \t; 0x12346\n"},
        LineCase{0x0FFE, {0xC7FF}, defaultOptions, " FFE:\trjmp .+4094 \t; 0x1FFE\n"},
        // Back to address 0: the destination's one digit.
        LineCase{0x002, {0xCFFE}, defaultOptions, "   2:\trjmp .-4 \t; 0x0\n"},
        // Wide addresses widen the address field.
        LineCase{0x1A, {0x0000}, defaultOptions, "  1A:\tnop \n"},
        LineCase{0x1A2C, {0x0000}, defaultOptions, "1A2C:\tnop \n"},
        LineCase{0x12346, {0x0000}, defaultOptions, "12346:\tnop \n"},
        LineCase{0x12346, {0x0000}, labels, "L_12346: nop \n"},
        LineCase{0xFFFFFFFE, {0x0000}, defaultOptions, "FFFFFFFE:\tnop \n"},
        // Long addresses are never labels; a jump to the top of the 22-bit space.
        LineCase{0, {0x940E, 0x0034}, labels, "L_000: call 0x068\n"},
        LineCase{0, {0x95FD, 0xFFFF}, defaultOptions, "   0:\tjmp 0x7FFFFE\n"},
        LineCase{0,
                 {0x9300, 0x0060},
                 defaultOptions | formatOriginalOpcode,
                 "   0:\t93 00 00 60\tsts 0x060, R16\n"},
        // The first word of a two-word instruction alone writes nothing.
        LineCase{0, {0x940E}, defaultOptions | formatOriginalOpcode, ""},
        LineCase{0, {0x0000}, formatDataHex, "nop \n"}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(FormatOperand, TypesOutsideTheTableAreRejectedAndTheTextIsLeftAlone) {
    // The values cover a negative type as well as ones that are too large, so a check of the upper
    // bound alone would not pass.
    for (int32_t type : {26, -1, 1000}) {
        // Works on a copy, as the instruction table is shared by all tests. Row 15 is nop, which
        // has no operands, so the count is raised to 1 to make the formatter look at the type in
        // slot 0.
        _instructionInfo row = instructionSet[15];
        row.numOperands = 1;
        row.operandTypes[0] = type;
        _disassembledInstruction d{0, &row, {0, 0}, nullptr};
        OperandText text{};
        // A size that the formatter would not leave by chance if it cleared or wrote the text
        // before it checked the type.
        text.size = 7;
        EXPECT_EQ(formatDisassembledOperand(text, 0, d, makeOptions(defaultOptions)),
                  resultBadOperandType);
        EXPECT_EQ(text.size, 7U);
    }
}

TEST(FormatOperand, EmptyAndGhostSlotsGiveNoText) {
    // Row 53 is clr, whose program word holds two register fields while its line shows only one.
    // Slot 1 is the field that must stay out of the listing.
    const _disassembledInstruction clr{0, &instructionSet[53], {1, 0}, nullptr};
    OperandText text{};
    // Starts above zero so that a formatter that returns without clearing the text is noticed:
    // success with no text must leave it empty, whereas an error leaves it as it was.
    text.size = 5;
    EXPECT_EQ(formatDisassembledOperand(text, 1, clr, makeOptions(defaultOptions)), resultOk);
    EXPECT_EQ(text.view(), "");
    // Row 15 is nop, so slot 0 is beyond its operands; asking for it is still no error.
    const _disassembledInstruction nop{0, &instructionSet[15], {0, 0}, nullptr};
    EXPECT_EQ(formatDisassembledOperand(text, 0, nop, makeOptions(defaultOptions)), resultOk);
    EXPECT_EQ(text.view(), "");
}

TEST(FormatOperand, LabelsTakeTheFullPrefixAndATextTooWideIsRefused) {
    // Row 70 is rjmp and its operand is a distance in bytes, already doubled from words. The
    // destination is 0x1000 + 2 - 4096 = 2, a single digit, so the zeros before it come from the
    // field width alone.
    const _disassembledInstruction rjmp{0x1000, &instructionSet[70], {-4096, 0}, nullptr};
    _formattingOptions fOptions = makeOptions(formatAddressLabel, "ABCDEFG");
    OperandText text{};
    ASSERT_EQ(formatDisassembledOperand(text, 0, rjmp, fOptions), resultOk);
    EXPECT_EQ(text.view(), "ABCDEFG002");
    // Seven prefix characters and eight digits make 15 characters, which still fit.
    fOptions.addressFieldWidth = 8;
    ASSERT_EQ(formatDisassembledOperand(text, 0, rjmp, fOptions), resultOk);
    EXPECT_EQ(text.view(), "ABCDEFG00000002");
    // Now 7 + 40 = 47 characters would be needed. The call must refuse them instead of cutting the
    // label short, and the text of the call before must survive.
    fOptions.addressFieldWidth = 40;
    EXPECT_EQ(formatDisassembledOperand(text, 0, rjmp, fOptions), resultOutOfMemory);
    EXPECT_EQ(text.view(), "ABCDEFG00000002");
}

// Every word, alone after a fresh start, under every combination of options.
TEST(Listing, EveryWordListsUnderEveryOptionSetWithATableMnemonic) {
    // Holds strings rather than pointers, so the lookup below compares the spelling of a mnemonic
    // and not its address.
    std::set<std::string> mnemonics;
    for (const auto &info : instructionSet) {
        mnemonics.insert(info.mnemonic);
    }
    const int32_t bases[] = {formatDataHex, formatDataBinary, formatDataDecimal};
    // Each of the four low bits of the counter switches one layout option, which gives 16 layouts;
    // with the three data bases that makes 48 option sets.
    for (int32_t flags = 0; flags < 16; ++flags) {
        const int32_t layout =
            (flags & 1 ? formatAddressLabel : 0) | (flags & 2 ? formatAddress : 0) |
            (flags & 4 ? formatDestinationComment : 0) | (flags & 8 ? formatOriginalOpcode : 0);
        for (int32_t base : bases) {
            const _formattingOptions fOptions = makeOptions(layout | base);
            char *text = nullptr;
            std::size_t size = 0;
            // The listing itself is not compared here: the memory stream only gives the printer
            // somewhere to write that does not fail for want of room on a disk.
            FILE *out = open_memstream(&text, &size);
            resetDecoderState();
            // The counter is wider than a word because a 16-bit one would wrap from 0xFFFF to 0
            // and never end the loop. Doubled, it also serves as the address, up to 0x1FFFE, so
            // the address field is passed at one to five digits.
            for (uint32_t word = 0; word <= 0xFFFF; ++word) {
                const _assembledInstruction a{word * 2, static_cast<uint16_t>(word)};
                _disassembledInstruction d{};
                // Assertions end the test at the first bad word; with expectations, one broken
                // option set could report tens of thousands of failures.
                ASSERT_EQ(disassembleInstruction(&d, a), resultOk);
                ASSERT_EQ(printDisassembledInstruction(out, a, d, fOptions), resultOk);
                ASSERT_TRUE(mnemonics.count(d.instruction->mnemonic));
            }
            fclose(out);
            // The buffer belongs to the caller and may move while the stream is open, so it is
            // freed only after fclose.
            std::free(text);
        }
    }
}

// A stream that takes `capacity` bytes and then fails every write.
struct FailingSink {
    // What was accepted so far, never longer than the capacity, so the subtraction in the write
    // callback cannot go below zero.
    std::string written;
    // The total over all writes, not the limit of a single one.
    std::size_t capacity;
};

// The stream keeps a pointer to the sink, so the sink must outlive it. The caller closes the
// stream.
FILE *openFailingStream(FailingSink &sink) {
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *data, std::size_t size) -> ssize_t {
        auto *s = static_cast<FailingSink *>(cookie);
        const std::size_t room = s->capacity - s->written.size();
        if (room == 0) {
            return -1;
        }
        // A write that fits only in part is taken up to the limit, and the short count tells the
        // stream that the rest was not written. With a capacity of 3, a five-character address
        // field leaves its first three characters.
        const std::size_t taken = size < room ? size : room;
        s->written.append(data, taken);
        return static_cast<ssize_t>(taken);
    };
    FILE *stream = fopencookie(&sink, "w", io);
    // Without a buffer each write reaches the sink at once. With one, the short line would wait
    // there and the failure would show only at fclose, after the printer had returned its result.
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

TEST(PrintFailure, AWriteThatFailsPartWayGivesAWriteErrorAndNoNewline) {
    // The line has 21 characters before its newline. The limits stop it at the very start, inside
    // the address field, right after the mnemonic, and between the semicolon and the destination,
    // so a failure in each of these pieces must be reported.
    for (std::size_t capacity : {0, 3, 10, 18}) {
        FailingSink sink{{}, capacity};
        FILE *out = openFailingStream(sink);
        resetDecoderState();
        const _assembledInstruction a{0x00C, 0xF7E9};
        _disassembledInstruction d{};
        ASSERT_EQ(disassembleInstruction(&d, a), resultOk);
        EXPECT_EQ(printDisassembledInstruction(out, a, d, makeOptions(defaultOptions)),
                  resultWriteError);
        // The sink must hold exactly the front of the line up to its capacity.
        EXPECT_EQ(sink.written, std::string("   C:\tbrne .-6 \t; 0x8").substr(0, capacity));
        fclose(out);
    }
}

// The same failure through a real file descriptor: on Linux every write to this device fails for
// lack of space.
TEST(PrintFailure, DevFullGivesAWriteError) {
    FILE *out = std::fopen("/dev/full", "w");
    ASSERT_NE(out, nullptr);
    // Needed for the error to appear while the line is printed and not when the stream is closed.
    setvbuf(out, nullptr, _IONBF, 0);
    resetDecoderState();
    const _assembledInstruction a{0, 0x9508};
    _disassembledInstruction d{};
    ASSERT_EQ(disassembleInstruction(&d, a), resultOk);
    EXPECT_EQ(printDisassembledInstruction(out, a, d, makeOptions(defaultOptions)),
              resultWriteError);
    std::fclose(out);
}

TEST(PrintFailure, ABadOperandTypeComesBackUnchangedAfterTheTextBeforeIt) {
    // A copy, so that the bad type stays out of the shared table. Only the second operand is
    // spoiled, which lets the first one print normally.
    _instructionInfo row = instructionSet[112]; // mov
    for (int32_t type : {26, -1}) {
        row.operandTypes[1] = type;
        // Built by hand instead of decoded, because the decoder would point to the table's own
        // row. The operands 1 and 2 agree with the word 0x2C12 passed to the printer, which is mov
        // R1, R2.
        const _disassembledInstruction d{0x10, &row, {1, 2}, nullptr};
        // Far more room than the line needs, so an error can come only from the operand type and
        // not from the stream.
        FailingSink sink{{}, 1000};
        FILE *out = openFailingStream(sink);
        resetDecoderState();
        EXPECT_EQ(printDisassembledInstruction(out, {0x10, 0x2C12}, d, makeOptions(defaultOptions)),
                  resultBadOperandType);
        // The separator is already out when the second operand is refused, and nothing follows it,
        // not even a newline.
        EXPECT_EQ(sink.written, "  10:\tmov R1, ");
        fclose(out);
    }
}

} // namespace
} // namespace tarnwick
