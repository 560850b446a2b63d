/*
 * Checks the Intel HEX functions from building a record to reading it back, through temporary
 * streams. A table of texts fixes the status and fields of successive reads, including malformed,
 * overlong and empty lines; other tables fix the written lines and the printed text. The round
 * trip sends records of many types, addresses and lengths through one stream and reads them back
 * in the same order. Most records begin as a sentinel, so that bytes a call should not touch can
 * be compared too.
 */
#include "ihex.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace {

using namespace std::literals;
using namespace records_test;
using Fields = records_test::Fields<IHexRecord>;
// This is a pointer to the function, not a record: each sentinel() call gives a record of its own
// to change.
constexpr auto sentinel = sentinelRecord<IHexRecord>;

// A data record of 255 bytes 0, 1, 2, ...: count FF, 521 characters.
std::string longestLine() {
    // The colon, count FF, address 0000 and type 00 take 9 characters; 510 data digits and 2
    // checksum digits make up the 521.
    std::string line = ":FF000000";
    // The sum starts at the count, the only header byte that is not zero.
    unsigned sum = 0xFF;
    char digits[3];
    for (unsigned byte = 0; byte < 255; ++byte) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        line += digits;
        sum += byte;
    }
    // The bytes 0 to 254 add up to 0x7E81, and with the count to 0x7F80; the low byte 0x80 negated
    // is 0x80 again, the checksum that readCases expects. The outer mask matters when the low byte
    // is 0, where 0x100 has to become 00.
    std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + digits;
}

std::vector<ReadCase<IHexRecord>> readCases() {
    // The checksum negates the sum of count, address, type and data: 02 + 0C + 94 = A2 gives 5E.
    // The end-of-file record below has only its type, 01, to add, which gives FF.
    const Fields first{0, 0, Bytes{0x0C, 0x94}, 0x5E};
    const Fields endOfFile{1, 0, Bytes{}, 0xFF};
    // A refused line still reports the fields it reached. Less than a full header of nine
    // characters lists none, a line cut off later lists type and address, and a wrong checksum
    // lists everything as read, 5F included. Signed and prefixed fields are cut to their width
    // before the checksum is compared: -1 is the byte FF, and 02 + FF + 94 = 195 needs 6B. A piece
    // holding only blanks is invalid, not empty, as the rest of the line with 1000 blanks shows.
    return {
        {":020000000C945E", {{recordOk, first}, {recordEndOfFile}}},
        {":020000000C945E\n", {{recordOk, first}, {recordEndOfFile}}},
        {":020000000C945E\r\n", {{recordOk, first}, {recordEndOfFile}}},
        {":020000000c945e\r\n", {{recordOk, first}}},
        {":00000001FF", {{recordOk, endOfFile}}},
        {":00000001FFxyz", {{recordOk, endOfFile}}},
        {":040010000C94340018", {{recordOk, {0, 0x0010, Bytes{0x0C, 0x94, 0x34, 0x00}, 0x18}}}},
        {":000000FF01", {{recordOk, {0xFF, 0, Bytes{}, 0x01}}}},
        {":020000000C945F", {{recordErrorInvalid, {0, 0, Bytes{0x0C, 0x94}, 0x5F}}}},
        {":0000000", {{recordErrorInvalid}}},
        {":00000001", {{recordErrorInvalid, {.type = 1, .address = 0}}}},
        // One digit of checksum is too short, even where it is the checksum's value.
        {":000000FF1", {{recordErrorInvalid, {.type = 0xFF, .address = 0}}}},
        {"020000000C945E", {{recordErrorInvalid}}},
        {";020000000C945E", {{recordErrorInvalid}}},
        {":020000000C94", {{recordErrorInvalid, {.type = 0, .address = 0}}}},
        {":-1000000FF", {{recordErrorInvalid, {.type = 0, .address = 0}}}},
        {":0212340A0C94", {{recordErrorInvalid, {.type = 0x0A, .address = 0x1234}}}},
        // Fields convert as strtol does, each within its own width.
        {": 20000000C945E", {{recordOk, first}}},
        {":02000000-1946B", {{recordOk, {0, 0, Bytes{0xFF, 0x94}, 0x6B}}}},
        {":02-FFF000C946D", {{recordOk, {0, 0xF001, Bytes{0x0C, 0x94}, 0x6D}}}},
        {":020x1F000C943F", {{recordOk, {0, 0x1F, Bytes{0x0C, 0x94}, 0x3F}}}},
        {":01000000G1FF", {{recordOk, {0, 0, Bytes{0x00}, 0xFF}}}},
        {":010000001GFE", {{recordOk, {0, 0, Bytes{0x01}, 0xFE}}}},
        {longestLine() + "\r\n", {{recordOk, {0, 0, countingBytes(255), 0x80}}, {recordEndOfFile}}},
        // Empty lines are reported and consumed.
        {"\r\n\n\r\n:00000001FF\r\n:00000001FF",
         {{recordEmptyLine}, {recordEmptyLine}, {recordEmptyLine}, {recordOk, endOfFile}}},
        // Text behind a CR in the same piece would be passed over unseen: the line is refused.
        {"\r:00000001FF\r\n:00000001FF", {{recordErrorInvalid}, {recordOk, endOfFile}}},
        // An overlong line comes in pieces of 767 characters, each read as a line.
        {std::string(767, 'x') + ":00000001FF\n",
         {{recordErrorInvalid}, {recordOk, endOfFile}, {recordEndOfFile}}},
        {":00000001FF" + std::string(1000, ' ') + "\n",
         {{recordOk, endOfFile}, {recordErrorInvalid}, {recordEndOfFile}}},
        // The text ends at a NUL byte; the rest of the line is consumed with it.
        {":00000001FF\0:020000000C945E\n:020000000C945E"s,
         {{recordOk, endOfFile}, {recordOk, first}, {recordEndOfFile}}},
        {":0200\0"
         "00000C945E\n"s,
         {{recordErrorInvalid}, {recordEndOfFile}}},
        // CR alone does not end a read: the next record shares the piece, which is refused.
        {":00000001FF\r:020000000C945E\r", {{recordErrorInvalid}, {recordEndOfFile}}},
        {":00000001FF\r\r\n", {{recordOk, endOfFile}, {recordEndOfFile}}},
        {":00000001FF\r\t \n:00000001FF", {{recordOk, endOfFile}, {recordOk, endOfFile}}},
        {":00000001FF\r :\n", {{recordErrorInvalid}, {recordEndOfFile}}},
    };
}

