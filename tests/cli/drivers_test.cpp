// Records to program words: what each input format gives, the odd bytes that records share,
// the ".org" lines of label mode and the diagnostics of bad input. Every case runs the built
// program on a small inline image and compares all it writes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run_tarnwick.h"

namespace tarnwick::testing {
namespace {

struct DriverCase {
    const char *name;
    std::vector<std::string> arguments; // the input is standard input unless they name a file
    std::string input;
    std::string out;
    std::string err;
    int status;
};

const std::vector<std::string> plain{"-"};
const std::vector<std::string> labels{"-l", "L_", "-"};

const DriverCase driverCases[] = {
    // Atmel Generic: one word per record, at a word address.
    {"GenericWordAddresses", plain, "000000:940C\n000001:0034\n000002:E081\n",
     "   0:\tjmp 0x068\n   4:\tldi R24, 0x01\n", "", 0},
    {"GenericEmptyLinesPassedOver",
     {"-t", "generic", "-"},
     "\n\r\n000000:0000\r\n\r\n\n000001:9508\r\n\n",
     "   0:\tnop \n   2:\tret \n",
     "",
     0},
    {"GenericOrgIsTheWordAddress", labels, "000010:0000\n000011:0000\n000020:9508\n",
     "\n.org 0x010\nL_020: nop \nL_022: nop \n\n.org 0x020\nL_040: ret \n", "", 0},
    // Lines whose addresses follow each other are listed as one run; one that goes back, or a
    // two-word instruction over two lines, as line by line.
    {"GenericAddressesThatGoBackStartARun", plain, "000000:0000\n000002:0000\n000001:9508\n",
     "   0:\tnop \n   4:\tnop \n   2:\tret \n", "", 0},
    {"GenericTwoWordInstructionOverTwoLinesOfARun", plain,
     "000000:0000\n000001:940C\n000002:0034\n000003:9508\n",
     "   0:\tnop \n   2:\tjmp 0x068\n   6:\tret \n", "", 0},
    {"GenericInvalidAfterValid", plain, "000000:0000\n000001:94\n000002:0000\n", "   0:\tnop \n",
     "Invalid Atmel Generic formatted file!\n", 1},
    {"GenericReadError",
     {"-t", "generic", "/"},
     "",
     "",
     "Error reading Atmel Generic formatted file: Is a directory\n",
     1},

    // Intel HEX8: little-endian words out of data records.
    {"IHexLittleEndianWords", plain, ":040000000C94340028\n", "   0:\tjmp 0x068\n", "", 0},
    {"IHexEmptyLinesPassedOver",
     {"-t", "ihex", "-"},
     "\r\n:02000000089561\r\n\n\n:0200020008955F\r\n\r\n",
     "   0:\tret \n   2:\tret \n",
     "",
     0},
    {"IHexOddByteJoinsTheNextRecord", plain, ":03000000000008F5\n:030003009581E004\n",
     "   0:\tnop \n   2:\tret \n   4:\tldi R24, 0x01\n", "", 0},
    {"IHexEvenRecordAfterOddByteCarriesItsLastByte", plain,
     ":03000000000008F5\n:040003009581E008FB\n:010007009563\n",
     "   0:\tnop \n   2:\tret \n   4:\tldi R24, 0x01\n   6:\tret \n", "", 0},
    {"IHexOneByteRecordCompletesTheOddByte", plain,
     ":03000000000008F5\n:010003009567\n:0200040008955D\n",
     "   0:\tnop \n   2:\tret \n   4:\tret \n", "", 0},
    // The word that completes a pending byte lies one byte before the record, at the new base.
    {"IHexOddByteSurvivesEmptyAndNonDataRecords", plain,
     ":03000000000008F5\n:0000000000\n\n:020000040001F9\n:010003009567\n",
     "   0:\tnop \n10002:\tret \n", "", 0},
    {"IHexLastOddByteDroppedSilently", plain, ":03000000000008F5\n", "   0:\tnop \n", "", 0},
    // Extended segment (S x 16) and extended linear (U x 65536) address records set the base of
    // the data records after them; the end-of-file record ends nothing.
    {"IHexExtendedSegmentAddressSetsTheBase", plain, ":020000021000EC\n:02001000089551\n",
     "10010:\tret \n", "", 0},
    {"IHexExtendedLinearBaseOutlivesTheEndOfFileRecord", plain,
     ":020000040001F9\n:02001000089551\n:00000001FF\n:0200120008954F\n",
     "10010:\tret \n10012:\tret \n", "", 0},
    {"IHexEachAddressRecordReplacesTheBase", plain,
     ":020000023000CC\n:02000000089561\n:020000040002F8\n:02000000089561\n"
     ":020000021000EC\n:02000000089561\n",
     "30000:\tret \n20000:\tret \n10000:\tret \n", "", 0},
    {"IHexStartAddressRecordsPassedOver", plain,
     ":0400000300003800C1\n:0100000500FA\n:02000000089561\n", "   0:\tret \n", "", 0},
    {"IHexSegmentAddressOfWrongLength", plain, ":02000000089561\n:0100000201FC\n:02000000089561\n",
     "   0:\tret \n", "Invalid Intel HEX formatted file!\n", 1},
    {"IHexLinearAddressOfWrongLength", plain, ":02000000089561\n:00000004FC\n:02000000089561\n",
     "   0:\tret \n", "Invalid Intel HEX formatted file!\n", 1},
    {"IHexOrgOnlyWhereTheAddressesJump", labels,
     ":02FFFE00000001\n:020000040001F9\n:020000000000FE\n:020000040003F7\n:02000000089561\n",
     "\n.org 0x7FFF\nL_FFFE: nop \nL_10000: nop \n\n.org 0x18000\nL_30000: ret \n", "", 0},
    {"IHexInvalidAfterValid", plain,
     ":02000000089561\n:0200020008955F\n:02000400089500\n:0200060008955B\n",
     "   0:\tret \n   2:\tret \n", "Invalid Intel HEX formatted file!\n", 1},
    {"IHexReadError",
     {"-t", "ihex", "/"},
     "",
     "",
     "Error reading Intel HEX formatted file: Is a directory\n",
     1},
    {"IHexNoOrgWithoutLabels", plain, ":020000000000FE\n:02010000089560\n",
     "   0:\tnop \n 100:\tret \n", "", 0},
    {"IHexOrgBeforeFirstWordAndAtGaps", labels, ":06000000000000000000FA\n:02010000089560\n",
     "\n.org 0x000\nL_000: nop \nL_002: nop \nL_004: nop \n\n.org 0x080\nL_100: ret \n", "", 0},
    {"IHexOrgAtAnOddAddress", labels, ":04000500000008955A\n",
     "\n.org 0x002\nL_005: nop \nL_007: ret \n", "", 0},
    // The first word of the input starts a run wherever it lies, also two bytes after 0.
    {"IHexFirstWordAtByteTwoStartsARun", labels, ":0200020008955F\n", "\n.org 0x001\nL_002: ret \n",
     "", 0},
    {"GenericFirstWordAtByteTwoStartsARun", labels, "000001:9508\n", "\n.org 0x001\nL_002: ret \n",
     "", 0},
    {"SRecordFirstWordAtByteTwoStartsARun", labels, "S105000208955B\n",
     "\n.org 0x001\nL_002: ret \n", "", 0},
    // A record without a word of its own starts no run and continues none.
    {"IHexLoneOddByteListsNothing", labels, ":0100000000FF\n:00000001FF\n", "", "", 0},
    {"IHexEmptyRecordBeforeTheFirstWord", labels, ":0000000000\n:02000000089561\n",
     "\n.org 0x000\nL_000: ret \n", "", 0},
    {"SRecordEmptyRecordBeforeTheFirstWord", labels, "S1030000FC\nS105000208955B\n",
     "\n.org 0x001\nL_002: ret \n", "", 0},
    {"IHexOddByteWaitsAcrossAnEmptyRecordInOneRun", labels,
     ":03000000000008F5\n:0000000000\n:00000001FF\n:010003009567\n",
     "\n.org 0x000\nL_000: nop \nL_002: ret \n", "", 0},
    {"IHexOneByteRecordCompletesTheOddByteInOneRun", labels,
     ":03000000000008F5\n:010003009567\n:0200040008955D\n",
     "\n.org 0x000\nL_000: nop \nL_002: ret \nL_004: ret \n", "", 0},
    // The word that completes a lone odd byte lies one byte before the next record, wherever
    // that is, and its run starts there.
    {"IHexLoneOddByteJoinsARecordElsewhere", labels, ":0100000000FF\n:02001000089551\n",
     "\n.org 0x007\nL_00F: sbc R0, R0\n", "", 0},
    {"IHexOrgBeforeASecondWordFromElsewhere", labels, ":020000000C945E\n:020010003400BA\n",
     "\n.org 0x000\n\n.org 0x008\nL_000: jmp 0x068\n", "", 0},
    // Two-word instructions: the second word in the same record, or completed from the next
    // record when an odd record holds only the first word and one byte of the second.
    {"IHexTwoWordInstructionSplitByAnOddRecord", plain, ":030000000C943429\n:0100030000FC\n",
     "   0:\tjmp 0x068\n", "", 0},
    {"IHexCallBeyond64KiBInOneRecord",
     {"--original", "-"},
     ":040000000E940080DA\n",
     "   0:\t94 0E 80 00\tcall 0x10000\n",
     "",
     0},

    // Motorola S-Record: data in S1, S2 and S3 records only.
    {"SRecordHeaderCountAndTerminationPassedOver", plain,
     "S00600004844521B\nS105000008955D\nS5030001FB\nS9030000FC\nS105000208955B\n",
     "   0:\tret \n   2:\tret \n", "", 0},
    {"SRecordTwentyFourBitAddress", plain, "S2060123450895F3\n", "12345:\tret \n", "", 0},
    {"SRecordEmptyLinesPassedOver",
     {"-t", "srecord", "-"},
     "\n\r\nS105000008955D\r\n\n\nS105000208955B\n\r\n",
     "   0:\tret \n   2:\tret \n",
     "",
     0},
    {"SRecordOddBytesAcrossRecords", plain, "S1060000000008F1\nS10700039581E008F7\nS1040007955F\n",
     "   0:\tnop \n   2:\tret \n   4:\tldi R24, 0x01\n   6:\tret \n", "", 0},
    {"SRecordOddBytesAcrossRecordsInOneRun", labels,
     "S1060000000008F1\nS10700039581E008F7\nS1040007955F\n",
     "\n.org 0x000\nL_000: nop \nL_002: ret \nL_004: ldi R24, 0x01\nL_006: ret \n", "", 0},
    // Odd addresses: the address field of each word moves on by two across a carry.
    {"SRecordOddAddressesAcrossSixteen", plain, "S113000700000000000000000000000000000000E5\n",
     "   7:\tnop \n   9:\tnop \n   B:\tnop \n   D:\tnop \n   F:\tnop \n  11:\tnop \n"
     "  13:\tnop \n  15:\tnop \n",
     "", 0},
    {"SRecordOddLabelsAcrossSixteen", labels, "S113000700000000000000000000000000000000E5\n",
     "\n.org 0x003\nL_007: nop \nL_009: nop \nL_00B: nop \nL_00D: nop \nL_00F: nop \n"
     "L_011: nop \nL_013: nop \nL_015: nop \n",
     "", 0},
    // The address field of a run: kept from the record before only where the addresses follow,
    // and moved on across a carry that a two-word instruction's four bytes make.
    {"SRecordRunStartsWithinSixteen", plain, "S10500000000FA\nS1050024089539\n",
     "   0:\tnop \n  24:\tret \n", "", 0},
    {"SRecordCarryAfterATwoWordInstruction", plain, "S109000E0C943400000014\n",
     "   E:\tjmp 0x068\n  12:\tnop \n", "", 0},
    // Fields of two digits or more are moved on a 256 of addresses at a time: the carry at its
    // end, into a new digit too, and a first word of the 256 that the loop does not list itself.
    {"SRecordRunAcrossTheFirst256", plain, "S10B00FC0000000000000000F8\n",
     "  FC:\tnop \n  FE:\tnop \n 100:\tnop \n 102:\tnop \n", "", 0},
    {"SRecordRunAcrossA256", plain, "S10B01FC0000000000000000F7\n",
     " 1FC:\tnop \n 1FE:\tnop \n 200:\tnop \n 202:\tnop \n", "", 0},
    {"SRecordOddAddressesAcrossA256", plain, "S10B01FB0000000000000000F8\n",
     " 1FB:\tnop \n 1FD:\tnop \n 1FF:\tnop \n 201:\tnop \n", "", 0},
    {"SRecordRunAcrossACarryIntoANewDigit", plain, "S10B0FFC0000000000000000E9\n",
     " FFC:\tnop \n FFE:\tnop \n1000:\tnop \n1002:\tnop \n", "", 0},
    {"SRecordTwoWordInstructionFirstInA256", plain, "S10D00FC000000000C943400000022\n",
     "  FC:\tnop \n  FE:\tnop \n 100:\tjmp 0x068\n 104:\tnop \n", "", 0},
    // A record that begins with the second word of the instruction the record before began.
    {"SRecordSecondWordBeginsTheNextRecord", plain,
     "S10500000000FA\nS10500020C9458\nS10500043400C2\n", "   0:\tnop \n   2:\tjmp 0x068\n", "", 0},
    {"SRecordInvalidAfterValid", plain, "S105000008955D\nS105000208955C\n", "   0:\tret \n",
     "Invalid Motorola S-Record formatted file!\n", 1},
    {"SRecordReadError",
     {"-t", "srecord", "/"},
     "",
     "",
     "Error reading Motorola S-Record formatted file: Is a directory\n",
     1},
    {"SRecordHighAddressesPlain", plain, "S30780000000000078\n", "80000000:\tnop \n", "", 0},
    {"SRecordHighAddressOrg", labels, "S30780000000000078\n",
     "\n.org 0x40000000\nL_80000000: nop \n", "", 0},
    {"SRecordRunAcrossTheSignBitHasOneOrg", labels, "S30D7FFFFFFC0000000000000895DC\n",
     "\n.org 0x3FFFFFFE\nL_7FFFFFFC: nop \nL_7FFFFFFE: nop \nL_80000000: nop \nL_80000002: ret \n",
     "", 0},
    {"SRecordRunWrapsAroundToZero", labels, "S307FFFFFFFE0000FD\nS105000008955D\n",
     "\n.org 0x7FFFFFFF\nL_FFFFFFFE: nop \nL_000: ret \n", "", 0},
};

// A first word of a two-word instruction whose second word never comes is the data word it is.
const DriverCase heldWordCases[] = {
    {"IHexHeldFirstWordListedAsData", plain, ":020000000C945E\n", "   0:\t.DW 0x940C\n", "", 0},
    {"GenericHeldFirstWordWithItsBytes",
     {"--original", "-"},
     "000000:0000\n000001:940E\n",
     "   0:\t00 00\t\tnop \n   2:\t94 0E\t\t.DW 0x940E\n",
     "",
     0},
    {"SRecordHeldFirstWordWithItsLabel", labels, "S10700000000009365\n",
     "\n.org 0x000\nL_000: nop \nL_002: .DW 0x9300\n", "", 0},
    // After a failure the listing ends where it stood.
    {"IHexHeldFirstWordBeforeAnInvalidRecord", plain, ":020000000C945E\n:0200000000\n", "",
     "Invalid Intel HEX formatted file!\n", 1},
};

// Test names and failure reports show the case by its name.
void PrintTo(const DriverCase &c, std::ostream *os) {
    *os << c.name;
}

class Drivers : public ::testing::TestWithParam<DriverCase> {};

TEST_P(Drivers, WriteExactlyThis) {
    const DriverCase &expected = GetParam();
    const Outcome outcome = runTarnwick(expected.arguments, expected.input);
    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, expected.err);
    EXPECT_EQ(outcome.status, expected.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, Drivers, ::testing::ValuesIn(driverCases),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(HeldWord, Drivers, ::testing::ValuesIn(heldWordCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tarnwick::testing
