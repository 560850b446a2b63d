/*
 * Checks the Atmel Generic functions, which handle one address and one data word per line, through
 * temporary streams. Reading is driven by a table of texts with the statuses and fields expected
 * from successive reads; writing is compared with exact lines, and both are joined in a round trip
 * over one shared stream. Further tests cover failing streams, printed text and null arguments.
 * Records that a call must fill or leave alone start from a sentinel value, so a missed or stray
 * store shows up.
 */
#include "atmel_generic.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace {

using namespace std::literals;
using namespace records_test;
// Kept constant and copied by the tests, which also compare against it to prove that a refused
// call stored nothing.
const AtmelGenericRecord sentinel = sentinelRecord<AtmelGenericRecord>();

// Each case pairs a text with the results of successive reads from it, in order, so a case also
// fixes how much of the text each read consumes.
std::vector<ReadCase<AtmelGenericRecord>> readCases() {
    // Digits convert as strtol does and are then cut to the field's width: 940C0 becomes 0x40C0,
    // -1 becomes 0xFFFF and ZZZZ becomes 0. What is strict is the shape, with the colon in seventh
    // place and at least four characters after it. Pieces of 15 characters explain the odd
    // results: 000000:940C, three blanks and the CR fill one piece, so the LF left over reads as
    // an empty line.
    return {
        {"000000:940C", {{recordOk, {0, 0x940C}}, {recordEndOfFile}}},
        {"000000:940C\n", {{recordOk, {0, 0x940C}}, {recordEndOfFile}}},
        {"000000:940C\r\n", {{recordOk, {0, 0x940C}}, {recordEndOfFile}}},
        {"00002a:cfff\r\n", {{recordOk, {0x2A, 0xCFFF}}}},
        {"FFFFFF:FFFF\r\n", {{recordOk, {0xFFFFFF, 0xFFFF}}}},
        {"\r\n000001:0001\r\n", {{recordEmptyLine}, {recordOk, {1, 1}}, {recordEndOfFile}}},
        {"\n000001:0001", {{recordEmptyLine}, {recordOk, {1, 1}}}},
        // Text behind a CR in the same piece would be passed over unseen: the line is refused.
        {"\r000000:940C\n000001:0001\n", {{recordErrorInvalid}, {recordOk, {1, 1}}}},
        {"\r\r\n000001:0001\n", {{recordEmptyLine}, {recordOk, {1, 1}}}},
        {"000000:94", {{recordErrorInvalid}, {recordEndOfFile}}},
        {"000000:940", {{recordErrorInvalid}, {recordEndOfFile}}},
        {"0000000:940C", {{recordErrorInvalid}}},
        {"000000;940C", {{recordErrorInvalid}}},
        {"000000:940C0", {{recordOk, {0, 0x40C0}}}},
        {"000000:ZZZZ", {{recordOk, {0, 0}}}},
        {"00000G:940C", {{recordOk, {0, 0x940C}}}},
        {"    2A:  -1", {{recordOk, {0x2A, 0xFFFF}}}},
        {"0x002A:0x1F", {{recordOk, {0x2A, 0x1F}}}},
        {"-00001:+0001", {{recordOk, {0xFFFFFFFF, 1}}}},
        {"FFFFFF:FFFFFFFF", {{recordOk, {0xFFFFFF, 0xFFFF}}}},
        // An overlong line comes in pieces of 15 characters, each read as a line.
        {"000000:940C ; reset vector",
         {{recordOk, {0, 0x940C}}, {recordErrorInvalid}, {recordEndOfFile}}},
        {"000000:940C   \r\n", {{recordOk, {0, 0x940C}}, {recordEmptyLine}, {recordEndOfFile}}},
        {"000000:940C0000000001:0002\n", {{recordOk, {0, 0}}, {recordOk, {1, 2}}}},
        // The text ends at a NUL byte; the rest of the line is consumed with it.
        {"000000:940C\0jk\n000001:0001\n"s, {{recordOk, {0, 0x940C}}, {recordOk, {1, 1}}}},
        {"000000:94\0"
         "0C\n000001:0001\n"s,
         {{recordErrorInvalid}, {recordOk, {1, 1}}}},
        // CR alone does not end a read: the next record shares the piece, which is refused.
        {"000000:940C\r000001:0001\r",
         {{recordErrorInvalid}, {recordErrorInvalid}, {recordEndOfFile}}},
        {"000000:940C\r\r\n", {{recordOk, {0, 0x940C}}, {recordEndOfFile}}},
        // Blanks and tabs between CR and LF belong to the line end; any other text does not.
        {"000000:940C\r \t\n000001:0001\n", {{recordOk, {0, 0x940C}}, {recordOk, {1, 1}}}},
        {"000000:940C\r \n", {{recordOk, {0, 0x940C}}, {recordEndOfFile}}},
        {"000000:940C\r 1\n", {{recordErrorInvalid}, {recordEndOfFile}}},
    };
}

TEST(AtmelGenericRead, LinesGiveStatusAndFields) {
    expectReads(readCases(), Read_AtmelGenericRecord);
}

TEST(AtmelGenericRead, StreamFailureGivesErrorFile) {
    expectReadFailuresReported(Read_AtmelGenericRecord, "000000:0000", "000001:95");
}