TEST(IHexRead, LinesGiveStatusAndFields) {
    expectReads(readCases(), Read_IHexRecord);
}

TEST(IHexRead, StreamFailureGivesErrorFile) {
    // The first text is a whole record (02 + 08 + 95 = 9F, so 61); the second breaks off after the
    // first of its two data bytes.
    expectReadFailuresReported(Read_IHexRecord, ":02000000089561", ":0200000008");
}

TEST(IHexChecksum, IsTheNegatedSumOfTheFields) {
    IHexRecord record = sentinel();
    // The temporary Bytes lives until the end of this statement, which is long enough for the
    // call.
    ASSERT_EQ(New_IHexRecord(0, 0, Bytes{0x0C, 0x94}.data(), 2, &record), recordOk);
    EXPECT_EQ(Checksum_IHexRecord(&record), 0x5E);
    record.checksum = 0; // the stored checksum plays no part
    record.address = 0x0102;
    record.type = 0x1FF; // only the low byte of the type counts
    // The address counts as two separate bytes: 02 + 01 + 02 + FF + 0C + 94 = 1A4, and its low
    // byte A4 negated is 5C.
    EXPECT_EQ(Checksum_IHexRecord(&record), 0x5C);
}

TEST(IHexWrite, RecordsGiveLines) {
    IHexRecord first = sentinel();
    New_IHexRecord(0, 0, Bytes{0x0C, 0x94}.data(), 2, &first);
    IHexRecord wrongChecksum = first;
    // The writer computes the checksum afresh, so the expected line still ends in 5E and not in
    // this 00.
    wrongChecksum.checksum = 0x00;
    IHexRecord endOfFile = sentinel();
    New_IHexRecord(1, 0, nullptr, 0, &endOfFile);
    IHexRecord wideType = endOfFile;
    // A type above 0xFF is written with all its digits: 00, 0000, 100, then checksum 00, as only
    // the type's zero low byte enters the sum.
    wideType.type = 0x100;
    IHexRecord tooLong = endOfFile;
    // Set by hand, because New_IHexRecord refuses to build such a length. The writer has to judge
    // it again, and answers recordErrorInvalid where New_ gives recordErrorArguments.
    tooLong.dataLen = 256;
    IHexRecord negativeLength = endOfFile;
    negativeLength.dataLen = -1;

    const struct {
        // A reference, not a copy: the records above must outlive the table, as they do here.
        const IHexRecord &record;
        int status;
        std::string_view line;
    } cases[] = {
        {first, recordOk, ":020000000C945E\r\n"}, {wrongChecksum, recordOk, ":020000000C945E\r\n"},
        {endOfFile, recordOk, ":00000001FF\r\n"}, {wideType, recordOk, ":00000010000\r\n"},
        {tooLong, recordErrorInvalid, ""},        {negativeLength, recordErrorInvalid, ""},
    };
    for (const auto &[record, status, line] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string{line}));
        const auto out = streamWith("");
        EXPECT_EQ(Write_IHexRecord(&record, out.get()), status);
        EXPECT_EQ(contentsOf(out.get()), line);
    }
}

