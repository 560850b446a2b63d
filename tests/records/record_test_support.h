// What the record tests share: streams with given contents or failing reads and writes, records
// preset with a sentinel pattern, and the runners of the read and write tables.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "atmel_generic.h"
#include "ihex.h"
#include "srecord.h"

namespace records_test {

struct StreamCloser {
    void operator()(std::FILE *stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// A read-write temporary file holding `contents` (NUL bytes included), positioned at its start.
inline Stream streamWith(std::string_view contents) {
    Stream stream{std::tmpfile()};
    if (stream == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return stream;
    }
    std::fwrite(contents.data(), 1, contents.size(), stream.get());
    std::rewind(stream.get());
    return stream;
}

// Everything the stream holds, read from its start.
inline std::string contentsOf(std::FILE *stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string contents;
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
        contents.push_back(static_cast<char>(c));
    }
    return contents;
}

// A stream opened for writing only: every read from it fails without reaching its end.
inline Stream writeOnlyStream() {
    char path[] = "/tmp/tarnwick-records-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "no temporary file";
        return nullptr;
    }
    unlink(path);
    return Stream{fdopen(fd, "w")};
}

// A stream whose reads fail as a broken device's do.
inline Stream failingReadStream() {
    cookie_io_functions_t functions{};
    functions.read = [](void *, char *, size_t) -> ssize_t { return -1; };
    return Stream{fopencookie(nullptr, "r", functions)};
}

// A stream whose first read hands over `part` and whose next read fails with `error`: a
// device that breaks, or a non-blocking pipe whose writer is slow, part-way through a line.
inline Stream partThenFailingReadStream(std::string_view part, int error) {
    struct Source {
        std::string part;
        int error;
        bool handedOver = false;
    };
    cookie_io_functions_t functions{};
    functions.read = [](void *cookie, char *bytes, size_t size) -> ssize_t {
        auto &source = *static_cast<Source *>(cookie);
        if (source.handedOver) {
            errno = source.error;
            return -1;
        }
        source.handedOver = true;
        const std::size_t count = std::min(size, source.part.size());
        std::memcpy(bytes, source.part.data(), count);
        return static_cast<ssize_t>(count);
    };
    functions.close = [](void *cookie) {
        delete static_cast<Source *>(cookie);
        return 0;
    };
    return Stream{fopencookie(new Source{std::string(part), error}, "r", functions)};
}

// An unbuffered output stream that takes the first `acceptedWrites` writes into `written` and
// fails every write after them, counting all attempts.
struct FailingSink {
    int acceptedWrites = 0;
    int attempts = 0;
    std::string written{};
};

inline Stream failingWriteStream(FailingSink &sink) {
    cookie_io_functions_t functions{};
    functions.write = [](void *cookie, const char *bytes, size_t size) -> ssize_t {
        auto &target = *static_cast<FailingSink *>(cookie);
        if (target.attempts++ >= target.acceptedWrites) {
            return -1;
        }
        target.written.append(bytes, size);
        return static_cast<ssize_t>(size);
    };
    Stream stream{fopencookie(&sink, "w", functions)};
    std::setvbuf(stream.get(), nullptr, _IONBF, 0);
    return stream;
}

// How many times one failing formatted write calls the stream's write function (the C library
// may retry), so that a test can tell that a writer stopped at its first failure.
inline int attemptsOfOneFailingWrite() {
    FailingSink sink;
    const Stream out = failingWriteStream(sink);
    std::fprintf(out.get(), "%2.2X", 0xA5U);
    return sink.attempts;
}

// What `print` writes to standard output.
template<typename Print>
std::string capturedStdout(Print print) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

using Bytes = std::vector<uint8_t>;

// 0, 1, 2, ... as data bytes.
inline Bytes countingBytes(int count) {
    Bytes bytes(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    return bytes;
}

// What a read or a build must leave untouched is seen against this pattern.
template<typename Record>
Record sentinelRecord() {
    Record record;
    std::memset(&record, 0xA5, sizeof record);
    return record;
}

// The fields that one read sets; an absent field keeps the value it had before. `data` stands
// for the data bytes and `dataLen` together.
template<typename Record>
struct Fields {
    std::optional<int> type{};
    std::optional<decltype(Record::address)> address{};
    std::optional<Bytes> data{};
    std::optional<uint8_t> checksum{};
};

template<>
struct Fields<AtmelGenericRecord> {
    std::optional<uint32_t> address{};
    std::optional<uint16_t> data{};
};

template<typename Record>
void apply(const Fields<Record> &fields, Record &record) {
    record.type = fields.type.value_or(record.type);
    record.address = fields.address.value_or(record.address);
    if (fields.data) {
        std::copy(fields.data->begin(), fields.data->end(), record.data);
        record.dataLen = static_cast<int>(fields.data->size());
    }
    record.checksum = fields.checksum.value_or(record.checksum);
}

inline void apply(const Fields<AtmelGenericRecord> &fields, AtmelGenericRecord &record) {
    record.address = fields.address.value_or(record.address);
    record.data = fields.data.value_or(record.data);
}

// Every field, and every byte of the data array, also those beyond dataLen.
template<typename Record>
void expectSameRecord(const Record &actual, const Record &expected) {
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.address, expected.address);
    EXPECT_EQ(actual.dataLen, expected.dataLen);
    EXPECT_EQ(Bytes(std::begin(actual.data), std::end(actual.data)),
              Bytes(std::begin(expected.data), std::end(expected.data)));
    EXPECT_EQ(actual.checksum, expected.checksum);
}

inline void expectSameRecord(const AtmelGenericRecord &actual, const AtmelGenericRecord &expected) {
    EXPECT_EQ(actual.address, expected.address);
    EXPECT_EQ(actual.data, expected.data);
}

// One stream and what each successive read of it gives.
template<typename Record>
struct ReadCase {
    struct Step {
        int status;
        Fields<Record> fields{};
    };
    std::string input;
    std::vector<Step> steps;
};

template<typename Record>
using Reader = int (*)(Record *, std::FILE *);
template<typename Record>
using Writer = int (*)(const Record *, std::FILE *);

// Reads every case's stream into one record preset with the sentinel, checking the status and
// every field after each call.
template<typename Record>
void expectReads(const std::vector<ReadCase<Record>> &cases, Reader<Record> read) {
    for (const auto &[input, steps] : cases) {
        SCOPED_TRACE(testing::PrintToString(input.substr(0, 80)));
        const auto in = streamWith(input);
        Record record = sentinelRecord<Record>();
        Record expected = sentinelRecord<Record>();
        for (std::size_t call = 0; call < steps.size(); ++call) {
            SCOPED_TRACE("call " + std::to_string(call));
            EXPECT_EQ(read(&record, in.get()), steps[call].status);
            apply(steps[call].fields, expected);
            expectSameRecord(record, expected);
        }
    }
}

// A stream that fails to read, rather than ending, gives recordErrorFile and no record.
// So does one that fails after part of a line, whatever that part would have read as: `part`
// is a valid record without its line end, and `invalidPart` the start of one.
template<typename Record>
void expectReadFailuresReported(Reader<Record> read, std::string_view part,
                                std::string_view invalidPart) {
    for (const auto &in : {writeOnlyStream(), failingReadStream()}) {
        Record record = sentinelRecord<Record>();
        EXPECT_EQ(read(&record, in.get()), recordErrorFile);
        expectSameRecord(record, sentinelRecord<Record>());
    }
    for (const std::string_view text : {part, invalidPart}) {
        for (const int error : {EIO, EAGAIN}) {
            SCOPED_TRACE(testing::Message() << std::string(text) << " then errno " << error);
            const auto in = partThenFailingReadStream(text, error);
            Record record = sentinelRecord<Record>();
            errno = 0;
            EXPECT_EQ(read(&record, in.get()), recordErrorFile);
            EXPECT_EQ(errno, error);
            expectSameRecord(record, sentinelRecord<Record>());
        }
    }
}

// `pieces` are the formatted writes of the record's line. Whichever of them fails, the writer
// gives recordErrorFile at once: the pieces before it stay written and no write follows.
template<typename Record>
void expectWriteStopsAtFailure(const Record &record, Writer<Record> write,
                               std::initializer_list<std::string_view> pieces) {
    std::string accepted;
    int acceptedWrites = 0;
    for (const std::string_view piece : pieces) {
        SCOPED_TRACE(acceptedWrites);
        FailingSink sink{acceptedWrites};
        const auto out = failingWriteStream(sink);
        EXPECT_EQ(write(&record, out.get()), recordErrorFile);
        EXPECT_EQ(sink.written, accepted);
        EXPECT_EQ(sink.attempts, acceptedWrites + attemptsOfOneFailingWrite());
        accepted += piece;
        ++acceptedWrites;
    }
}

} // namespace records_test
