// Any int is a data length that New_ and Write_ must judge: the ends of int, -1, and either side
// of each type's room. A length the type carries is built, written and read back; any other is
// refused, with the record left as it was and nothing written. Atmel Generic records have
// neither a length nor a type, and their builder and writer take every value they are given.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>

#include <gtest/gtest.h>

#include "ihex.h"
#include "record_test_support.h"
#include "srecord.h"

namespace {

using namespace records_test;

// The most data bytes a line of the type carries; -1 for a type that no line has.
struct TypeRoom {
    int type;
    int room;
};

constexpr TypeRoom ihexTypes[] = {{0, 255}, {1, 255}, {2, 255},   {3, 255},
                                  {4, 255}, {5, 255}, {0xFF, 255}};

// The count byte (at most 0xFF) covers the address bytes and the checksum byte too.
constexpr TypeRoom srecordTypes[] = {
    {0, 252}, {1, 252}, {2, 251}, {3, 250}, {4, 250}, {5, 252},      {6, 251},
    {7, 250}, {8, 251}, {9, 252}, {-1, -1}, {10, -1}, {INT_MIN, -1}, {INT_MAX, -1},
};

constexpr int lengths[] = {INT_MIN, INT_MIN + 1, -1,          0,           249,
                           250,     251,         252,         253,         255,
                           256,     INT_MAX - 3, INT_MAX - 2, INT_MAX - 1, INT_MAX};

bool fits(const TypeRoom &type, int dataLen) {
    return dataLen >= 0 && dataLen <= type.room;
}

// The bytes given to New_: exactly as many as a carried length needs, and never more than 256,
// so that a length taken wrongly is read past the end of the allocation.
Bytes givenData(int dataLen) {
    return countingBytes(std::clamp(dataLen, 0, 256));
}

template<typename Record>
using Builder = int (*)(int, decltype(Record::address), const uint8_t *, int, Record *);

// New_ builds a record of every length its type carries, which writes and reads back as built,
// and refuses every other length without touching the record.
template<typename Record>
void expectNewJudgesEveryLength(std::span<const TypeRoom> types, Builder<Record> build,
                                Writer<Record> write, Reader<Record> read) {
    for (const TypeRoom &type : types) {
        for (const int dataLen : lengths) {
            SCOPED_TRACE(testing::Message() << "type " << type.type << " dataLen " << dataLen);
            const Bytes data = givenData(dataLen);
            Record record = sentinelRecord<Record>();
            if (!fits(type, dataLen)) {
                EXPECT_EQ(build(type.type, 0, data.data(), dataLen, &record), recordErrorArguments);
                expectSameRecord(record, sentinelRecord<Record>());
                continue;
            }
            ASSERT_EQ(build(type.type, 0, data.data(), dataLen, &record), recordOk);
            Record expected = sentinelRecord<Record>();
            apply<Record>({type.type, 0, data, std::nullopt}, expected);
            expected.checksum = record.checksum;
            expectSameRecord(record, expected);

            const auto stream = streamWith("");
            ASSERT_EQ(write(&record, stream.get()), recordOk);
            std::rewind(stream.get());
            Record readBack = sentinelRecord<Record>();
            EXPECT_EQ(read(&readBack, stream.get()), recordOk);
            expectSameRecord(readBack, record);
        }
    }
}

// Write_ writes a record of every length its type carries, and refuses every other length
// without writing a byte.
template<typename Record>
void expectWriteJudgesEveryLength(std::span<const TypeRoom> types, Writer<Record> write,
                                  Reader<Record> read, uint8_t (*checksum)(const Record *)) {
    for (const TypeRoom &type : types) {
        for (const int dataLen : lengths) {
            SCOPED_TRACE(testing::Message() << "type " << type.type << " dataLen " << dataLen);
            Record record = sentinelRecord<Record>();
            apply<Record>({type.type, 0, countingBytes(static_cast<int>(sizeof record.data)), 0x00},
                          record);
            record.dataLen = dataLen;
            const auto stream = streamWith("");
            if (!fits(type, dataLen)) {
                EXPECT_EQ(write(&record, stream.get()), recordErrorInvalid);
                EXPECT_EQ(contentsOf(stream.get()), "");
                continue;
            }
            ASSERT_EQ(write(&record, stream.get()), recordOk);
            std::rewind(stream.get());
            Record readBack = sentinelRecord<Record>();
            EXPECT_EQ(read(&readBack, stream.get()), recordOk);
            Record expected = sentinelRecord<Record>();
            apply<Record>({type.type, 0, countingBytes(dataLen), checksum(&record)}, expected);
            expectSameRecord(readBack, expected);
        }
    }
}

TEST(DataLength, IHexNewTakesOnlyWhatACountCarries) {
    expectNewJudgesEveryLength<IHexRecord>(ihexTypes, New_IHexRecord, Write_IHexRecord,
                                           Read_IHexRecord);
}

TEST(DataLength, IHexWriteWritesOnlyWhatACountCarries) {
    expectWriteJudgesEveryLength<IHexRecord>(ihexTypes, Write_IHexRecord, Read_IHexRecord,
                                             Checksum_IHexRecord);
}

TEST(DataLength, SRecordNewTakesOnlyWhatACountCarries) {
    expectNewJudgesEveryLength<SRecord>(srecordTypes, New_SRecord, Write_SRecord, Read_SRecord);
}

TEST(DataLength, SRecordWriteWritesOnlyWhatACountCarries) {
    expectWriteJudgesEveryLength<SRecord>(srecordTypes, Write_SRecord, Read_SRecord,
                                          Checksum_SRecord);
}

} // namespace