TEST(IHexWrite, FailedWriteStopsAtOnce) {
    IHexRecord record = sentinel();
    New_IHexRecord(0, 0, Bytes{0x0C, 0x94}.data(), 2, &record);
    // The line is listed in the pieces it is written in: the header, one piece for each data byte,
    // then the checksum with the line end.
    expectWriteStopsAtFailure(record, Write_IHexRecord, {":02000000", "0C", "94", "5E\r\n"});
}

TEST(IHexRoundTrip, NewWriteReadGivesTheRecordBack) {
    struct Shape {
        int type;
        uint16_t address;
        int dataLen;
    };
    std::vector<Shape> shapes;
    // All 256 values of the type byte, at four lengths each. Multiplying by 0x0101 puts the type
    // in both address bytes, so 0x12 gives 0x1212 and 255 gives 0xFFFF.
    for (int type = 0; type <= 255; ++type) {
        for (const int dataLen : {0, 1, 16, 255}) {
            shapes.push_back({type, static_cast<uint16_t>(type * 0x0101), dataLen});
        }
    }
    for (int dataLen = 0; dataLen <= IHEX_MAX_DATA_LEN; ++dataLen) {
        // Every length once, with types 0 to 5 in turn. The address falls by 0x0103 a step and
        // wraps in 16 bits: a length of 255 gives -510, stored as 0xFE02.
        shapes.push_back({dataLen % 6, static_cast<uint16_t>(0xFFFF - dataLen * 0x0103), dataLen});
    }

    const auto stream = streamWith("");
    std::vector<IHexRecord> written;
    for (const auto &[type, address, dataLen] : shapes) {
        Bytes data(256);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // 37 is odd, so the 256 bytes of a record are all different, and a byte lost, doubled
            // or moved is noticed. Type 0 starts 1, 38, 75; other types shift the pattern.
            data[i] = static_cast<uint8_t>(i * 37 + static_cast<std::size_t>(type) + 1);
        }
        IHexRecord record = sentinel();
        ASSERT_EQ(New_IHexRecord(type, address, data.data(), dataLen, &record), recordOk);
        ASSERT_EQ(Write_IHexRecord(&record, stream.get()), recordOk);
        written.push_back(record);
    }
    std::rewind(stream.get());
    for (const IHexRecord &original : written) {
        // Names the record in a failure message, since one loop checks them all.
        SCOPED_TRACE(testing::Message()
                     << "type " << original.type << " dataLen " << original.dataLen);
        IHexRecord record = sentinel();
        ASSERT_EQ(Read_IHexRecord(&record, stream.get()), recordOk);
        // Beyond dataLen the read leaves the array alone, and New_ left the sentinel there.
        expectSameRecord(record, original);
        // One mismatch is enough; going on could repeat it for each remaining record.
        if (testing::Test::HasFailure()) {
            return;
        }
    }
    IHexRecord record;
    // As many reads as writes must use up the stream exactly.
    EXPECT_EQ(Read_IHexRecord(&record, stream.get()), recordEndOfFile);
}

