// Records built from the input with New_, written with Write_ into one memory stream and read
// back with Read_, must come back identical field by field, in every format.
//
// Input: a sequence of records, each a selector byte (its value modulo 3 picks the format)
// and then the values of its fields, taken as far as the input goes:
//   Atmel Generic  address (3 bytes), data (2)
//   Intel HEX8     type (1), address (2), data length (1), data bytes
//   S-Record       type (1), address (4), data length (1), data bytes
// Values that New_ refuses are passed to it all the same and the record is skipped.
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
    std::span<const uint8_t> takeBytes(size_t count) {
        const std::span<const uint8_t> bytes =
            rest.first(count < rest.size() ? count : rest.size());
        rest = rest.subspan(bytes.size());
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

// The record the next bytes describe, or false when New_ refuses it.
bool buildRecord(InputCursor &input, Expected &record) {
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
        const std::span<const uint8_t> data = input.takeBytes(input.take(1));
        return New_IHexRecord(type, address, data.data(), static_cast<int>(data.size()),
                              &record.ihex) == recordOk;
    }
    default: {
        record.format = Format::srecord;
        const auto type = static_cast<int>(input.take(1));
        const uint32_t address = input.take(4);
        const std::span<const uint8_t> data = input.takeBytes(input.take(1));
        return New_SRecord(type, address, data.data(), static_cast<int>(data.size()),
                           &record.srecord) == recordOk;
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
        if (!buildRecord(input, record)) {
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
