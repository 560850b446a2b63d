// Input that is no program image, or only partly one: binary garbage, NUL bytes, overlong lines,
// CR-only line ends, and every byte value as the first character. The program never crashes;
// it lists what is valid, names the first thing that is not, and says so with its status.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "run_tarnwick.h"

namespace tarnwick::testing {
namespace {

using namespace std::string_literals;

const std::string examples = TARNWICK_SOURCE_DIR "/examples/";
const std::string golden = TARNWICK_SOURCE_DIR "/tests/cli/golden/";

const std::string recognitionFailure = "Unable to auto-recognize file type by first character.\n"
                                       "Please specify file type with -t,--file-type option.\n";
const std::string invalidGeneric = "Invalid Atmel Generic formatted file!\n";
const std::string invalidIHex = "Invalid Intel HEX formatted file!\n";
const std::string invalidSRecord = "Invalid Motorola S-Record formatted file!\n";

// Reproducible bytes of every value, from a fixed linear congruential sequence.
std::string garbage(std::size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char &byte : bytes) {
        seed = seed * 1664525U + 1013904223U;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Binary garbage that starts with a byte that no record starts with, so that the first line is
// rejected wherever the rest of it goes.
std::string garbageAfterAnInvalidStart(std::size_t size, uint32_t seed) {
    // Appended rather than prepended: g++ 12 takes the insert at the front of a string for an
    // overlapping copy (-Wrestrict) once it is inlined at -O3.
    std::string bytes = "\xFF";
    bytes += garbage(size - 1, seed);
    return bytes;
}

struct HostileCase {
    const char *name;
    std::vector<std::string> arguments;
    std::string input; // standard input
    std::string out;
    std::string err;
    int status;
};

const HostileCase hostileCases[] = {
    // Binary garbage: the first character is not recognised, and a named format rejects the
    // first line that is not empty.
    {"GarbageRecognized", {"-"}, garbageAfterAnInvalidStart(65536, 1), "", recognitionFailure, 1},
    {"GarbageAsGeneric",
     {"-t", "generic", "-"},
     garbageAfterAnInvalidStart(65536, 2),
     "",
     invalidGeneric,
     1},
    {"GarbageAsIHex",
     {"-t", "ihex", "-"},
     garbageAfterAnInvalidStart(65536, 3),
     "",
     invalidIHex,
     1},
    {"GarbageAsSRecord",
     {"-t", "srecord", "-"},
     garbageAfterAnInvalidStart(65536, 4),
     "",
     invalidSRecord,
     1},

    // NUL bytes end the text of a line: what stands before them counts, what follows them on
    // the same line does not, and a line that starts with one is empty.
    {"NulAfterAGenericRecord",
     {"-"},
     "000000:9508\0xy\n000001:9508\n"s,
     "   0:\tret \n   2:\tret \n",
     "",
     0},
    {"NulAfterAnIHexRecord",
     {"-"},
     ":02000000089561\0\xFF\xFE\n:0200020008955F\n"s,
     "   0:\tret \n   2:\tret \n",
     "",
     0},
    {"NulInsideAnSRecord",
     {"-"},
     "S105000008\0"
     "9561\n"s,
     "",
     invalidSRecord,
     1},
    {"NulStartsAnEmptyLine",
     {"-t", "ihex", "-"},
     "\0:02000000089561\n:0200020008955F\n"s,
     "   2:\tret \n",
     "",
     0},
    {"OnlyNulBytes", {"-t", "srecord", "-"}, std::string(1000, '\0'), "", "", 0},

    // Lines of 100,000 characters come in pieces; the piece after the first is no record.
    {"LongGenericLine",
     {"-"},
     "000000:9508" + std::string(99989, '0') + "\n",
     "   0:\tnop \n",
     invalidGeneric,
     1},
    {"LongIHexLine", {"-"}, ":" + std::string(99999, '0') + "\n", "", invalidIHex, 1},
    {"LongIHexCommentLine",
     {"-"},
     ":02000000089561" + std::string(99985, ' ') + "\n",
     "   0:\tret \n",
     invalidIHex,
     1},
    {"LongSRecordLine", {"-"}, "S" + std::string(99999, '1') + "\n", "", invalidSRecord, 1},
    {"LongGarbageLine",
     {"-t", "ihex", "-"},
     std::string(100000, 'x') + "\n:02000000089561\n",
     "",
     invalidIHex,
     1},
};

void PrintTo(const HostileCase &testCase, std::ostream *os) {
    *os << testCase.name;
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, GivesExactlyThis) {
    const HostileCase &hostile = GetParam();
    const Outcome outcome = runTarnwick(hostile.arguments, hostile.input);
    EXPECT_EQ(outcome.out, hostile.out);
    EXPECT_EQ(outcome.err, hostile.err);
    EXPECT_EQ(outcome.status, hostile.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(hostileCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Valid records and then garbage: the listing of the records, then the complaint.
TEST(HostileInput, GarbageAfterTheExampleKeepsItsListing) {
    const Outcome outcome =
        runTarnwick({"-"}, readFile(examples + "blink.hex") + garbageAfterAnInvalidStart(4096, 5));
    EXPECT_EQ(outcome.out, readFile(golden + "blink.lst"));
    EXPECT_EQ(outcome.err, invalidIHex);
    EXPECT_EQ(outcome.status, 1);
}

// The first character alone picks the format; a line of one character is no record of any.
std::string messageForFirstByte(int byte) {
    if (byte == ':') {
        return invalidIHex;
    }
    if (byte == 'S') {
        return invalidSRecord;
    }
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
        (byte >= 'A' && byte <= 'F')) {
        return invalidGeneric;
    }
    return recognitionFailure;
}

TEST(HostileInput, EveryByteValueAsTheFirstCharacter) {
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE("first byte " + std::to_string(byte));
        const Outcome outcome = runTarnwick({"-"}, std::string(1, static_cast<char>(byte)) + "\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, messageForFirstByte(byte));
        EXPECT_EQ(outcome.status, 1);
    }
}

// Lines ended by CR alone: a read takes a piece up to its buffer's size and cuts it at the first
// CR, so the records behind that CR would be passed over unseen. The piece is refused instead,
// and nothing is reported as listed in full that was not.
struct CrOnlyCase {
    const char *name;
    std::string input;
    std::string err;
};

std::string repeatedLines(const std::string &line, int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += line;
    }
    return lines;
}

const CrOnlyCase crOnlyCases[] = {
    {"Generic", "000000:9508\r000001:9508\r", "Invalid Atmel Generic formatted file!\n"},
    {"IHex", ":02000000089561\r:0200020008955F\r", "Invalid Intel HEX formatted file!\n"},
    {"SRecord", "S105000008955D\rS105000208955B\r", "Invalid Motorola S-Record formatted file!\n"},
    // Longer than any line buffer of the readers.
    {"LongIHex", repeatedLines(":020000000000FE\r", 100), "Invalid Intel HEX formatted file!\n"},
};

void PrintTo(const CrOnlyCase &testCase, std::ostream *os) {
    *os << testCase.name;
}

class CrOnlyLineEnds : public ::testing::TestWithParam<CrOnlyCase> {};

TEST_P(CrOnlyLineEnds, AreRefusedRatherThanPassedOver) {
    const Outcome outcome = runTarnwick({"-"}, GetParam().input);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, GetParam().err);
    EXPECT_EQ(outcome.status, 1);
}

// A CR before the LF, or more than one, is a line end like any other.
TEST(CrLineEnds, BeforeAnLfListInFull) {
    const Outcome outcome = runTarnwick({"-"}, ":02000000089561\r\r\n:0200020008955F\r\n\r\n");
    EXPECT_EQ(outcome.out, "   0:\tret \n   2:\tret \n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrOnlyLineEnds, ::testing::ValuesIn(crOnlyCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tarnwick::testing
