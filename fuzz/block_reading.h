// The records that the same bytes give when read two ways: by a record reader's Read_ function,
// one fgets per call on a stream, and by the block reader taking pieces out of the blocks that a
// read(2)-like source hands over, each piece parsed as Read_ parses its line. Both sources give
// the bytes up to a failure offset and then fail with the chosen errno; the block reader's source
// also hands them over in reads of given sizes, as a pipe does, so that pieces straddle refills.
// Shared by the differential fuzz target and the block reader's unit test.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "block_reader.h"
#include "record_lines.h"

namespace tarnwick::fuzz {

enum class RecordFormat { atmelGeneric, ihex, srecord };

inline constexpr std::size_t noFailure = std::numeric_limits<std::size_t>::max();

// Reading at `offset` fails with `error` (and keeps failing); every byte before it arrives.
struct ReadFailure {
    std::size_t offset = noFailure;
    int error = 0;
};

// What one call gave: its status, the record as the call left it (a failed parse may leave the
// fields it reached), and errno when the read failed. Held in place, so that a reading of every
// call costs no allocation.
struct Reading {
    static constexpr std::size_t dataRoom = 256;

    int status;
    int error;
    std::uint32_t address;
    int type;
    int dataLen;
    int checksum;
    std::size_t dataSize; // of `data`: the word of a generic record; the first dataLen bytes
    std::array<std::uint8_t, dataRoom> data;

    std::span<const std::uint8_t> bytes() const { return {data.data(), dataSize}; }
    bool operator==(const Reading &other) const {
        return status == other.status && error == other.error && address == other.address &&
               type == other.type && dataLen == other.dataLen && checksum == other.checksum &&
               dataSize == other.dataSize &&
               std::memcmp(data.data(), other.data.data(), dataSize) == 0;
    }
};

inline std::string describe(const Reading &reading) {
    char fields[96];
    std::snprintf(fields, sizeof fields, "status %d errno %d address 0x%X type %d len %d sum 0x%X",
                  reading.status, reading.error, reading.address, reading.type, reading.dataLen,
                  reading.checksum);
    std::string text = fields;
    for (const std::uint8_t byte : reading.bytes()) {
        std::snprintf(fields, sizeof fields, " %02X", byte);
        text += fields;
    }
    return text;
}

// A reading ends at the end of the input or a failed read; one that ends otherwise was cut off
// because its reader stopped taking bytes.
inline bool endsReading(int status) {
    return status == recordEndOfFile || status == recordErrorFile;
}

// What a call gave besides the record it left: its status, and errno when the read failed.
struct Call {
    int status;
    int error;
    bool operator==(const Call &) const = default;
};

inline Call callOf(int status) {
    return {status, status == recordErrorFile ? errno : 0};
}

namespace detail {

// A reading of `call` with these fields; the caller writes the first `dataSize` bytes of its
// data, and the others are never read.
inline Reading readingWith(const Call &call, std::uint32_t address, int type, int dataLen,
                           int checksum, std::size_t dataSize) {
    Reading reading;
    reading.status = call.status;
    reading.error = call.error;
    reading.address = address;
    reading.type = type;
    reading.dataLen = dataLen;
    reading.checksum = checksum;
    reading.dataSize = dataSize;
    return reading;
}

// The data bytes of a record that a reading keeps: the first dataLen, as far as they go.
template<typename Record>
std::size_t keptSize(const Record &record) {
    static_assert(sizeof record.data <= Reading::dataRoom);
    return static_cast<std::size_t>(
        std::clamp(record.dataLen, 0, static_cast<int>(sizeof record.data)));
}

} // namespace detail

inline Reading readingOf(const Call &call, const AtmelGenericRecord &record) {
    Reading reading = detail::readingWith(call, record.address, 0, 0, 0, 2);
    reading.data[0] = static_cast<std::uint8_t>(record.data & 0xFF);
    reading.data[1] = static_cast<std::uint8_t>(record.data >> 8);
    return reading;
}

template<typename Record>
Reading readingOf(const Call &call, const Record &record) {
    const std::size_t kept = detail::keptSize(record);
    Reading reading = detail::readingWith(call, record.address, record.type, record.dataLen,
                                          record.checksum, kept);
    std::memcpy(reading.data.data(), record.data, kept);
    return reading;
}

// Whether two calls give equal readings, without making them.
inline bool sameReading(const Call &a, const AtmelGenericRecord &recordA, const Call &b,
                        const AtmelGenericRecord &recordB) {
    return a == b && recordA.address == recordB.address && recordA.data == recordB.data;
}

template<typename Record>
bool sameReading(const Call &a, const Record &recordA, const Call &b, const Record &recordB) {
    return a == b && recordA.address == recordB.address && recordA.type == recordB.type &&
           recordA.dataLen == recordB.dataLen && recordA.checksum == recordB.checksum &&
           std::memcmp(recordA.data, recordB.data, detail::keptSize(recordA)) == 0;
}

namespace detail {

template<typename FormatRecord>
struct Format {
    using Record = FormatRecord;
    int (*read)(Record *, FILE *);
    int (*parse)(Record *, const char *, std::size_t);
    std::size_t lineSize;
    int (*next)(BlockReader &, Record &); // the drivers' way: plain lines straight from the block
};

inline constexpr Format<AtmelGenericRecord> atmelGeneric{
    Read_AtmelGenericRecord, records::parseAtmelGenericRecord, records::atmelGenericLineSize,
    nextAtmelGenericRecord};
inline constexpr Format<IHexRecord> ihex{Read_IHexRecord, records::parseIHexRecord,
                                         records::ihexLineSize, nextIHexRecord};
inline constexpr Format<SRecord> srecord{Read_SRecord, records::parseSRecord,
                                         records::srecordLineSize, nextSRecord};

template<typename Visit>
auto withFormat(RecordFormat format, Visit visit) {
    switch (format) {
    case RecordFormat::atmelGeneric:
        return visit(atmelGeneric);
    case RecordFormat::ihex:
        return visit(ihex);
    case RecordFormat::srecord:
        break;
    }
    return visit(srecord);
}

struct Source {
    std::string_view bytes;
    ReadFailure failure;
    std::span<const std::size_t> readSizes; // cycled; 0 gives as much as is asked for
    std::size_t position = 0;
    std::size_t reads = 0;

