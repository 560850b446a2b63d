// One program word for every row of the instruction table that can match first, and the exact
// line it lists as. The words and lines are worked out from each instruction's bit pattern, not
// from the table, so that a mistyped pattern, operand mask or operand kind in a row shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "avr_disasm.h"
#include "avr_instructionset.h"
#include "listing_support.h"

namespace tarnwick {
namespace {

struct RowCase {
    int row;             // the row that must take the first word
    const char *pattern; // the row's bits, bit 15 first: 0 and 1 fixed, a letter per operand bit
    uint32_t address;
    std::vector<uint16_t> words; // two for call, jmp and the two-word lds and sts
    const char *line;
};

// A failing case names its row and word rather than its bytes.
void PrintTo(const RowCase &c, std::ostream *os) {
    *os << "row " << c.row << ", " << c.pattern << ", word 0x" << std::hex << std::uppercase
        << c.words.front() << std::dec;
}

// Each operand field holds a value whose bits differ from their neighbours', so that a mask one
// bit off or two operands swapped give another line: registers from R16 up in five-bit fields
// (the top bit set), two registers never equal, branch counts backwards (a 7-bit count read as
// a 12-bit one would then go forwards), the 12-bit counts of rjmp and rcall with bit 6 set (read
// as 7-bit counts they would change). Constants are listed in binary, the one form that no
// other operand kind takes, so that a constant typed as an I/O address, a DES round or a bit
// number shows too.
const RowCase rowCases[] = {
    // No operands; spm with Z+ and des, whose round number is no constant.
    {0, "1001 0101 1001 1000", 0, {0x9598}, "   0:\tbreak \n"},
    {1, "1001 0100 1000 1000", 0, {0x9488}, "   0:\tclc \n"},
    {2, "1001 0100 1101 1000", 0, {0x94D8}, "   0:\tclh \n"},
    {3, "1001 0100 1111 1000", 0, {0x94F8}, "   0:\tcli \n"},
    {4, "1001 0100 1010 1000", 0, {0x94A8}, "   0:\tcln \n"},
    {5, "1001 0100 1100 1000", 0, {0x94C8}, "   0:\tcls \n"},
    {6, "1001 0100 1110 1000", 0, {0x94E8}, "   0:\tclt \n"},
    {7, "1001 0100 1011 1000", 0, {0x94B8}, "   0:\tclv \n"},
    {8, "1001 0100 1001 1000", 0, {0x9498}, "   0:\tclz \n"},
    {9, "1001 0101 0001 1001", 0, {0x9519}, "   0:\teicall \n"},
    {10, "1001 0100 0001 1001", 0, {0x9419}, "   0:\teijmp \n"},
    {11, "1001 0101 1101 1000", 0, {0x95D8}, "   0:\telpm \n"},
    {12, "1001 0101 0000 1001", 0, {0x9509}, "   0:\ticall \n"},
    {13, "1001 0100 0000 1001", 0, {0x9409}, "   0:\tijmp \n"},
    {14, "1001 0101 1100 1000", 0, {0x95C8}, "   0:\tlpm \n"},
    {15, "0000 0000 0000 0000", 0, {0x0000}, "   0:\tnop \n"},
    {16, "1001 0101 0000 1000", 0, {0x9508}, "   0:\tret \n"},
    {17, "1001 0101 0001 1000", 0, {0x9518}, "   0:\treti \n"},
    {18, "1001 0100 0000 1000", 0, {0x9408}, "   0:\tsec \n"},
    {19, "1001 0100 0101 1000", 0, {0x9458}, "   0:\tseh \n"},
    {20, "1001 0100 0111 1000", 0, {0x9478}, "   0:\tsei \n"},
    {21, "1001 0100 0010 1000", 0, {0x9428}, "   0:\tsen \n"},
    {22, "1001 0100 0100 1000", 0, {0x9448}, "   0:\tses \n"},
    {23, "1001 0100 0110 1000", 0, {0x9468}, "   0:\tset \n"},
    {24, "1001 0100 0011 1000", 0, {0x9438}, "   0:\tsev \n"},
    {25, "1001 0100 0001 1000", 0, {0x9418}, "   0:\tsez \n"},
    {26, "1001 0101 1000 1000", 0, {0x9588}, "   0:\tsleep \n"},
    {27, "1001 0101 1110 1000", 0, {0x95E8}, "   0:\tspm \n"},
    {29, "1001 0101 1010 1000", 0, {0x95A8}, "   0:\twdr \n"},
    {28, "1001 0101 1111 1000", 0, {0x95F8}, "   0:\tspm Z+\n"},
    {30, "1001 0100 KKKK 1011", 0, {0x94BB}, "   0:\tdes 0x0B\n"},
    // Conditional branches at 0x100, the flag bits in the pattern; rjmp and rcall.
    {33, "1111 01kk kkkk k000", 0x100, {0xF6D0}, " 100:\tbrcc .-76 \t; 0xB6\n"},
    {34, "1111 00kk kkkk k000", 0x100, {0xF328}, " 100:\tbrcs .-54 \t; 0xCC\n"},
    {35, "1111 00kk kkkk k001", 0x100, {0xF399}, " 100:\tbreq .-26 \t; 0xE8\n"},
    {36, "1111 01kk kkkk k100", 0x100, {0xF674}, " 100:\tbrge .-100 \t; 0x9E\n"},
    {37, "1111 01kk kkkk k101", 0x100, {0xF74D}, " 100:\tbrhc .-46 \t; 0xD4\n"},
    {38, "1111 00kk kkkk k101", 0x100, {0xF2B5}, " 100:\tbrhs .-84 \t; 0xAE\n"},
    {39, "1111 01kk kkkk k111", 0x100, {0xF7D7}, " 100:\tbrid .-12 \t; 0xF6\n"},
    {40, "1111 00kk kkkk k111", 0x100, {0xF22F}, " 100:\tbrie .-118 \t; 0x8C\n"},
    {42, "1111 00kk kkkk k100", 0x100, {0xF2E4}, " 100:\tbrlt .-72 \t; 0xBA\n"},
    {43, "1111 00kk kkkk k010", 0x100, {0xF31A}, " 100:\tbrmi .-58 \t; 0xC8\n"},
    {44, "1111 01kk kkkk k001", 0x100, {0xF7A9}, " 100:\tbrne .-22 \t; 0xEC\n"},
    {45, "1111 01kk kkkk k010", 0x100, {0xF65A}, " 100:\tbrpl .-106 \t; 0x98\n"},
    {47, "1111 01kk kkkk k110", 0x100, {0xF776}, " 100:\tbrtc .-36 \t; 0xDE\n"},
    {48, "1111 00kk kkkk k110", 0x100, {0xF28E}, " 100:\tbrts .-94 \t; 0xA4\n"},
    {49, "1111 01kk kkkk k011", 0x100, {0xF7CB}, " 100:\tbrvc .-14 \t; 0xF4\n"},
    {50, "1111 00kk kkkk k011", 0x100, {0xF233}, " 100:\tbrvs .-116 \t; 0x8E\n"},
    {70, "1100 kkkk kkkk kkkk", 0x100, {0xC2F5}, " 100:\trjmp .+1514 \t; 0x6EC\n"},
    {69, "1101 kkkk kkkk kkkk", 0x1000, {0xDA5C}, "1000:\trcall .-2888 \t; 0x4BA\n"},
    // One register.
    {31, "1001 010d dddd 0101", 0, {0x9575}, "   0:\tasr R23\n"},
    {54, "1001 010d dddd 0000", 0, {0x95E0}, "   0:\tcom R30\n"},
    {55, "1001 010d dddd 1010", 0, {0x95BA}, "   0:\tdec R27\n"},
    {56, "1001 010d dddd 0011", 0, {0x9513}, "   0:\tinc R17\n"},
    {61, "1001 010d dddd 0110", 0, {0x9526}, "   0:\tlsr R18\n"},
    {62, "1001 010d dddd 0001", 0, {0x9551}, "   0:\tneg R21\n"},
    {72, "1001 010d dddd 0111", 0, {0x95D7}, "   0:\tror R29\n"},
    {74, "1001 010d dddd 0010", 0, {0x9542}, "   0:\tswap R20\n"},
    {63, "1001 000d dddd 1111", 0, {0x919F}, "   0:\tpop R25\n"},
    {68, "1001 001d dddd 1111", 0, {0x93AF}, "   0:\tpush R26\n"},
    // Two registers; clr, lsl, rol and tst are eor, add, adc and and with both fields equal.
    {76, "0001 11rd dddd rrrr", 0, {0x1F63}, "   0:\tadc R22, R19\n"},
    {77, "0000 11rd dddd rrrr", 0, {0x0FC1}, "   0:\tadd R28, R17\n"},
    {79, "0010 00rd dddd rrrr", 0, {0x2392}, "   0:\tand R25, R18\n"},
    {87, "0001 01rd dddd rrrr", 0, {0x173C}, "   0:\tcp R19, R28\n"},
    {88, "0000 01rd dddd rrrr", 0, {0x0774}, "   0:\tcpc R23, R20\n"},
    {90, "0001 00rd dddd rrrr", 0, {0x13A5}, "   0:\tcpse R26, R21\n"},
    {93, "0010 01rd dddd rrrr", 0, {0x271E}, "   0:\teor R17, R30\n"},
    {112, "0010 11rd dddd rrrr", 0, {0x2FE9}, "   0:\tmov R30, R25\n"},
    {117, "0010 10rd dddd rrrr", 0, {0x2B4B}, "   0:\tor R20, R27\n"},
    {120, "0000 10rd dddd rrrr", 0, {0x0B5D}, "   0:\tsbc R21, R29\n"},
    {142, "0001 10rd dddd rrrr", 0, {0x1B86}, "   0:\tsub R24, R22\n"},
    {53, "0010 01rd dddd rrrr", 0, {0x2766}, "   0:\tclr R22\n"},
    {60, "0000 11rd dddd rrrr", 0, {0x0FCC}, "   0:\tlsl R28\n"},
    {71, "0001 11rd dddd rrrr", 0, {0x1F99}, "   0:\trol R25\n"},
    {75, "0010 00rd dddd rrrr", 0, {0x2333}, "   0:\ttst R19\n"},
    {113, "0000 0001 dddd rrrr", 0, {0x01B5}, "   0:\tmovw R22, R10\n"},
    // Immediates: a register from R16 and an eight-bit constant; ser is ldi with 0xFF; adiw and
    // sbiw take a register pair from R24 and a six-bit constant.
    {80, "0111 KKKK dddd KKKK", 0, {0x75AC}, "   0:\tandi R26, 0b01011100\n"},
    {89, "0011 KKKK dddd KKKK", 0, {0x3A37}, "   0:\tcpi R19, 0b10100111\n"},
    {109, "1110 KKKK dddd KKKK", 0, {0xE35E}, "   0:\tldi R21, 0b00111110\n"},
    {118, "0110 KKKK dddd KKKK", 0, {0x6CC1}, "   0:\tori R28, 0b11000001\n"},
    {121, "0100 KKKK dddd KKKK", 0, {0x4976}, "   0:\tsbci R23, 0b10010110\n"},
    {143, "0101 KKKK dddd KKKK", 0, {0x54ED}, "   0:\tsubi R30, 0b01001101\n"},
    {73, "1110 1111 dddd 1111", 0, {0xEFBF}, "   0:\tser R27\n"},
    {78, "1001 0110 KKdd KKKK", 0, {0x96AD}, "   0:\tadiw R28, 0b00101101\n"},
    {125, "1001 0111 KKdd KKKK", 0, {0x975A}, "   0:\tsbiw R26, 0b00011010\n"},
    // Bits of a register and of an I/O register.
    {81, "1111 100d dddd 0bbb", 0, {0xF9B5}, "   0:\tbld R27, 5\n"},
    {84, "1111 101d dddd 0bbb", 0, {0xFB23}, "   0:\tbst R18, 3\n"},
    {127, "1111 110d dddd 0bbb", 0, {0xFDD6}, "   0:\tsbrc R29, 6\n"},
    {128, "1111 111d dddd 0bbb", 0, {0xFF41}, "   0:\tsbrs R20, 1\n"},
    {85, "1001 1000 AAAA Abbb", 0, {0x98D3}, "   0:\tcbi $1A, 3\n"},
    {122, "1001 1010 AAAA Abbb", 0, {0x9AAE}, "   0:\tsbi $15, 6\n"},
    {123, "1001 1001 AAAA Abbb", 0, {0x99E1}, "   0:\tsbic $1C, 1\n"},
    {124, "1001 1011 AAAA Abbb", 0, {0x9B9D}, "   0:\tsbis $13, 5\n"},
    // I/O: the address of in is a constant, that of out an I/O register.
    {97, "1011 0AAd dddd AAAA", 0, {0xB57B}, "   0:\tin R23, 0b00101011\n"},
    {119, "1011 1AAr rrrr AAAA", 0, {0xBB3D}, "   0:\tout $1D, R19\n"},
    // Multiplication: mul on all registers, muls from R16, the others on R16-R23.
    {114, "1001 11rd dddd rrrr", 0, {0x9FD2}, "   0:\tmul R29, R18\n"},
    {115, "0000 0010 dddd rrrr", 0, {0x025E}, "   0:\tmuls R21, R30\n"},
    {116, "0000 0011 0ddd 0rrr", 0, {0x0336}, "   0:\tmulsu R19, R22\n"},
    {94, "0000 0011 0ddd 1rrr", 0, {0x035A}, "   0:\tfmul R21, R18\n"},
    {95, "0000 0011 1ddd 0rrr", 0, {0x03F4}, "   0:\tfmuls R23, R20\n"},
    {96, "0000 0011 1ddd 1rrr", 0, {0x039E}, "   0:\tfmulsu R17, R22\n"},
    // Program memory through Z, and the read-modify-write instructions on Z.
    {58, "1001 000d dddd 0100", 0, {0x9134}, "   0:\tlpm R19, Z\n"},
    {59, "1001 000d dddd 0101", 0, {0x91A5}, "   0:\tlpm R26, Z+\n"},
    {91, "1001 000d dddd 0110", 0, {0x9156}, "   0:\telpm R21, Z\n"},
    {92, "1001 000d dddd 0111", 0, {0x91E7}, "   0:\telpm R30, Z+\n"},
    {64, "1001 001r rrrr 0100", 0, {0x9314}, "   0:\txch Z, R17\n"},
    {65, "1001 001r rrrr 0101", 0, {0x9365}, "   0:\tlas Z, R22\n"},
    {66, "1001 001r rrrr 0110", 0, {0x93B6}, "   0:\tlac Z, R27\n"},
    {67, "1001 001r rrrr 0111", 0, {0x9347}, "   0:\tlat Z, R20\n"},
    // Loads through X, Y and Z; ldd with a displacement (Z+53 lies where the one-word sts would
    // be); the one-word lds with address bit 5 (word bit 9) set, and the two-word lds.
    {98, "1001 000d dddd 1100", 0, {0x912C}, "   0:\tld R18, X\n"},
    {99, "1001 000d dddd 1101", 0, {0x91DD}, "   0:\tld R29, X+\n"},
    {100, "1001 000d dddd 1110", 0, {0x917E}, "   0:\tld R23, -X\n"},
    {101, "1000 000d dddd 1000", 0, {0x8198}, "   0:\tld R25, Y\n"},
    {102, "1001 000d dddd 1001", 0, {0x9149}, "   0:\tld R20, Y+\n"},
    {103, "1001 000d dddd 1010", 0, {0x91CA}, "   0:\tld R28, -Y\n"},
    {104, "1000 000d dddd 0000", 0, {0x81B0}, "   0:\tld R27, Z\n"},
    {105, "1001 000d dddd 0001", 0, {0x9111}, "   0:\tld R17, Z+\n"},
    {106, "1001 000d dddd 0010", 0, {0x9162}, "   0:\tld R22, -Z\n"},
    {107, "10q0 qq0d dddd 1qqq", 0, {0x8D5B}, "   0:\tldd R21, Y+27\n"},
    {108, "10q0 qq0d dddd 0qqq", 0, {0xA925}, "   0:\tldd R18, Z+53\n"},
    {111, "1010 0kkk dddd kkkk", 0, {0xA2DE}, "   0:\tlds R29, 0b00101110\n"},
    {110, "1001 000d dddd 0000", 0, {0x9160, 0x0A5C}, "   0:\tlds R22, 0xA5C\n"},
    // Stores, the same forms with the pointer first (Y+58 lies where the one-word sts would be).
    {129, "1001 001r rrrr 1100", 0, {0x93AC}, "   0:\tst X, R26\n"},
    {130, "1001 001r rrrr 1101", 0, {0x933D}, "   0:\tst X+, R19\n"},
    {131, "1001 001r rrrr 1110", 0, {0x93CE}, "   0:\tst -X, R28\n"},
    {132, "1000 001r rrrr 1000", 0, {0x8358}, "   0:\tst Y, R21\n"},
    {133, "1001 001r rrrr 1001", 0, {0x93E9}, "   0:\tst Y+, R30\n"},
    {134, "1001 001r rrrr 1010", 0, {0x931A}, "   0:\tst -Y, R17\n"},
    {135, "1000 001r rrrr 0000", 0, {0x8380}, "   0:\tst Z, R24\n"},
    {136, "1001 001r rrrr 0001", 0, {0x93D1}, "   0:\tst Z+, R29\n"},
    {137, "1001 001r rrrr 0010", 0, {0x9322}, "   0:\tst -Z, R18\n"},
    {138, "10q0 qq1r rrrr 1qqq", 0, {0xAF7A}, "   0:\tstd Y+58, R23\n"},
    {139, "10q0 qq1r rrrr 0qqq", 0, {0x87D6}, "   0:\tstd Z+14, R29\n"},
    {140, "1001 001r rrrr 0000", 0, {0x9390, 0x01B3}, "   0:\tsts 0x1B3, R25\n"},
    // Long jump and call: a 22-bit word address, listed as a byte address.
    {52, "1001 010k kkkk 111k", 0, {0x954F, 0x3C5A}, "   0:\tcall 0x5278B4\n"},
    {57, "1001 010k kkkk 110k", 0, {0x94BC, 0xE1D3}, "   0:\tjmp 0x2DC3A6\n"},
    // Words that are no instruction: below 0x100 (at least three digits), gaps among the
    // no-operand, ld and st patterns, sbrs with bit 3 set.
    {144, "wwww wwww wwww wwww", 0, {0x00A5}, "   0:\t.DW 0x0A5\n"},
    {144, "wwww wwww wwww wwww", 0, {0x9528}, "   0:\t.DW 0x9528\n"},
    {144, "wwww wwww wwww wwww", 0, {0x900B}, "   0:\t.DW 0x900B\n"},
    {144, "wwww wwww wwww wwww", 0, {0x93FB}, "   0:\t.DW 0x93FB\n"},
    {144, "wwww wwww wwww wwww", 0, {0xFE0F}, "   0:\t.DW 0xFE0F\n"},
    {144, "wwww wwww wwww wwww", 0, {0xFFFF}, "   0:\t.DW 0xFFFF\n"},
};

// Whether `word` has the pattern's fixed bits; a pattern without 16 bits fits nothing.
bool hasFixedBits(uint16_t word, std::string_view pattern) {
    int bit = 16;
    for (const char c : pattern) {
        if (c == ' ') {
            continue;
        }
        if (--bit < 0) {
            return false;
        }
        if ((c == '0' || c == '1') && ((word >> bit) & 1U) != (c == '1' ? 1U : 0U)) {
            return false;
        }
    }
    return bit == 0;
}

// The row that the decoder takes for the case's first word, from a fresh start.
int decodedRow(const RowCase &c) {
    resetDecoderState();
    _disassembledInstruction d{};
    if (disassembleInstruction(&d, {c.address, c.words.front()}) != resultOk ||
        d.instruction == nullptr) {
        return -1;
    }
    return static_cast<int>(d.instruction - instructionSet.data());
}

std::string listCase(const RowCase &c) {
    std::vector<testing::Word> words;
    uint32_t address = c.address;
    for (const uint16_t word : c.words) {
        words.push_back({address, word});
        address += 2;
    }
    return testing::listWords(
        words, testing::makeOptions(formatAddress | formatDestinationComment | formatDataBinary));
}

class InstructionRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(InstructionRow, ListsItsWordExactly) {
    const RowCase &c = GetParam();
    ASSERT_TRUE(hasFixedBits(c.words.front(), c.pattern)) << "the case's word is not its pattern";
    EXPECT_EQ(decodedRow(c), c.row);
    EXPECT_EQ(listCase(c), c.line);
}

// "row052_call_954F": the row, the mnemonic of the expected line and the first word.
std::string caseName(const ::testing::TestParamInfo<RowCase> &info) {
    const std::string_view line = info.param.line;
    const std::size_t start = line.find('\t') + 1;
    std::string mnemonic(line.substr(start, line.find(' ', start) - start));
    std::erase(mnemonic, '.');
    char name[32];
    std::snprintf(name, sizeof name, "row%03d_%s_%04X", info.param.row, mnemonic.c_str(),
                  static_cast<unsigned>(info.param.words.front()));
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, InstructionRow, ::testing::ValuesIn(rowCases), caseName);

// A row without a case would go unchecked: the cases must reach every row that is the first
// match of some word, which is all but the nine whose words earlier rows take (bclr and bset
// behind the named flag instructions, brlo and brsh behind brcs and brcc, brbc and brbs behind
// the named branches, cbr and sbr behind andi and ori, the one-word sts behind ldd and std).
TEST(InstructionRows, EveryRowThatCanMatchFirstHasACase) {
    const std::set<int> neverFirst = {32, 41, 46, 51, 82, 83, 86, 126, 141};
    std::set<int> reached;
    for (const RowCase &c : rowCases) {
        reached.insert(decodedRow(c));
    }
    std::string missing;
    for (int row = 0; row < instructionSetSize; ++row) {
        if (neverFirst.count(row) == 0 && reached.count(row) == 0) {
            missing += ' ';
            missing += std::to_string(row);
        }
    }
    EXPECT_EQ(missing, "") << "rows that no case reaches";
    EXPECT_EQ(reached.size(), 136U);
}

} // namespace
} // namespace tarnwick