TEST(IHexPrint, WritesLabelledFields) {
    IHexRecord first = sentinel();
    New_IHexRecord(0, 0, Bytes{0x0C, 0x94}.data(), 2, &first);
    IHexRecord storedChecksum = first;
    // Printing shows the stored checksum, here 07, unlike writing, which computes its own.
    storedChecksum.checksum = 0x07;
    IHexRecord endOfFile = sentinel();
    New_IHexRecord(1, 0, nullptr, 0, &endOfFile);
    IHexRecord oneByte = sentinel();
    // The type prints as a signed decimal, -1, while the checksum takes its low byte FF: 01 + BE +
    // EF + FF + AB = 358, and 58 negated is A8.
    New_IHexRecord(-1, 0xBEEF, Bytes{0xAB}.data(), 1, &oneByte);

    const struct {
        const IHexRecord &record;
        std::string_view text;
    } cases[] = {
        {first, "Intel HEX8 Record Type: \t0\n"
                "Intel HEX8 Record Address: \t0x0000\n"
                "Intel HEX8 Record Data: \t{0x0C, 0x94}\n"
                "Intel HEX8 Record Checksum: \t0x5E\n"},
        {storedChecksum, "Intel HEX8 Record Type: \t0\n"
                         "Intel HEX8 Record Address: \t0x0000\n"
                         "Intel HEX8 Record Data: \t{0x0C, 0x94}\n"
                         "Intel HEX8 Record Checksum: \t0x07\n"},
        {endOfFile, "Intel HEX8 Record Type: \t1\n"
                    "Intel HEX8 Record Address: \t0x0000\n"
                    "Intel HEX8 Record Data: \t{}\n"
                    "Intel HEX8 Record Checksum: \t0xFF\n"},
        {oneByte, "Intel HEX8 Record Type: \t-1\n"
                  "Intel HEX8 Record Address: \t0xBEEF\n"
                  "Intel HEX8 Record Data: \t{0xAB}\n"
                  "Intel HEX8 Record Checksum: \t0xA8\n"},
    };
    for (const auto &testCase : cases) {
        EXPECT_EQ(records_test::capturedStdout([&] { Print_IHexRecord(&testCase.record); }),
                  testCase.text);
    }
}

TEST(IHexNew, StoresFieldsAndChecksumAndRejectsBadLengths) {
    const Bytes data{0x0C, 0x94, 0x34};
    IHexRecord record = sentinel();
    // Two of the three bytes are passed, so the third must not appear in the record. The type is
    // stored whole as 0x1FF, but counts as FF: 02 + 10 + FF + 0C + 94 = 1B1, which gives 4F.
    ASSERT_EQ(New_IHexRecord(0x1FF, 0x0010, data.data(), 2, &record), recordOk);
    IHexRecord expected = sentinel();
    apply({0x1FF, 0x0010, Bytes{0x0C, 0x94}, 0x4F}, expected);
    expectSameRecord(record, expected);

    // data has only three bytes, so 256 and 1000 must be refused before anything is copied.
    for (const int dataLen : {-1, 256, 1000}) {
        IHexRecord untouched = sentinel();
        EXPECT_EQ(New_IHexRecord(0, 0, data.data(), dataLen, &untouched), recordErrorArguments);
        expectSameRecord(untouched, sentinel());
    }
}

TEST(IHexArguments, AbsentRecordOrStreamTouchesNothing) {
    EXPECT_EQ(New_IHexRecord(0, 0, nullptr, 0, nullptr), recordErrorArguments);

    IHexRecord record = sentinel();
    const auto in = streamWith(":00000001FF\n");
    EXPECT_EQ(Read_IHexRecord(nullptr, in.get()), recordErrorArguments);
    EXPECT_EQ(Read_IHexRecord(&record, nullptr), recordErrorArguments);
    expectSameRecord(record, sentinel());
    // Neither refused read moved the stream from its start.
    EXPECT_EQ(std::ftell(in.get()), 0);

    // Makes the record a valid one, so that a missing stream is the only ground for the second
    // refusal below.
    New_IHexRecord(1, 0, nullptr, 0, &record);
    const auto out = streamWith("");
    EXPECT_EQ(Write_IHexRecord(nullptr, out.get()), recordErrorArguments);
    EXPECT_EQ(Write_IHexRecord(&record, nullptr), recordErrorArguments);
    EXPECT_EQ(contentsOf(out.get()), "");
}

} // namespace
