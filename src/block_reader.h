// Lines of an input taken out of large blocks: one read(2) serves many records, where a record
// reader's fgets costs a library call per line. The pieces are exactly those that fgets would
// give for the same bytes, so a record parsed from them is the record that Read_ gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "atmel_generic.h"
#include "ihex.h"
#include "srecord.h"

namespace tarnwick {

// A source of input bytes, as read(2) is one: the count read, 0 at the end, -1 with errno set.
using ReadFunction = long (*)(void *source, char *bytes, std::size_t size);

struct BlockReader {
    static constexpr std::size_t blockSize = 64 * 1024;
    // The longest piece any record reader takes, less one: what fgets stores of a line.
    static constexpr std::size_t maxPiece = 767;

    ReadFunction read;
    void *source;
    std::size_t begin = 0; // the first byte not yet handed out
    std::size_t end = 0;   // one past the last byte read
    bool atEnd = false;    // the source said it has no more, and is not asked again
    // A NUL goes behind a piece that ends the input, so there is room for one more byte.
    std::array<char, blockSize + 1> block;
    // A piece that a full line buffer cut short is copied out: the byte behind it begins the
    // next piece.
    std::array<char, maxPiece + 1> cutPiece;
};

// What nextRecordLine gives when the block holds no whole piece and the source may have more:
// the caller hands its listing on (reading may wait), then calls readBlock.
inline constexpr int lineNeedsInput = 1;

// The next piece of at most `lineSize` - 1 bytes, as fgets with a buffer of `lineSize` bytes
// would read it, cut as cutRecordLine does: recordOk with `text` (NUL-terminated, valid until
// the next call) and `length`, recordEmptyLine, recordErrorInvalid for a CR inside the line,
// recordEndOfFile, or lineNeedsInput. `lineSize` is at most maxPiece + 1.
int nextRecordLine(BlockReader &reader, std::size_t lineSize, char *&text, std::size_t &length);

// Reads what the source has, waiting only until something arrives: recordOk, or recordErrorFile
// with errno set by the source.
int readBlock(BlockReader &reader);

// The next record of the format, exactly as its Read_ function would give it for the same
// bytes: Read_'s status, or lineNeedsInput. A line in the form that the format's producers
// write (plain digits, nothing after the checksum, LF or CR LF) is taken straight out of the
// block; every other line goes through nextRecordLine and the reader's own steps.
int nextAtmelGenericRecord(BlockReader &reader, AtmelGenericRecord &record);
int nextIHexRecord(BlockReader &reader, IHexRecord &record);
int nextSRecord(BlockReader &reader, SRecord &record);

// The direct path of nextX alone, for a driver that lists plain lines as they come: takes the
// next line into `record` when it is whole in the block and in the plain form, exactly as Read_
// would give it; false, with nothing taken, for any other line, which nextX reads the plain way.
bool takePlainGenericLine(BlockReader &reader, AtmelGenericRecord &record);
bool takePlainIHexLine(BlockReader &reader, IHexRecord &record);
bool takePlainSRecordLine(BlockReader &reader, SRecord &record);

// The data of consecutive plain data lines in one array, for a driver that lists them as one
// run: `size` bytes at `bytes`, the first at `address`.
struct PlainRun {
    std::uint8_t *bytes;
    std::size_t size = 0;
    uint32_t address = 0;
};

// The room a run's array needs for runs of at most `most` bytes: its longest run, one line's
// data more, and a common copy of 32 bytes beyond either.
constexpr std::size_t plainRunRoom(std::size_t most) {
    return most + 0xFF + 32;
}

// Takes the plain data lines that follow (Intel HEX8 data records at `base` plus their address;
// S1, S2 and S3), each as takePlainIHexLine and takePlainSRecordLine take it, and adds their data
// to `run` while it holds fewer than `most` bytes and each line's address is the run's end (any
// address where it holds none). True when it stops at a full run or at a plain data line whole
// in the block that does not follow, which is left there for the next run; false at any other
// line, left in the block.
bool takePlainIHexRun(BlockReader &reader, uint32_t base, PlainRun &run, std::size_t most);
bool takePlainSRecordRun(BlockReader &reader, PlainRun &run, std::size_t most);

// The words of at most `most` consecutive plain Atmel Generic lines, taken by
// takePlainGenericLine, whose word addresses follow each other from `first` on: each word into
// `bytes` low byte first. The number of words; a line that does not follow is left in the block.
std::size_t takePlainGenericRun(BlockReader &reader, uint32_t &first, std::uint8_t *bytes,
                                std::size_t most);

} // namespace tarnwick
