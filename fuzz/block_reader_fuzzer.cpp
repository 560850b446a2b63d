// The block reader against the record readers: the same bytes, read by Read_ through a stream
// and by the block reader through a source that hands them over a few at a time (piece by piece,
// and record by record as the drivers take them), must give the same statuses and records call
// by call, up to the same end of the input or failed read.
//
// Input: eight bytes of settings, then the bytes to read.
//   byte 0     bits 0-1 format: generic, ihex, srecord, generic
//              bits 2-3 reading fails: never, with EIO, with EAGAIN, never
//   bytes 1-3  where reading fails: this number (little-endian) modulo one more than the bytes
//   bytes 4-7  the sizes of the source's reads, cycled: bits 0-6 bytes, times 512 with bit 7;
//              0 gives as much as the reader asks for
// The Intel HEX8 and S-Record data lines of the first block's worth are also taken as runs
// (takePlainIHexRun, takePlainSRecordRun) and line by line, which must give the same runs: byte 4
// also sets the longest run, bytes 5 and 6 the high half of the Intel HEX8 base.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "block_reading.h"
#include "fuzz_target.h"

namespace {

using namespace tarnwick::fuzz;

constexpr std::size_t settingsSize = 8;

std::size_t readSizeOf(uint8_t bits) {
    return std::size_t{bits & 0x7Fu} * (bits & 0x80 ? 512 : 1);
}

template<typename Record>
[[noreturn]] void differs(std::size_t call, const Call &expected, const Record &expectedRecord,
                          const Call &actual, const Record &actualRecord, BlockPath path) {
    std::fprintf(stderr, "call %zu differs:\n  Read_: %s\n  block (%s): %s\n", call,
                 describe(readingOf(expected, expectedRecord)).c_str(),
                 path == BlockPath::records ? "records" : "pieces",
                 describe(readingOf(actual, actualRecord)).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < settingsSize) {
        return 0;
    }
    constexpr RecordFormat formats[] = {RecordFormat::atmelGeneric, RecordFormat::ihex,
                                        RecordFormat::srecord, RecordFormat::atmelGeneric};
    constexpr int errors[] = {0, EIO, EAGAIN, 0};
    const RecordFormat format = formats[data[0] & 0x03];
    const std::string_view bytes(reinterpret_cast<const char *>(data + settingsSize),
                                 size - settingsSize);
    ReadFailure failure;
    if (const int error = errors[data[0] >> 2 & 0x03]; error != 0) {
        const std::size_t offset = data[1] | std::size_t{data[2]} << 8 | std::size_t{data[3]} << 16;
        failure = {offset % (bytes.size() + 1), error};
    }
    const std::size_t readSizes[] = {readSizeOf(data[4]), readSizeOf(data[5]), readSizeOf(data[6]),
                                     readSizeOf(data[7])};

    if (format != RecordFormat::atmelGeneric) {
        static const auto runReader = newBlockReader();
        static const auto lineReader = newBlockReader();
        const std::size_t length = std::min(bytes.size(), tarnwick::BlockReader::blockSize);
        for (tarnwick::BlockReader *reader : {runReader.get(), lineReader.get()}) {
            std::copy_n(bytes.data(), length, reader->block.data());
            reader->begin = 0;
            reader->end = length;
        }
        const std::size_t most = std::size_t{data[4]} * 8 + 1;
        const uint32_t base = uint32_t{data[5]} << 24 | uint32_t{data[6]} << 16;
        if (dataRuns(*runReader, format, base, most, false) !=
            dataRuns(*lineReader, format, base, most, true)) {
            std::fprintf(stderr, "the runs of data lines differ from the lines one by one\n");
            std::abort();
        }
    }

    // The three readings go call by call side by side, so that none is kept. Their block readers
    // serve every input: a block is set up once, not for each input.
    static const auto piecesReader = newBlockReader();
    static const auto recordsReader = newBlockReader();
    detail::withFormat(format, [&](const auto &functions) {
        StreamReading expected(functions, bytes, failure);
        BlockReading pieces(functions, *piecesReader, bytes, failure, readSizes, BlockPath::pieces);
        BlockReading records(functions, *recordsReader, bytes, failure, readSizes,
                             BlockPath::records);
        for (std::size_t call = 0;; ++call) {
            const Call read = expected.next();
            if (const Call piece = pieces.next();
                !sameReading(read, expected.record, piece, pieces.record)) {
                differs(call, read, expected.record, piece, pieces.record, BlockPath::pieces);
            }
            if (const Call record = records.next();
                !sameReading(read, expected.record, record, records.record)) {
                differs(call, read, expected.record, record, records.record, BlockPath::records);
            }
            if (endsReading(read.status)) {
                return;
            }
            if (tooManyCalls(call + 1, bytes)) {
                std::fprintf(stderr, "the readers stopped taking bytes after %zu calls\n",
                             call + 1);
                std::abort();
            }
        }
    });
    return 0;
}
