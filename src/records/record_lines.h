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

// `text` holds `length` characters (not 0) and a NUL after them; fields are read no further.
int parseAtmelGenericRecord(AtmelGenericRecord *genericRecord, const char *text,
                            std::size_t length);
int parseIHexRecord(IHexRecord *ihexRecord, const char *text, std::size_t length);
int parseSRecord(SRecord *srec, const char *text, std::size_t length);

} // namespace tarnwick::records

#endif
