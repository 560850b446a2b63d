// Records built from the input with New_, written with Write_ into one memory stream and read
// back with Read_, must come back identical field by field, in every format.
//
// Input: a sequence of records, each a selector byte (its value modulo 3 picks the format)
// and then the values of its fields, big-endian, 0 past the end of the input:
//   Atmel Generic  address (3 bytes), data (2)
//   Intel HEX8     type (1), address (2), data length, data bytes
//   S-Record       type (1), address (4), data length, data bytes
// A data length is one byte, 0 to 254, or 0xFF and four bytes of any int. New_ is given as
// many data bytes as the length asks for, but no more than the record holds, in an allocation
// of their own: a length taken wrongly is read past its end.
//
// Values that New_ refuses are passed to it all the same: it must leave the record as it was,
// and Write_ must refuse a record of the same fields without writing a byte. The record is then
// skipped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "atmel_generic.h"
#include "fuzz_target.h"
#include "ihex.h"
#include "srecord.h"

namespace {

// Takes big-endian values off the front of the input; past its end every byte is 0.
struct InputCursor {
    std::span<const uint8_t> rest;

    uint32_t take(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | (rest.empty() ? 0 : rest.front());
            rest = rest.empty() ? rest : rest.subspan(1);
        }
        return value;
    }
    // Any int, the common lengths in one byte.
    int takeLength() {
        constexpr uint32_t wideLength = 0xFF;
        const uint32_t first = take(1);
        return static_cast<int>(first == wideLength ? take(4) : first);
    }
    // The data bytes for `dataLen`, at most `room` of them.
    std::vector<uint8_t> takeData(int dataLen, std::size_t room) {
        const auto count = dataLen < 0 ? 0 : std::min(static_cast<std::size_t>(dataLen), room);
        std::vector<uint8_t> bytes(count);
        for (uint8_t &byte : bytes) {
            byte = static_cast<uint8_t>(take(1));
        }
        return bytes;
    }
};

enum class Format { generic, ihex, srecord };

struct Expected {
    Format format;
    AtmelGenericRecord generic;
    IHexRecord ihex;
    SRecord srecord;
};

bool same(const AtmelGenericRecord &a, const AtmelGenericRecord &b) {
    return a.address == b.address && a.data == b.data;
}

bool same(const IHexRecord &a, const IHexRecord &b) {
    return a.address == b.address && a.dataLen == b.dataLen && a.type == b.type &&
           a.checksum == b.checksum &&
           std::memcmp(a.data, b.data, static_cast<size_t>(a.dataLen)) == 0;
}

bool same(const SRecord &a, const SRecord &b) {
    return a.address == b.address && a.dataLen == b.dataLen && a.type == b.type &&
           a.checksum == b.checksum &&
           std::memcmp(a.data, b.data, static_cast<size_t>(a.dataLen)) == 0;
}

// A record whose bytes are all this pattern, to see that New_ leaves a record alone.
template<typename Record>
Record patterned() {
    Record record;
    std::memset(&record, 0xA5, sizeof record);
    return record;
}

template<typename Record>
bool unchanged(const Record &record) {
    const Record pattern = patterned<Record>();
    return std::memcmp(&record, &pattern, sizeof record) == 0;
}

// A refused record: New_ left it alone, and Write_ refuses the same fields, and writes nothing.
template<typename Record>
void expectRefused(const Record &built, int type, decltype(Record::address) address,
                   const std::vector<uint8_t> &data, int dataLen,
                   int (*write)(const Record *, FILE *), FILE *out) {
    if (!unchanged(built)) {
        std::abort();
    }
    Record record = patterned<Record>();
    record.type = type;
    record.address = address;
    std::copy(data.begin(), data.end(), record.data);
    record.dataLen = dataLen;
    const long written = std::ftell(out);
    if (write(&record, out) != recordErrorInvalid || std::ftell(out) != written) {
        std::abort();
    }
}

// The record the next bytes describe, or false when New_ refuses it.
bool buildRecord(InputCursor &input, Expected &record, FILE *out) {
    switch (input.take(1) % 3) {
    case 0: {
        record.format = Format::generic;
        // The line holds six digits of address: larger addresses do not read back.
        const uint32_t address = input.take(3);
        const auto data = static_cast<uint16_t>(input.take(2));
        return New_AtmelGenericRecord(address, data, &record.generic) == recordOk;
    }
    case 1: {
        record.format = Format::ihex;
        const auto type = static_cast<int>(input.take(1));
        const auto address = static_cast<uint16_t>(input.take(2));
        const int dataLen = input.takeLength();
        const std::vector<uint8_t> data = input.takeData(dataLen, sizeof record.ihex.data);
        record.ihex = patterned<IHexRecord>();
        if (New_IHexRecord(type, address, data.data(), dataLen, &record.ihex) == recordOk) {
            return true;
        }
        expectRefused(record.ihex, type, address, data, dataLen, Write_IHexRecord, out);
        return false;
    }
    default: {
        record.format = Format::srecord;
        const auto type = static_cast<int>(input.take(1));
        const uint32_t address = input.take(4);
        const int dataLen = input.takeLength();
        const std::vector<uint8_t> data = input.takeData(dataLen, sizeof record.srecord.data);
        record.srecord = patterned<SRecord>();
        if (New_SRecord(type, address, data.data(), dataLen, &record.srecord) == recordOk) {
            return true;
        }
        expectRefused(record.srecord, type, address, data, dataLen, Write_SRecord, out);
        return false;
    }
    }
}

int writeRecord(const Expected &record, FILE *out) {
    switch (record.format) {
    case Format::generic:
        return Write_AtmelGenericRecord(&record.generic, out);
    case Format::ihex:
        return Write_IHexRecord(&record.ihex, out);
    case Format::srecord:
        return Write_SRecord(&record.srecord, out);
    }
    return recordErrorArguments;
}

// Reads the next line as the format of `expected` and compares.
bool readsBackAs(const Expected &expected, FILE *in) {
    switch (expected.format) {
    case Format::generic: {
        AtmelGenericRecord record{};
        return Read_AtmelGenericRecord(&record, in) == recordOk && same(record, expected.generic);
    }
    case Format::ihex: {
        IHexRecord record{};
        return Read_IHexRecord(&record, in) == recordOk && same(record, expected.ihex);
    }
    case Format::srecord: {
        SRecord record{};
        return Read_SRecord(&record, in) == recordOk && same(record, expected.srecord);
    }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    InputCursor input{{data, size}};
    std::vector<Expected> records;
    char *text = nullptr;
    size_t textSize = 0;
    FILE *out = open_memstream(&text, &textSize);
    if (out == nullptr) {
        std::abort();
    }
    while (!input.rest.empty()) {
        Expected record{};
        if (!buildRecord(input, record, out)) {
            continue;
        }
        if (writeRecord(record, out) != recordOk) {
            std::abort();
        }
        records.push_back(record);
    }
    fclose(out);
    if (records.empty()) {
        free(text);
        return 0;
    }

    FILE *in = fmemopen(text, textSize, "r");
    if (in == nullptr) {
        std::abort();
    }
    for (const Expected &record : records) {
        if (!readsBackAs(record, in)) {
            std::abort();
        }
    }
    // Every line was read, and nothing is left behind them.
    IHexRecord rest{};
    if (Read_IHexRecord(&rest, in) != recordEndOfFile) {
        std::abort();
    }
    fclose(in);
    free(text);
    return 0;
}