    long read(char *buffer, std::size_t size) {
        if (position == failure.offset) {
            errno = failure.error;
            return -1;
        }
        std::size_t count = std::min(size, std::min(failure.offset, bytes.size()) - position);
        if (!readSizes.empty()) {
            const std::size_t readSize = readSizes[reads++ % readSizes.size()];
            count = readSize == 0 ? count : std::min(count, readSize);
        }
        std::memcpy(buffer, bytes.data() + position, count);
        position += count;
        return static_cast<long>(count);
    }
};

} // namespace detail

// Each call but the one that ends a reading takes at least one byte: more calls than that is a
// reader that stopped moving.
inline bool tooManyCalls(std::size_t calls, std::string_view bytes) {
    return calls > bytes.size() + 1;
}

// Read_ over a stream of the bytes, one call at a time.
template<typename Functions>
struct StreamReading {
    const Functions &functions;
    detail::Source source;
    FILE *in;
    // The record carries over from call to call, as it does in a driver.
    typename Functions::Record record{};

    StreamReading(const Functions &readerFunctions, std::string_view bytes, ReadFailure failure)
        : functions(readerFunctions), source{bytes, failure, {}} {
        cookie_io_functions_t io{};
        io.read = [](void *cookie, char *buffer, std::size_t size) -> ssize_t {
            return static_cast<detail::Source *>(cookie)->read(buffer, size);
        };
        in = fopencookie(&source, "r", io);
        if (in == nullptr) {
            std::abort();
        }
    }
    StreamReading(const StreamReading &) = delete;
    StreamReading &operator=(const StreamReading &) = delete;
    ~StreamReading() { std::fclose(in); }

    Call next() { return callOf(functions.read(&record, in)); }
};

// How the block reader's records are taken: each piece parsed as Read_ parses its line, or by the
// format's next function, as the drivers take them.
enum class BlockPath { pieces, records };

// A block reader to read with, kept from reading to reading: its arrays hold digits where nothing
// was read yet, so that a reader that looks past what it read finds text that a record could be
// made of, not a NUL that would end the line anyway.
inline std::unique_ptr<BlockReader> newBlockReader() {
    auto reader = std::make_unique_for_overwrite<BlockReader>();
    reader->block.fill('0');
    reader->cutPiece.fill('0');
    return reader;
}

// The block reader over a source of the bytes that hands them over `readSizes` at a time, one
// call at a time, in `reader` (from newBlockReader), which it gives back as it found it.
template<typename Functions>
struct BlockReading {
    const Functions &functions;
    detail::Source source;
    BlockReader &reader;
    BlockPath path;
    typename Functions::Record record{};

    BlockReading(const Functions &readerFunctions, BlockReader &blockReader, std::string_view bytes,
                 ReadFailure failure, std::span<const std::size_t> readSizes, BlockPath blockPath)
        : functions(readerFunctions), source{bytes, failure, readSizes}, reader(blockReader),
          path(blockPath) {
        reader.read = [](void *cookie, char *buffer, std::size_t size) {
            return static_cast<detail::Source *>(cookie)->read(buffer, size);
        };
        reader.source = &source;
        reader.begin = 0;
        reader.end = 0;
        reader.atEnd = false;
    }
    BlockReading(const BlockReading &) = delete;
    BlockReading &operator=(const BlockReading &) = delete;
    // The reader writes no further into its block than the bytes it read, and the NUL behind
    // them: only those go back to digits.
    ~BlockReading() {
        const std::size_t written = std::min(source.bytes.size(), BlockReader::blockSize) + 1;
        std::fill_n(reader.block.begin(), written, '0');
        reader.cutPiece.fill('0');
    }