TEST(AtmelGenericWrite, RecordsGiveLines) {
    // Six digits are the least an address gets, not the most: 0x1000000 takes seven and 0xFFFFFFFF
    // eight. The reader refuses such lines, since their colon is no longer in seventh place.
    const struct {
        AtmelGenericRecord record;
        std::string_view line;
    } cases[] = {
        {{0x2A, 0xCFFF}, "00002A:CFFF\r\n"},         {{0, 0x940C}, "000000:940C\r\n"},
        {{0xFFFFFF, 0}, "FFFFFF:0000\r\n"},          {{0x1000000, 0}, "1000000:0000\r\n"},
        {{0xFFFFFFFF, 0xFFFF}, "FFFFFFFF:FFFF\r\n"},
    };
    for (const auto &[record, line] : cases) {
        // A new stream for each case, so that its contents are this one line and nothing else.
        const auto out = streamWith("");
        EXPECT_EQ(Write_AtmelGenericRecord(&record, out.get()), recordOk);
        EXPECT_EQ(contentsOf(out.get()), line);
    }
}

TEST(AtmelGenericWrite, FailedWriteGivesErrorFile) {
    const AtmelGenericRecord record{0x2A, 0xCFFF};
    // The whole line is listed as a single piece, unlike the Intel HEX line, which is listed in
    // four.
    expectWriteStopsAtFailure(record, Write_AtmelGenericRecord, {"00002A:CFFF\r\n"});
}

TEST(AtmelGenericRoundTrip, NewWriteReadGivesTheRecordBack) {
    // Addresses stay within 24 bits, because only six-digit addresses can be read back.
    std::vector<uint32_t> addresses{0, 0x2A, 0xABCDEF, 0xFFFFFF};
    std::vector<uint16_t> words{0, 0x940C, 0xCFFF, 0xFFFF};
    for (int bit = 0; bit < 24; ++bit) {
        addresses.push_back(uint32_t{1} << bit);
        // The shift binds tighter than the exclusive or, so this is all 24 bits set but one: bit 0
        // gives 0xFFFFFE. Together with the line above, each address bit is tried alone and
        // missing.
        addresses.push_back(0xFFFFFF ^ uint32_t{1} << bit);
    }
    for (int bit = 0; bit < 16; ++bit) {
        words.push_back(static_cast<uint16_t>(1U << bit));
    }
    std::vector<AtmelGenericRecord> written;
    const auto stream = streamWith("");
    // 52 addresses times 20 words give 1040 records, all in one stream before the first is read,
    // so a read that took too much or too little would upset the ones after it.
    for (const uint32_t address : addresses) {
        for (const uint16_t word : words) {
            AtmelGenericRecord record;
            ASSERT_EQ(New_AtmelGenericRecord(address, word, &record), recordOk);
            ASSERT_EQ(Write_AtmelGenericRecord(&record, stream.get()), recordOk);
            written.push_back(record);
        }
    }
    std::rewind(stream.get());
    for (const AtmelGenericRecord &original : written) {
        // Starting from the sentinel, a field that the read did not store cannot pass for the
        // original's by being left over from the record before.
        AtmelGenericRecord record = sentinel;
        ASSERT_EQ(Read_AtmelGenericRecord(&record, stream.get()), recordOk);
        expectSameRecord(record, original);
        // Stops at the first difference; once reads are out of step, the remaining records would
        // only repeat the failure.
        if (testing::Test::HasFailure()) {
            return;
        }
    }
    AtmelGenericRecord record;
    EXPECT_EQ(Read_AtmelGenericRecord(&record, stream.get()), recordEndOfFile);
}

TEST(AtmelGenericPrint, WritesLabelledFields) {
    const AtmelGenericRecord record{0x2A, 0xCFFF};
    // Print_ takes no stream, so standard output is captured. The address is printed with eight
    // digits here, against at least six in a written line.
    EXPECT_EQ(capturedStdout([&] { Print_AtmelGenericRecord(&record); }),
              "Atmel Generic Address: \t0x00002A\nAtmel Generic Data: \t0xCFFF\n");
}

TEST(AtmelGenericArguments, AbsentRecordOrStreamTouchesNothing) {
    AtmelGenericRecord record = sentinel;
    EXPECT_EQ(New_AtmelGenericRecord(1, 2, nullptr), recordErrorArguments);

    const auto in = streamWith("000001:0002\n");
    EXPECT_EQ(Read_AtmelGenericRecord(nullptr, in.get()), recordErrorArguments);
    EXPECT_EQ(Read_AtmelGenericRecord(&record, nullptr), recordErrorArguments);
    expectSameRecord(record, sentinel);
    // The position is still 0, so neither refused read took a character from the stream.
    EXPECT_EQ(std::ftell(in.get()), 0);

    const auto out = streamWith("");
    EXPECT_EQ(Write_AtmelGenericRecord(nullptr, out.get()), recordErrorArguments);
    EXPECT_EQ(Write_AtmelGenericRecord(&record, nullptr), recordErrorArguments);
    EXPECT_EQ(contentsOf(out.get()), "");
}

} // namespace
