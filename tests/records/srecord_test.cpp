/*
 * Checks S-record reading, writing, building, printing and checksums against literal lines and
 * against each other. Most tests start from a record filled with a sentinel pattern, so a field
 * that a call should have left alone shows up as changed. Reads run as tables of successive calls
 * on one stream, while writes go to an empty temporary file that is then read back as text. The
 * round trip joins the two halves: it builds records over the range of types, addresses and
 * lengths, writes them to one stream, and reads them back in the same order.
 */
#include "srecord.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace {

using namespace std::literals;
using namespace records_test;
using Fields = records_test::Fields<SRecord>;
constexpr auto sentinel = sentinelRecord<SRecord>;

// Needed for two-digit pairs, as the std::string constructor repeats a single character only. Zero
// times gives an empty string.
std::string repeated(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

std::vector<ReadCase<SRecord>> readCases() {
    // The checksum complements the low byte of the sum of count, address and data: 05 + 00 + 00 +
    // 0C + 94 is A5, whose complement is 5A.
    const Fields first{1, 0, Bytes{0x0C, 0x94}, 0x5A};
    const Fields termination{9, 0, Bytes{}, 0xFC};
    // Each step lists just the fields that its call sets, in the order type, address, data,
    // checksum; the others keep their values from earlier calls on the same stream. A refused line
    // still leaves what was converted before the fault: "S1020000FD" sets type and address, then
    // fails because a count of 2 covers the address but no checksum. "S10500000C945B" sets all
    // four fields and fails on the checksum comparison. In "S305-0000001FE" the address field is
    // -0000001, which becomes 0xFFFFFFFF.
    return {
        {"S10500000C945A", {{recordOk, first}, {recordEndOfFile}}},
        {"S10500000C945A\n", {{recordOk, first}, {recordEndOfFile}}},
        {"S10500000C945A\r\n", {{recordOk, first}, {recordEndOfFile}}},
        {"S10500000c945a\r\n", {{recordOk, first}}},
        {"S205012345AAE7", {{recordOk, {2, 0x012345, Bytes{0xAA}, 0xE7}}}},
        {"S307000100000102F4", {{recordOk, {3, 0x00010000, Bytes{0x01, 0x02}, 0xF4}}}},
        {"S00600004844521B", {{recordOk, {0, 0, Bytes{0x48, 0x44, 0x52}, 0x1B}}}},
        {"S5030002FA", {{recordOk, {5, 2, Bytes{}, 0xFA}}}},
        {"S9030000FC", {{recordOk, termination}}},
        {"S804000000FB", {{recordOk, {8, 0, Bytes{}, 0xFB}}}},
        {"S70500000000FA", {{recordOk, {7, 0, Bytes{}, 0xFA}}}},
        {"S40500000000FA", {{recordOk, {4, 0, Bytes{}, 0xFA}}}},
        {"S705FFFFFFFFFE", {{recordOk, {7, 0xFFFFFFFF, Bytes{}, 0xFE}}}},
        {"S1230100000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FEB",
         {{recordOk, {1, 0x0100, countingBytes(32), 0xEB}}}},
        // A count byte carries up to 0xFF: 252 data bytes in S1, 251 in S2, 250 in S3.
        {"S1240100" + std::string(66, '0') + "DA", {{recordOk, {1, 0x0100, Bytes(33), 0xDA}}}},
        {"S1FF0100" + std::string(504, '0') + "FF", {{recordOk, {1, 0x0100, Bytes(252), 0xFF}}}},
        {"S2FF012345" + std::string(502, '0') + "97",
         {{recordOk, {2, 0x012345, Bytes(251), 0x97}}}},
        {"S3FF00010000" + std::string(500, '0') + "FF",
         {{recordOk, {3, 0x00010000, Bytes(250), 0xFF}}}},
        // A header as long as a build system's absolute output path.
        {"S02F00002F612F6D6164652F75702F6162736F6C7574652F706174682F6F662F666F7274792F63686172732E"
         "737265637A",
         {{recordOk,
           {0, 0,
            Bytes(std::begin("/a/made/up/absolute/path/of/forty/chars.srec"),
                  std::end("/a/made/up/absolute/path/of/forty/chars.srec") - 1),
            0x7A}}}},
        {"S1020000FD", {{recordErrorInvalid, {1, 0}}}},
        {"SA0500000000FA", {{recordErrorInvalid, {10}}}},
        {"Sa0500000000FA", {{recordErrorInvalid, {10}}}},
        {"S1", {{recordErrorInvalid}}},
        {"s10500000C945A", {{recordErrorInvalid}}},
        {"X10500000C945A", {{recordErrorInvalid}}},
        {"S10", {{recordErrorInvalid, {1}}}},
        {"S105000", {{recordErrorInvalid, {1}}}},
        {"S10500000C94", {{recordErrorInvalid, {1, 0}}}},
        {"S10500000C945B", {{recordErrorInvalid, {1, 0, Bytes{0x0C, 0x94}, 0x5B}}}},
        {"S9030000FCjunk", {{recordOk, termination}}},
        // Fields convert as strtol does, each within its own width.
        {"S-0500000000FA", {{recordOk, {0, 0, Bytes{0x00, 0x00}, 0xFA}}}},
        {"S3 90000000000010203F0", {{recordOk, {3, 0, Bytes{0x00, 0x01, 0x02, 0x03}, 0xF0}}}},
        {"S305-0000001FE", {{recordOk, {3, 0xFFFFFFFF, Bytes{}, 0xFE}}}},
        {"S1040000-1FC", {{recordOk, {1, 0, Bytes{0xFF}, 0xFC}}}},
        // Empty lines are reported and consumed.
        {"\r\n\n\rS10500000C945A\r\nS9030000FC",
         {{recordEmptyLine},
          {recordEmptyLine},
          {recordErrorInvalid}, // text behind a CR in the same piece would be lost
          {recordOk, termination},
          {recordEndOfFile}}},
        // An overlong line comes in pieces of 767 characters, each read as a line.
        {std::string(767, 'x') + "S9030000FC\n",
         {{recordErrorInvalid}, {recordOk, termination}, {recordEndOfFile}}},
        {"S9030000FC" + std::string(800, ' ') + "\n",
         {{recordOk, termination}, {recordErrorInvalid}, {recordEndOfFile}}},
        // The text ends at a NUL byte; the rest of the line is consumed with it.
        {"S9030000FC\0S10500000C945A\nS10500000C945A"s,
         {{recordOk, termination}, {recordOk, first}, {recordEndOfFile}}},
        {"S10\0"
         "500000C945A\n"s,
         {{recordErrorInvalid, {1}}, {recordEndOfFile}}},
        // CR alone does not end a read: the next record shares the piece, which is refused.
        {"S9030000FC\rS10500000C945A\r", {{recordErrorInvalid}, {recordEndOfFile}}},
    };
}

TEST(SRecordRead, LinesGiveStatusAndFields) {
    expectReads(readCases(), Read_SRecord);
}

TEST(SRecordRead, StreamFailureGivesErrorFile) {
    // The first text is a complete record: 05 + 08 + 95 is A2, whose complement is 5D. A reader
    // that parsed what it had before looking at the stream's error state would wrongly report
    // success here.
    expectReadFailuresReported(Read_SRecord, "S105000008955D", "S1050000");
}

TEST(SRecordChecksum, IsTheComplementedSumOfAllAddressBytes) {
    SRecord record = sentinel();
    ASSERT_EQ(New_SRecord(1, 0, Bytes{0x0C, 0x94}.data(), 2, &record), recordOk);
    EXPECT_EQ(Checksum_SRecord(&record), 0x5A);
    record.checksum = 0; // the stored checksum plays no part
    record.dataLen = 0;
    // Set directly, because New_SRecord refuses an address this wide for type 1. The count is
    // still 3, two address bytes and the checksum, so the sum is 3 + 1 + 2 = 6, whose complement
    // is F9.
    record.address = 0x01020000; // bytes above the type's field count as well
    EXPECT_EQ(Checksum_SRecord(&record), 0xF9);
}

TEST(SRecordWrite, RecordsGiveLines) {
    // Uses EXPECT because ASSERT returns without a value, which a lambda returning a record does
    // not allow. Empty data may pass a null pointer with length 0, and New_SRecord has to accept
    // that.
    const auto built = [](int type, uint32_t address, const Bytes &data) {
        SRecord record = sentinel();
        EXPECT_EQ(New_SRecord(type, address, data.data(), static_cast<int>(data.size()), &record),
                  recordOk);
        return record;
    };
    const SRecord first = built(1, 0, {0x0C, 0x94});
    // The writer works out the checksum from the other fields, so this record must give the same
    // line as the intact one.
    SRecord wrongChecksum = first;
    wrongChecksum.checksum = 0x00;
    // Changes a copy after it was built, which is how the writer gets to see values that
    // New_SRecord would have refused.
    const auto altered = [&](auto change) {
        SRecord record = first;
        change(record);
        return record;
    };

    // The length limits come from the count byte, which covers address, data and checksum and ends
    // at 255. S1 fits 2 + 252 + 1, so 253 data bytes are one too many; S2 fails at 252 and S3 at
    // 251. Addresses are refused once they need more digits than the type has.
    const struct {
        SRecord record;
        int status;
        std::string line;
    } cases[] = {
        {first, recordOk, "S10500000C945A\r\n"},
        {wrongChecksum, recordOk, "S10500000C945A\r\n"},
        {built(2, 0x012345, {0xAA}), recordOk, "S205012345AAE7\r\n"},
        {built(3, 0xFFFFFFFF, {}), recordOk, "S305FFFFFFFFFE\r\n"},
        {built(0, 0, {0x48, 0x44, 0x52}), recordOk, "S00600004844521B\r\n"},
        {built(9, 0xFFFF, {}), recordOk, "S903FFFFFE\r\n"},
        {altered([](SRecord &r) { r.type = 10; }), recordErrorInvalid, ""},
        {altered([](SRecord &r) { r.type = -1; }), recordErrorInvalid, ""},
        {built(1, 0x0100, Bytes(33, 0xAB)), recordOk, "S1240100" + repeated("AB", 33) + "CF\r\n"},
        {altered([](SRecord &r) { r.dataLen = 253; }), recordErrorInvalid, ""},
        {altered([](SRecord &r) { r.type = 2, r.dataLen = 252; }), recordErrorInvalid, ""},
        {altered([](SRecord &r) { r.type = 3, r.dataLen = 251; }), recordErrorInvalid, ""},
        {altered([](SRecord &r) { r.dataLen = -1; }), recordErrorInvalid, ""},
        {altered([](SRecord &r) { r.address = 0x10000; }), recordErrorInvalid, ""},
        {altered([](SRecord &r) { r.type = 2, r.address = 0x1000000; }), recordErrorInvalid, ""},
    };
    for (const auto &[record, status, line] : cases) {
        SCOPED_TRACE(testing::Message() << "type " << record.type << " address " << record.address
                                        << " dataLen " << record.dataLen);
        const auto out = streamWith("");
        EXPECT_EQ(Write_SRecord(&record, out.get()), status);
        // For a refused record the line is empty, so the writer must check all fields before it
        // puts out the first character.
        EXPECT_EQ(contentsOf(out.get()), line);
    }
}

TEST(SRecordWrite, FailedWriteStopsAtOnce) {
    SRecord record = sentinel();
    New_SRecord(1, 0, Bytes{0x0C, 0x94}.data(), 2, &record);
    // Each piece stands for one formatted write, and together they make up the line. Joining or
    // splitting writes in Write_SRecord means changing this list as well.
    expectWriteStopsAtFailure(record, Write_SRecord, {"S105", "0000", "0C", "94", "5A\r\n"});
}

TEST(SRecordRoundTrip, NewWriteReadGivesTheRecordBack) {
    const auto stream = streamWith("");
    std::vector<SRecord> written;
    for (int type = 0; type <= 9; ++type) {
        const int addressBits = 4 * SRecord_Address_Lengths[type];
        // Shifting a 32-bit value by 32 is undefined, hence the separate case. For 16 bits the
        // mask is 0xFFFF, which turns 0x12345678 into 0x5678.
        const uint32_t fieldMask = addressBits == 32 ? 0xFFFFFFFF : (1U << addressBits) - 1;
        for (const uint32_t address : {0U, 1U, 0x12345678U & fieldMask, 0xA5A5A5A5U & fieldMask,
                                       fieldMask, fieldMask >> 1, fieldMask ^ 1U}) {
            // Every length the type's count byte allows, up to 252 for a 16-bit address.
            const int maxDataLen = 0xFF - SRecord_Address_Lengths[type] / 2 - 1;
            for (int dataLen = 0; dataLen <= maxDataLen; ++dataLen) {
                Bytes data(SRECORD_MAX_DATA_LEN);
                for (std::size_t i = 0; i < data.size(); ++i) {
                    // Mixing in address and type makes neighbouring records differ, so a line read
                    // twice or skipped is likely to be noticed.
                    data[i] = static_cast<uint8_t>(i * 29 + address + static_cast<unsigned>(type));
                }
                SRecord record = sentinel();
                ASSERT_EQ(New_SRecord(type, address, data.data(), dataLen, &record), recordOk);
                ASSERT_EQ(Write_SRecord(&record, stream.get()), recordOk);
                written.push_back(record);
            }
        }
    }
    // Besides going back to the first line, C requires a reposition or flush between writing to a
    // stream and reading from it.
    std::rewind(stream.get());
    for (const SRecord &original : written) {
        SCOPED_TRACE(testing::Message() << "type " << original.type << " address "
                                        << original.address << " dataLen " << original.dataLen);
        SRecord record = sentinel();
        ASSERT_EQ(Read_SRecord(&record, stream.get()), recordOk);
        // Beyond dataLen the read leaves the array alone, and New_ left the sentinel there.
        expectSameRecord(record, original);
        // The field comparison does not stop the test by itself. Without this return, one lost
        // line would put each later record out of step and flood the output.
        if (testing::Test::HasFailure()) {
            return;
        }
    }
    SRecord record;
    // The end must come right after the last record, so the writer has added no extra line.
    EXPECT_EQ(Read_SRecord(&record, stream.get()), recordEndOfFile);
}

TEST(SRecordPrint, WritesLabelledFields) {
    SRecord first = sentinel();
    New_SRecord(1, 0, Bytes{0x0C, 0x94}.data(), 2, &first);
    // Printing shows the checksum as stored, 07 here, whereas writing computes it afresh.
    SRecord storedChecksum = first;
    storedChecksum.checksum = 0x07;
    SRecord termination = sentinel();
    New_SRecord(7, 0x12345678, nullptr, 0, &termination);
    SRecord oneByte = sentinel();
    New_SRecord(2, 0xABCDEF, Bytes{0x0A}.data(), 1, &oneByte);

    const struct {
        // References, so the records above must outlive the table.
        const SRecord &record;
        std::string_view text;
    } cases[] = {
        {first, "S-Record Type: \t\tS1\n"
                "S-Record Address: \t0x00000000\n"
                "S-Record Data: \t\t{0x0C, 0x94}\n"
                "S-Record Checksum: \t0x5A\n"},
        {storedChecksum, "S-Record Type: \t\tS1\n"
                         "S-Record Address: \t0x00000000\n"
                         "S-Record Data: \t\t{0x0C, 0x94}\n"
                         "S-Record Checksum: \t0x07\n"},
        {termination, "S-Record Type: \t\tS7\n"
                      "S-Record Address: \t0x12345678\n"
                      "S-Record Data: \t\t{}\n"
                      "S-Record Checksum: \t0xE6\n"},
        {oneByte, "S-Record Type: \t\tS2\n"
                  "S-Record Address: \t0x00ABCDEF\n"
                  "S-Record Data: \t\t{0x0A}\n"
                  "S-Record Checksum: \t0x89\n"},
    };
    for (const auto &testCase : cases) {
        EXPECT_EQ(records_test::capturedStdout([&] { Print_SRecord(&testCase.record); }),
                  testCase.text);
    }
}

TEST(SRecordNew, StoresFieldsAndChecksumAndRejectsWhatNoLineCarries) {
    // The build below takes two of these three bytes, so 0x34 must not appear in the record; the
    // byte behind the data keeps its sentinel value. The refused lengths go far beyond this array,
    // so New_SRecord has to reject them before it reads from the source.
    const Bytes data{0x0C, 0x94, 0x34};
    SRecord record = sentinel();
    ASSERT_EQ(New_SRecord(2, 0xFFFFFF, data.data(), 2, &record), recordOk);
    SRecord expected = sentinel();
    // The sum is 06 + 3 * FF + 0C + 94 = 3A3, and the complement of A3 is 5C.
    apply({2, 0xFFFFFF, Bytes{0x0C, 0x94}, 0x5C}, expected);
    expectSameRecord(record, expected);

    // Mostly the first value past a limit, such as 0x10000 for the four address digits of S1 and
    // S9.
    const struct {
        int type;
        uint32_t address;
        int dataLen;
    } refused[] = {
        {1, 0, -1},      {1, 0, 253},       {2, 0, 252},       {3, 0, 251},
        {0, 0, 253},     {10, 0, 0},        {-1, 0, 0},        {1, 0x10000, 0},
        {9, 0x10000, 0}, {2, 0x1000000, 0}, {8, 0x1000000, 0},
    };
    for (const auto &[type, address, dataLen] : refused) {
        SCOPED_TRACE(testing::Message()
                     << "type " << type << " address " << address << " dataLen " << dataLen);
        SRecord untouched = sentinel();
        EXPECT_EQ(New_SRecord(type, address, data.data(), dataLen, &untouched),
                  recordErrorArguments);
        expectSameRecord(untouched, sentinel());
    }
}

TEST(SRecordArguments, AbsentRecordOrStreamTouchesNothing) {
    EXPECT_EQ(New_SRecord(1, 0, nullptr, 0, nullptr), recordErrorArguments);

    SRecord record = sentinel();
    const auto in = streamWith("S9030000FC\n");
    EXPECT_EQ(Read_SRecord(nullptr, in.get()), recordErrorArguments);
    EXPECT_EQ(Read_SRecord(&record, nullptr), recordErrorArguments);
    expectSameRecord(record, sentinel());
    // A position of zero shows that the refused call without a record consumed no part of the
    // line.
    EXPECT_EQ(std::ftell(in.get()), 0);

    // A valid record, so that the refusals below can come only from the missing argument.
    New_SRecord(9, 0, nullptr, 0, &record);
    const auto out = streamWith("");
    EXPECT_EQ(Write_SRecord(nullptr, out.get()), recordErrorArguments);
    EXPECT_EQ(Write_SRecord(&record, nullptr), recordErrorArguments);
    EXPECT_EQ(contentsOf(out.get()), "");
}

} // namespace