    Call next() {
        for (;;) {
            char *text = nullptr;
            std::size_t length = 0;
            int status = path == BlockPath::records
                             ? functions.next(reader, record)
                             : nextRecordLine(reader, functions.lineSize, text, length);
            if (status == lineNeedsInput) {
                if (readBlock(reader) != recordErrorFile) {
                    continue;
                }
                status = recordErrorFile;
            } else if (status == recordOk && path == BlockPath::pieces) {
                status = functions.parse(&record, text, length);
            }
            return callOf(status);
        }
    }
};

// Every call of `reading` until the end of the input or a failed read, or until it stopped
// taking bytes.
template<typename Calls>
std::vector<Reading> readAll(Calls &reading, std::string_view bytes) {
    std::vector<Reading> readings;
    do {
        const Call call = reading.next();
        readings.push_back(readingOf(call, reading.record));
    } while (!endsReading(readings.back().status) && !tooManyCalls(readings.size(), bytes));
    return readings;
}

// Read_ over a stream of the bytes, until it gives the end of the input or a failed read.
inline std::vector<Reading> readThroughStream(RecordFormat format, std::string_view bytes,
                                              ReadFailure failure) {
    return detail::withFormat(format, [&](const auto &functions) {
        StreamReading reading(functions, bytes, failure);
        return readAll(reading, bytes);
    });
}

// The block reader over a source of the bytes that hands them over `readSizes` at a time, until
// the end of the input or a failed read.
inline std::vector<Reading> readThroughBlocks(RecordFormat format, std::string_view bytes,
                                              ReadFailure failure,
                                              std::span<const std::size_t> readSizes,
                                              BlockPath path = BlockPath::pieces) {
    return detail::withFormat(format, [&](const auto &functions) {
        const auto reader = newBlockReader();
        BlockReading reading(functions, *reader, bytes, failure, readSizes, path);
        return readAll(reading, bytes);
    });
}

// A run of plain data lines as takePlainIHexRun and takePlainSRecordRun leave it.
struct DataRun {
    uint32_t address;
    std::vector<uint8_t> bytes;
    std::size_t begin; // where the reader stands after it
    bool more;
    bool operator==(const DataRun &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const DataRun &run) {
    return out << "{address " << run.address << ", " << run.bytes.size() << " bytes, begin "
               << run.begin << (run.more ? ", more" : "") << "}";
}

// The runs of the reader's data lines (Intel HEX8 at `base`), each of fewer than `most` bytes
// before its last line, as the run takes them, or line by line: each line that takePlainIHexLine
// or takePlainSRecordLine takes and that carries data joins the run while its address is the
// run's end, any other line ends the runs.
inline std::vector<DataRun> dataRuns(BlockReader &reader, RecordFormat format, uint32_t base,
                                     std::size_t most, bool lineByLine) {
    std::vector<DataRun> runs;
    for (bool more = true; more;) {
        std::vector<uint8_t> room(plainRunRoom(most));
        PlainRun run{room.data()};
        if (lineByLine) {
            more = false;
            IHexRecord irec;
            SRecord srec;
            while (run.size < most) {
                const std::size_t begin = reader.begin;
                uint32_t address = 0;
                std::size_t length = 0;
                const uint8_t *data = nullptr;
                bool carriesData = false;
                if (format == RecordFormat::ihex) {
                    carriesData = takePlainIHexLine(reader, irec) && irec.type == ihexData;
                    address = base + irec.address;
                    length = static_cast<std::size_t>(irec.dataLen);
                    data = irec.data;
                } else {
                    carriesData = takePlainSRecordLine(reader, srec) &&
                                  srec.type >= srecordData16 && srec.type <= srecordData32;
                    address = srec.address;
                    length = static_cast<std::size_t>(srec.dataLen);
                    data = srec.data;
                }
                if (!carriesData || (run.size != 0 && address != run.address + run.size)) {
                    more = carriesData;
                    reader.begin = begin;
                    break;
                }
                if (run.size == 0) {
                    run.address = address;
                }
                std::copy(data, data + length, run.bytes + run.size);
                run.size += length;
                more = run.size >= most;
            }
        } else {
            more = format == RecordFormat::ihex ? takePlainIHexRun(reader, base, run, most)
                                                : takePlainSRecordRun(reader, run, most);
        }
        runs.push_back({run.address, {run.bytes, run.bytes + run.size}, reader.begin, more});
    }
    return runs;
}

} // namespace tarnwick::fuzz
