// The readers' steps after a line is read, for a caller that takes the lines of a stream out of
// large blocks itself (C++ only, not installed). Read_X(record, in) is, exactly, reading a piece
// as fgets does with a buffer of xLineSize bytes, cutRecordLine on it, and then parseX on the
// text when that gave recordOk.
#ifndef TARNWICK_RECORD_LINES_H
#define TARNWICK_RECORD_LINES_H

#include <cstddef>

#include "atmel_generic.h"
#include "ihex.h"
#include "srecord.h"

namespace tarnwick::records {

inline constexpr std::size_t atmelGenericLineSize = 16;
// The longest valid lines, 521 and 514 characters, come in one piece.
inline constexpr std::size_t ihexLineSize = 768;
inline constexpr std::size_t srecordLineSize = 768;

// Where the fields of each format's line lie, counted from its first character: the readers
// parse them here, and so does the block reader's direct path. Every byte is two digits.

// "AAAAAA:DDDD": a word address and the word.
namespace atmelGenericLine {
inline constexpr std::size_t addressDigits = 6;
inline constexpr std::size_t colonPosition = addressDigits;
inline constexpr std::size_t dataPosition = colonPosition + 1;
inline constexpr std::size_t dataDigits = 4;
inline constexpr std::size_t minimumTextLength = dataPosition + dataDigits;
} // namespace atmelGenericLine

// ":CCAAAATT", the data bytes and the checksum.
namespace ihexLine {
inline constexpr std::size_t countPosition = 1;
inline constexpr std::size_t countDigits = 2;
inline constexpr std::size_t addressPosition = 3;
inline constexpr std::size_t addressDigits = 4;
inline constexpr std::size_t typePosition = 7;
inline constexpr std::size_t typeDigits = 2;
inline constexpr std::size_t dataPosition = 9;
inline constexpr std::size_t minimumTextLength = dataPosition;
} // namespace ihexLine

// "STCC", the address (as wide as its type has it), the data bytes and the checksum; the count
// covers the address bytes, the data bytes and the checksum.
namespace srecordLine {
inline constexpr std::size_t typePosition = 1;
inline constexpr std::size_t typeDigits = 1;
inline constexpr std::size_t countPosition = 2;
inline constexpr std::size_t countDigits = 2;
inline constexpr std::size_t addressPosition = 4;
inline constexpr std::size_t minimumTextLength = 3;
} // namespace srecordLine

// The checksum of the formats that have one: one byte, behind the data.
inline constexpr std::size_t checksumDigits = 2;

// `text` holds `length` characters (not 0) and a NUL after them; fields are read no further.
int parseAtmelGenericRecord(AtmelGenericRecord *genericRecord, const char *text,
                            std::size_t length);
int parseIHexRecord(IHexRecord *ihexRecord, const char *text, std::size_t length);
int parseSRecord(SRecord *srec, const char *text, std::size_t length);

} // namespace tarnwick::records

#endif
