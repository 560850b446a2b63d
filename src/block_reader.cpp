#include "block_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "number_text.h"
#include "record_lines.h"
#include "record_status.h"
#include "record_text.h"

namespace tarnwick {

// A full line buffer of every reader leaves a piece that the cut piece holds.
static_assert(records::atmelGenericLineSize <= BlockReader::maxPiece + 1 &&
              records::ihexLineSize <= BlockReader::maxPiece + 1 &&
              records::srecordLineSize <= BlockReader::maxPiece + 1);

int nextRecordLine(BlockReader &reader, std::size_t lineSize, char *&text, std::size_t &length) {
    char *const piece = reader.block.data() + reader.begin;
    const std::size_t available = reader.end - reader.begin;
    const std::size_t limit = lineSize - 1;
    const std::size_t scanned = available < limit ? available : limit;
    if (const auto *lineEnd = static_cast<char *>(std::memchr(piece, '\n', scanned))) {
        // The LF becomes the NUL that fgets would store behind it: the cut finds the same text.
        const auto size = static_cast<std::size_t>(lineEnd - piece) + 1;
        reader.begin += size;
        piece[size - 1] = '\0';
        text = piece;
    } else if (available >= limit) {
        std::memcpy(reader.cutPiece.data(), piece, limit);
        reader.cutPiece[limit] = '\0';
        reader.begin += limit;
        text = reader.cutPiece.data();
    } else if (reader.atEnd) {
        if (available == 0) {
            return recordEndOfFile;
        }
        piece[available] = '\0'; // the block's spare byte when the piece reaches its end
        reader.begin = reader.end;
        text = piece;
    } else {
        return lineNeedsInput;
    }
    return records::cutRecordLine(text, length);
}

int readBlock(BlockReader &reader) {
    // What is left is the start of a piece, shorter than any line buffer: it moves to the front.
    const std::size_t kept = reader.end - reader.begin;
    std::memmove(reader.block.data(), reader.block.data() + reader.begin, kept);
    reader.begin = 0;
    reader.end = kept;
    const long count =
        reader.read(reader.source, reader.block.data() + kept, BlockReader::blockSize - kept);
    if (count < 0) {
        return recordErrorFile;
    }
    if (count == 0) {
        reader.atEnd = true;
    }
    reader.end += static_cast<std::size_t>(count);
    return recordOk;
}

namespace {

// The byte of the two plain digits at `text`, or more than 0xFF.
inline unsigned pairAt(const char *text) {
    std::uint16_t pair;
    std::memcpy(&pair, text, sizeof pair);
    if constexpr (std::endian::native == std::endian::big) {
        pair = static_cast<std::uint16_t>(pair >> 8 | pair << 8);
    }
    return records::hexPairValues[pair];
}

// How long the line end at `text` is, LF or CR LF, with `available` bytes there; 0 for none.
// The callers read a line no shorter than its text and one byte more, so `available` is at
// least 1.
inline std::size_t lineEndAt(const char *text, std::size_t available) {
    if (text[0] == '\n') [[likely]] {
        return 1;
    }
    return available >= 2 && text[0] == '\r' && text[1] == '\n' ? 2 : 0;
}

#if defined(__SSE2__)
// The sixteen digits at `digits`, converted as the table of pairs converts them: the byte of
// each pair in the low byte of its 16-bit lane, and the lanes of the digits that are plain ones.
struct SixteenDigits {
    __m128i values;
    __m128i plain;
};

TARNWICK_ALWAYS_INLINE SixteenDigits sixteenDigitsOf(__m128i text) {
    const __m128i lower = _mm_or_si128(text, _mm_set1_epi8(0x20));
    // A character is one of the `size` from `first` on when, moved so that `first` becomes the
    // lowest signed byte, it is below the lowest and `size`: one addition and one comparison.
    const auto isOneOf = [](__m128i characters, char first, int size) {
        return _mm_cmplt_epi8(
            _mm_add_epi8(characters, _mm_set1_epi8(static_cast<char>(-128 - first))),
            _mm_set1_epi8(static_cast<char>(-128 + size)));
    };
    const __m128i isDigit = isOneOf(text, '0', 10);
    const __m128i isLetter = isOneOf(lower, 'a', 6);
    // A letter's low nibble counts from 1: 9 more makes it the digit's value, without a carry
    // out of the nibble.
    const __m128i nibbles = _mm_add_epi8(text, _mm_and_si128(isLetter, _mm_set1_epi8(9)));
    // The first digit of a pair lies in the low byte of its 16-bit lane. With the second one's
    // nibble alone in the high byte, one multiplication adds the first one's, moved to the top
    // of the lane, to it (what it moves out of the lane and leaves below are dropped); the lane
    // moved down by a byte.
    const __m128i pair = _mm_and_si128(nibbles, _mm_set1_epi16(0x0FFF));
    __m128i multiplier = _mm_set1_epi16(0x1001);
    // Hidden from the compiler, which would make the multiplication a shift and an addition.
    __asm__("" : "+x"(multiplier));
    const __m128i values = _mm_srli_epi16(_mm_mullo_epi16(pair, multiplier), 8);
    return {values, _mm_or_si128(isDigit, isLetter)};
}

TARNWICK_ALWAYS_INLINE SixteenDigits sixteenDigitsAt(const char *digits) {
    return sixteenDigitsOf(_mm_loadu_si128(reinterpret_cast<const __m128i *>(digits)));
}

// The eight bytes of the sixteen digits at `digits` in the low half of the result and again in
// the high half; `valid` loses the bit of each digit that is not a plain one.
TARNWICK_ALWAYS_INLINE __m128i convertSixteenDigits(const char *digits, int &valid) {
    const auto [values, plain] = sixteenDigitsAt(digits);
    valid &= _mm_movemask_epi8(plain);
    return _mm_packus_epi16(values, values);
}

// The bytes of sixteen digits, a block.
inline constexpr std::size_t blockBytes = 8;

// The lanes of the low half from `first` on, as a mask: the bytes of a block that overlaps the
// one before it and are not in the sum yet.
TARNWICK_ALWAYS_INLINE __m128i lanesFrom(std::size_t first) {
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(first - 1)));
}
#endif

// Converts `count` pairs at `digits` into `bytes` and adds their sum to `sum`, as
// records::sumOfBytes sums them; false when one is not two plain digits. `bytes` may be written
// even then. A whole line's pairs go through here in one pass.
inline bool convertPlainBytes(const char *digits, std::size_t count, std::uint8_t *bytes,
                              unsigned &sum) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight pairs at a time; the last eight end where the pairs do, over some converted already.
    if (count >= blockBytes) {
        int valid = 0xFFFF;
        __m128i sums = _mm_setzero_si128();
        for (; i + blockBytes < count; i += blockBytes) {
            const __m128i packed = convertSixteenDigits(digits + 2 * i, valid);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes + i), packed);
            // Both halves hold the eight bytes: the sum of the low one is theirs.
            sums = _mm_add_epi64(sums, _mm_sad_epu8(packed, _mm_setzero_si128()));
        }
        const std::size_t last = count - blockBytes;
        const __m128i packed = convertSixteenDigits(digits + 2 * last, valid);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes + last), packed);
        // The bytes of the last block before `i` are in the sum already.
        const __m128i fresh = _mm_and_si128(packed, lanesFrom(i - last));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(fresh, _mm_setzero_si128()));
        sum += static_cast<unsigned>(_mm_cvtsi128_si32(sums));
        return valid == 0xFFFF;
    }
#endif
    unsigned seen = 0;
    for (; i < count; ++i) {
        const unsigned value = pairAt(digits + 2 * i);
        seen |= value;
        bytes[i] = static_cast<std::uint8_t>(value);
        sum += value & 0xFF;
    }
    return (seen & records::notHexPair) == 0;
}

// Copies the data of a record: the lengths of common records in one fixed move, which may
// also fill bytes of `to` beyond the record's data, which no one reads.
inline void copyData(std::uint8_t *to, const std::uint8_t *from, std::size_t count) {
    constexpr std::size_t commonLength = 32;
    if (count <= commonLength) {
        std::memcpy(to, from, commonLength);
    } else {
        std::memcpy(to, from, count);
    }
}

// A line of these forms reads as the reader reads it: a piece of at most its line size that
// ends at the LF, cut at the CR or LF that follows the last field, with every field plain digits,
// which convert as strtol converts them, and a matching checksum. Each one equals
// nextRecordThePlainWay with the format's parser on the lines it takes.

// The shortest line of a format in plain form: its shortest text, and a line end.
constexpr std::size_t shortestLine(std::size_t shortestText) {
    return shortestText + 1;
}

// The plain Atmel Generic line at `text`, with `available` bytes there, into `record`: how many
// bytes it takes, or 0 for a line not in the plain form.
TARNWICK_ALWAYS_INLINE std::size_t genericLineAt(const char *text, std::size_t available,
                                                 AtmelGenericRecord &record) {
    using namespace records::atmelGenericLine;
    if (available < shortestLine(minimumTextLength) || text[colonPosition] != ':') {
        return 0;
    }
    // The text is the fields alone: the parser reads the data on to the text's end.
    const std::size_t lineEnd = lineEndAt(text + minimumTextLength, available - minimumTextLength);
    static_assert(addressDigits == 6 && dataDigits == 4);
    const unsigned address[3] = {pairAt(text), pairAt(text + 2), pairAt(text + 4)};
    const unsigned data[2] = {pairAt(text + dataPosition), pairAt(text + dataPosition + 2)};
    if (lineEnd == 0 ||
        ((address[0] | address[1] | address[2] | data[0] | data[1]) & records::notHexPair) != 0) {
        return 0;
    }
    record.address = address[0] << 16 | address[1] << 8 | address[2];
    record.data = static_cast<uint16_t>(data[0] << 8 | data[1]);
    return minimumTextLength + lineEnd;
}

TARNWICK_ALWAYS_INLINE bool takeGenericLine(BlockReader &reader, AtmelGenericRecord &record) {
    const std::size_t taken =
        genericLineAt(reader.block.data() + reader.begin, reader.end - reader.begin, record);
    reader.begin += taken;
    return taken != 0;
}

#if defined(__SSE2__)
// The lines that follow in a run, each of whose text is known before it is read: the next
// address, the colon and the line end of the line before. A line whose leading address digits,
// colon and line end are the expected bytes, whose last address pair reads as the address's
// low byte and whose data are plain digits (pairAt, as genericLineAt reads them) is the line
// that genericLineAt takes with that address; any other goes to genericLineAt.
namespace expectedLines {

using namespace records::atmelGenericLine;
// One load holds a line and its longest line end, CR LF.
constexpr std::size_t loaded = 16;
static_assert(minimumTextLength + 2 <= loaded);
// The highest address a line can have: after it no line follows.
constexpr uint32_t highestAddress = (uint32_t{1} << (4 * addressDigits)) - 1;
// The last pair of address digits, read as a number: the address's low byte, which changes
// from line to line; the digits before it change once in 256 lines.
constexpr std::size_t lowPairPosition = addressDigits - 2;
constexpr uint32_t lowByteLines = 256;

// The lanes that the expected text settles: the leading address digits, the colon and the
// line end of `lineEnd` bytes.
constexpr unsigned settledLanes(std::size_t lineEnd) {
    return ((1U << lowPairPosition) - 1) | 1U << colonPosition |
           ((1U << lineEnd) - 1) << minimumTextLength;
}

// The line of `address` with the line end of `lineEnd` bytes, LF or CR LF, in the digits the
// number writers write; the lanes not settled are not compared.
inline __m128i lineOf(uint32_t address, std::size_t lineEnd) {
    std::array<char, loaded> text{};
    // A pair of digits a byte, from the highest, as writeHexDigits writes them.
    for (std::size_t pair = 0; pair < addressDigits / 2; ++pair) {
        const uint32_t byte = address >> (8 * (addressDigits / 2 - 1 - pair)) & 0xFF;
        std::memcpy(text.data() + 2 * pair, hexPairs.data() + 2 * byte, 2);
    }
    text[colonPosition] = ':';
    text[minimumTextLength] = lineEnd == 1 ? '\n' : '\r';
    text[minimumTextLength + 1] = '\n';
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data()));
}

// How many lines of `length` bytes from `at` on have a whole load in the block's `end` bytes.
constexpr std::size_t linesLoaded(std::size_t at, std::size_t end, std::size_t length) {
    return end - at < loaded ? 0 : (end - at - loaded) / length + 1;
}

// The lines of a run are compared a group at a time, where a whole group lies before the next
// change of the leading digits: one test for the group's lanes and its digits' class.
constexpr std::size_t groupLines = 8;
// A load of digits holds the data of four lines, or the low address pairs of eight.
constexpr std::size_t linesInData = 4;
constexpr std::size_t linesInLowPairs = 8;
static_assert(groupLines % linesInLowPairs == 0);

// The lanes that the expected text of a line with the line end of 1 or 2 bytes does not settle,
// all ones, the others 0: a group counts them as the same.
constexpr std::array<std::array<char, loaded>, 2> unsettledLanes = [] {
    std::array<std::array<char, loaded>, 2> lanes{};
    for (std::size_t lineEnd = 1; lineEnd <= 2; ++lineEnd) {
        for (std::size_t lane = 0; lane < loaded; ++lane) {
            const bool settled = (settledLanes(lineEnd) >> lane & 1U) != 0;
            lanes[lineEnd - 1][lane] = settled ? 0 : static_cast<char>(-1);
        }
    }
    return lanes;
}();

// The two digits at `text`, as one 16-bit lane holds them.
inline std::uint16_t pairTextAt(const char *text) {
    std::uint16_t pair;
    std::memcpy(&pair, text, sizeof pair);
    return pair;
}

// The `groupLines` lines of `length` bytes at `text` with the low bytes `lowByte` on, whose
// leading digits, colon and line end `expected` holds: whether each is the line of its address,
// with its low pair in the digits the number writers write (hexPairs) and its data plain digits
// (sixteenDigitsOf, as pairAt reads them). Their words go into `words` whether or not they are;
// a group that is not goes to the lines one by one, which take a low pair in either case.
TARNWICK_ALWAYS_INLINE bool takeGroup(const char *text, std::size_t length, __m128i expected,
                                      __m128i unsettled, unsigned lowByte, std::uint8_t *words) {
    // The data pairs of each line, its word's low byte's pair first, as the word is stored.
    __m128i data[groupLines / linesInData];
    __m128i lowPairs[groupLines / linesInLowPairs];
    __m128i same = _mm_set1_epi8(-1);
    const auto takeLine = [&]<std::size_t line>(std::integral_constant<std::size_t, line>) {
        const char *const lineText = text + line * length;
        same = _mm_and_si128(
            same,
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lineText)), expected));
        __m128i &pairs = lowPairs[line / linesInLowPairs];
        if constexpr (line % linesInLowPairs == 0) {
            pairs = _mm_cvtsi32_si128(pairTextAt(lineText + lowPairPosition));
        } else {
            pairs = _mm_insert_epi16(pairs, pairTextAt(lineText + lowPairPosition),
                                     line % linesInLowPairs);
        }
        constexpr int lane = 2 * (line % linesInData);
        __m128i &lineData = data[line / linesInData];
        if constexpr (lane == 0) {
            lineData = _mm_cvtsi32_si128(pairTextAt(lineText + dataPosition + 2));
        } else {
            lineData = _mm_insert_epi16(lineData, pairTextAt(lineText + dataPosition + 2), lane);
        }
        lineData = _mm_insert_epi16(lineData, pairTextAt(lineText + dataPosition), lane + 1);
    };
    const auto takeLines = [&]<std::size_t... line>(std::index_sequence<line...>) {
        (takeLine(std::integral_constant<std::size_t, line>{}), ...);
    };
    takeLines(std::make_index_sequence<groupLines>{});
    __m128i good = _mm_set1_epi8(-1);
    for (std::size_t block = 0; block < groupLines / linesInData; block += 2) {
        const SixteenDigits first = sixteenDigitsOf(data[block]);
        const SixteenDigits second = sixteenDigitsOf(data[block + 1]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(words + 16 * (block / 2)),
                         _mm_packus_epi16(first.values, second.values));
        good = _mm_and_si128(good, _mm_and_si128(first.plain, second.plain));
    }
    for (std::size_t block = 0; block < groupLines / linesInLowPairs; ++block) {
        const __m128i expectedLow = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
            hexPairs.data() + 2 * (lowByte + linesInLowPairs * block)));
        good = _mm_and_si128(good, _mm_cmpeq_epi8(lowPairs[block], expectedLow));
    }
    // One test for all: the lanes that the expected text does not settle count as the same.
    good = _mm_and_si128(good, _mm_or_si128(same, unsettled));
    return _mm_movemask_epi8(good) == 0xFFFF;
}

// The groups of lines of `length` bytes from `text` on, with the low bytes from `lowByte` up
// to `lastLow`, while each is as expected (takeGroup): the low byte after the last one taken;
// `text` and `words` move past them.
TARNWICK_ALWAYS_INLINE unsigned takeGroups(const char *&text, std::size_t length, __m128i expected,
                                           unsigned lowByte, unsigned lastLow,
                                           std::uint8_t *&words) {
    const __m128i unsettled = _mm_loadu_si128(
        reinterpret_cast<const __m128i *>(unsettledLanes[length - minimumTextLength - 1].data()));
    while (lastLow - lowByte >= groupLines &&
           takeGroup(text, length, expected, unsettled, lowByte, words)) {
        lowByte += groupLines;
        text += groupLines * length;
        words += 2 * groupLines;
    }
    return lowByte;
}

// Of the `lines` lines of `length` bytes at `text`, those that follow each other from the
// address `next` on with the same line end: their words into `words`, low byte first. How many
// it takes; it stops at the first other line, and after the highest address.
TARNWICK_ALWAYS_INLINE std::size_t takeExpectedLines(const char *text, std::size_t lines,
                                                     std::size_t length, uint32_t next,
                                                     std::uint8_t *words) {
    const std::size_t lineEnd = length - minimumTextLength;
    const unsigned settled = settledLanes(lineEnd);
    std::size_t line = 0;
    while (line < lines) {
        const __m128i expected = lineOf(next, lineEnd);
        // The lines up to the next change of the leading digits: their low bytes count up from
        // the next address's.
        const unsigned firstLow = next & 0xFF;
        const auto lastLow =
            static_cast<unsigned>(std::min<std::size_t>(lowByteLines, firstLow + lines - line));
        unsigned lowByte = firstLow;
        while (lowByte < lastLow) {
            lowByte = takeGroups(text, length, expected, lowByte, lastLow, words);
            // The lines of a group not taken, or those after the last group, one by one; a group
            // is not tried again before them.
            const unsigned groupEnd = std::min<unsigned>(lastLow, lowByte + groupLines);
            for (; lowByte < groupEnd; ++lowByte, text += length, words += 2) {
                const __m128i lineText = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
                const auto same =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lineText, expected)));
                const unsigned high = pairAt(text + dataPosition);
                const unsigned low = pairAt(text + dataPosition + 2);
                if ((same & settled) != settled || pairAt(text + lowPairPosition) != lowByte ||
                    ((high | low) & records::notHexPair) != 0) {
                    break;
                }
                words[0] = static_cast<std::uint8_t>(low);
                words[1] = static_cast<std::uint8_t>(high);
            }
            if (lowByte != groupEnd) {
                break;
            }
        }
        line += lowByte - firstLow;
        next += lowByte - firstLow;
        if (lowByte != lastLow || next > highestAddress) {
            break;
        }
    }
    return line;
}

} // namespace expectedLines
#endif

} // namespace

bool takePlainGenericLine(BlockReader &reader, AtmelGenericRecord &record) {
    return takeGenericLine(reader, record);
}

// Equals takePlainGenericLine line by line (genericLineAt), with the block's bounds and the
// place in locals. With SSE2, the lines that follow are first compared with the text they must
// have (expectedLines).
std::size_t takePlainGenericRun(BlockReader &reader, uint32_t &first, std::uint8_t *bytes,
                                std::size_t most) {
    const char *const block = reader.block.data();
    const std::size_t end = reader.end;
    std::size_t at = reader.begin;
    AtmelGenericRecord record;
    const auto takeLine = [&]() { return genericLineAt(block + at, end - at, record); };
    std::size_t words = 0;
    const auto keepWord = [&](std::size_t taken) {
        bytes[2 * words] = static_cast<std::uint8_t>(record.data);
        bytes[2 * words + 1] = static_cast<std::uint8_t>(record.data >> 8);
        ++words;
        at += taken;
    };
    uint32_t firstAddress = 0;
    std::size_t taken = most != 0 ? takeLine() : 0;
    if (taken != 0) {
        firstAddress = record.address;
        keepWord(taken);
#if defined(__SSE2__)
        // Lines not in the expected text (lower case digits, or changing line ends) are not
        // looked for again in this run once none was.
        bool expectLines = true;
#endif
        while (words < most) {
#if defined(__SSE2__)
            using namespace expectedLines;
            if (firstAddress + words > highestAddress) {
                break;
            }
            if (expectLines) {
                // The lines that follow with the line end of the one before, and so its length.
                const std::size_t lines = takeExpectedLines(
                    block + at, std::min(most - words, linesLoaded(at, end, taken)), taken,
                    firstAddress + static_cast<uint32_t>(words), bytes + 2 * words);
                words += lines;
                at += lines * taken;
                if (words == most || firstAddress + words > highestAddress) {
                    break;
                }
                expectLines = lines != 0;
            }
#endif
            taken = takeLine();
            if (taken == 0 || record.address != firstAddress + words) {
                break;
            }
            keepWord(taken);
        }
    }
    reader.begin = at;
    first = firstAddress;
    return words;
}

namespace {

// Where a field of an Intel HEX8 line lies among the line's bytes, the count the first.
constexpr std::size_t ihexByteAt(std::size_t position) {
    return (position - records::ihexLine::countPosition) / 2;
}

// A plain Intel HEX8 line as read: how many bytes it takes (0 for a line not in the plain form)
// and its fields beside its data, in registers where a caller gets it back.
struct IHexLine {
    std::size_t taken;
    uint16_t address;
    uint8_t type;
    uint8_t count;
    uint8_t checksum;
};

// The record of a line read out of the block (IHexLine, SRecordLine), whose data are in the
// record already, and the reader past the line: false, and nothing taken, where it is not plain.
template<typename Line, typename Record>
TARNWICK_ALWAYS_INLINE bool takeLineInto(BlockReader &reader, const Line &line, Record &record) {
    if (line.taken == 0) {
        return false;
    }
    record.type = line.type;
    record.address = line.address;
    record.dataLen = line.count;
    record.checksum = line.checksum;
    reader.begin += line.taken;
    return true;
}

// An Intel HEX8 line of any length at `text`, with `available` bytes there, its data into `data`
// (a common copy, which may fill bytes beyond the data: room for 32 at least); nothing written
// for a line not in the plain form.
TARNWICK_NOINLINE IHexLine ihexLineOfAnyLengthAt(const char *text, std::size_t available,
                                                 std::uint8_t *data) {
    using namespace records::ihexLine;
    using records::checksumDigits;
    if (available < shortestLine(minimumTextLength + checksumDigits) || text[0] != ':') {
        return {};
    }
    // The count says how long the line is; it is converted again with the rest.
    const unsigned count = pairAt(text + countPosition);
    if (count > 0xFF) {
        return {};
    }
    const std::size_t checksumAt = dataPosition + 2 * std::size_t{count};
    const std::size_t textLength = checksumAt + checksumDigits;
    if (available < shortestLine(textLength)) {
        return {};
    }
    const std::size_t lineEnd = lineEndAt(text + textLength, available - textLength);
    if (lineEnd == 0) {
        return {};
    }
    // Every byte of the line in one pass, from the count to the checksum. They wait here until
    // the line is known good: a line refused goes to the plain parser, which may refuse it
    // before it reaches the data and so leave the record's as they were.
    constexpr auto byteAt = ihexByteAt;
    static_assert(addressDigits == 4);
    std::array<std::uint8_t, byteAt(dataPosition) + IHEX_MAX_DATA_LEN + 1> line;
    unsigned sum = 0;
    if (!convertPlainBytes(text + countPosition, byteAt(textLength), line.data(), sum)) {
        return {};
    }
    // All bytes of a valid line, the checksum included, add up to 0 modulo 256.
    if ((sum & 0xFF) != 0) {
        return {};
    }
    copyData(data, line.data() + byteAt(dataPosition), count);
    return {textLength + lineEnd,
            static_cast<uint16_t>(line[byteAt(addressPosition)] << 8 |
                                  line[byteAt(addressPosition) + 1]),
            line[byteAt(typePosition)], static_cast<uint8_t>(count), line[byteAt(checksumAt)]};
}

#if defined(__SSE2__)
// The line most producers write, sixteen data bytes, as ihexLineOfAnyLengthAt takes it (its
// plain twin): the 21 bytes of its 42 digits from the count on in three blocks of eight, the
// last over three bytes of the second; every digit tested at once, the bytes summed by psadbw,
// and the record's fields taken out of the blocks.
namespace commonIHexLine {
using namespace records::ihexLine;
inline constexpr char countText[] = "10";
inline constexpr std::size_t count = 0x10;
inline constexpr std::size_t dataByte = ihexByteAt(dataPosition);
inline constexpr std::size_t lineBytes = dataByte + count + 1; // the checksum the last
inline constexpr std::size_t textLength = countPosition + 2 * lineBytes;
inline constexpr std::size_t lastBlock = lineBytes - blockBytes;
static_assert(countDigits == 2 && addressDigits == 4 && typeDigits == 2 &&
              dataPosition + 2 * count + records::checksumDigits == textLength &&
              lastBlock > blockBytes && lastBlock < 2 * blockBytes);
} // namespace commonIHexLine

bool isCommonIHexLine(const char *text, std::size_t available) {
    using namespace commonIHexLine;
    return available >= shortestLine(textLength) && text[0] == ':' &&
           std::memcmp(text + countPosition, countText, countDigits) == 0;
}

// The common line at `text`, which isCommonIHexLine found, as ihexLineOfAnyLengthAt takes it:
// its sixteen data bytes into `data`.
TARNWICK_ALWAYS_INLINE IHexLine commonIHexLineAt(const char *text, std::size_t available,
                                                 std::uint8_t *data) {
    using namespace commonIHexLine;
    const std::size_t lineEnd = lineEndAt(text + textLength, available - textLength);
    const char *digits = text + countPosition;
    // The bytes from 0 to 15 in one pack, and from lastBlock to the checksum; the digits of the
    // three blocks tested together.
    const SixteenDigits first = sixteenDigitsAt(digits);
    const SixteenDigits second = sixteenDigitsAt(digits + 2 * blockBytes);
    const SixteenDigits third = sixteenDigitsAt(digits + 2 * lastBlock);
    const __m128i plain = _mm_and_si128(_mm_and_si128(first.plain, second.plain), third.plain);
    const bool valid = _mm_movemask_epi8(plain) == 0xFFFF;
    const __m128i head = _mm_packus_epi16(first.values, second.values);
    const __m128i last = _mm_packus_epi16(third.values, third.values);
    // The last block's own bytes, from the head's end on, taken out of its high half: the sum
    // counts each byte once. A sum modulo 256 may add the bytes lane by lane.
    constexpr std::size_t ownBytes = lastBlock + blockBytes - 2 * blockBytes;
    const __m128i own = _mm_srli_si128(last, 2 * blockBytes - ownBytes);
    const __m128i sums = _mm_sad_epu8(_mm_add_epi8(head, own), _mm_setzero_si128());
    const auto sum = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    // All bytes of a valid line, the checksum included, add up to 0 modulo 256.
    if (lineEnd == 0 || !valid || (sum & 0xFF) != 0) {
        return {};
    }
    // The count, the address and the type, the first byte the highest once turned round: the
    // address's two bytes are the low sixteen bits of what ends at its second byte.
    static_assert(std::endian::native == std::endian::little);
    const auto head32 = __builtin_bswap32(static_cast<std::uint32_t>(_mm_cvtsi128_si32(head)));
    const auto byteOf = [head32](std::size_t position) {
        return head32 >> (24 - 8 * ihexByteAt(position));
    };
    // The data: the head's from dataByte on, and the last block's from the head's end.
    const __m128i bytes =
        _mm_or_si128(_mm_srli_si128(head, dataByte), _mm_slli_si128(last, lastBlock - dataByte));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(data), bytes);
    return {textLength + lineEnd, static_cast<uint16_t>(byteOf(addressPosition + 2)),
            static_cast<uint8_t>(byteOf(typePosition)), static_cast<uint8_t>(count),
            static_cast<uint8_t>(_mm_extract_epi16(last, (blockBytes - 1) / 2) >> 8)};
}
#endif

// The plain line at `text` as ihexLineOfAnyLengthAt takes it, the common one by its own path.
TARNWICK_ALWAYS_INLINE IHexLine ihexLineAt(const char *text, std::size_t available,
                                           std::uint8_t *data) {
#if defined(__SSE2__)
    if (isCommonIHexLine(text, available)) {
        return commonIHexLineAt(text, available, data);
    }
#endif
    return ihexLineOfAnyLengthAt(text, available, data);
}

} // namespace

// Out of line: nextX and the drivers share one copy.
TARNWICK_NOINLINE bool takePlainIHexLine(BlockReader &reader, IHexRecord &record) {
    return takeLineInto(
        reader,
        ihexLineAt(reader.block.data() + reader.begin, reader.end - reader.begin, record.data),
        record);
}

// Equals takePlainIHexLine line by line (ihexLineAt), with the block's bounds, the place and
// the run in locals, and each line's data converted straight into the run.
bool takePlainIHexRun(BlockReader &reader, uint32_t base, PlainRun &run, std::size_t most) {
    const char *const block = reader.block.data();
    const std::size_t end = reader.end;
    std::size_t at = reader.begin;
    std::uint8_t *const bytes = run.bytes;
    std::size_t size = run.size;
    uint32_t address = run.address;
    // The line address that follows the run's end: base + next is address + size, as no line
    // address passes 0xFFFF; where the run holds nothing yet, one that no line has.
    constexpr std::size_t noLineAddress = 0x10000;
    std::size_t next = size == 0 ? noLineAddress : address - base + size;
    bool more = true;
    while (size < most) {
        const IHexLine line = ihexLineAt(block + at, end - at, bytes + size);
        if (line.taken == 0 || line.type != ihexData) {
            more = false;
            break;
        }
        if (line.address != next) {
            if (size != 0) {
                break;
            }
            address = base + line.address;
            next = line.address;
        }
        size += line.count;
        next += line.count;
        at += line.taken;
    }
    reader.begin = at;
    run.size = size;
    run.address = address;
    return more;
}

namespace {

// Where a field of an S-Record line lies among the line's bytes, the count the first.
constexpr std::size_t srecordByteAt(std::size_t position) {
    return (position - records::srecordLine::countPosition) / 2;
}

// The count, the address and data bytes and the checksum of an S-Record line add up to 0xFF
// modulo 256.
constexpr bool holdsSRecordSum(unsigned sum) {
    return (sum & 0xFF) == 0xFF;
}

// A plain S-Record line as read, as IHexLine is.
struct SRecordLine {
    std::size_t taken;
    uint32_t address;
    uint8_t type;
    uint8_t count; // of the data bytes
    uint8_t checksum;
};

// An S-Record line of any length at `text`, as ihexLineOfAnyLengthAt takes an Intel HEX8 one.
TARNWICK_NOINLINE SRecordLine srecordLineOfAnyLengthAt(const char *text, std::size_t available,
                                                       std::uint8_t *data) {
    using namespace records::srecordLine;
    using records::checksumDigits;
    // Up to the count, which says how long the rest is.
    if (available < addressPosition || text[0] != 'S' || text[typePosition] < '0' ||
        text[typePosition] > '9') {
        return {};
    }
    static_assert(typeDigits == 1);
    const int type = text[typePosition] - '0';
    const unsigned count = pairAt(text + countPosition);
    const auto addressBytes = static_cast<unsigned>(SRecord_Address_Lengths[type] / 2);
    if (count > 0xFF || count < addressBytes + 1) {
        return {};
    }
    // The count's last byte is the checksum.
    const std::size_t checksumAt = addressPosition + 2 * (std::size_t{count} - 1);
    const std::size_t textLength = checksumAt + checksumDigits;
    if (available < shortestLine(textLength)) {
        return {};
    }
    const std::size_t lineEnd = lineEndAt(text + textLength, available - textLength);
    if (lineEnd == 0) {
        return {};
    }
    // Every byte of the line in one pass, from the count to the checksum.
    constexpr auto byteAt = srecordByteAt;
    static_assert(byteAt(addressPosition) == 1);
    std::array<std::uint8_t, 0x100 + SRECORD_MAX_DATA_LEN> line; // room for a common copy
    unsigned sum = 0;
    if (!convertPlainBytes(text + countPosition, byteAt(textLength), line.data(), sum)) {
        return {};
    }
    if (!holdsSRecordSum(sum)) {
        return {};
    }
    const unsigned dataLen = count - 1 - addressBytes;
    uint32_t address = 0;
    for (unsigned i = 0; i < addressBytes; ++i) {
        address = address << 8 | line[byteAt(addressPosition) + i];
    }
    copyData(data, line.data() + byteAt(addressPosition) + addressBytes, dataLen);
    return {textLength + lineEnd, address, static_cast<uint8_t>(type),
            static_cast<uint8_t>(dataLen), line[byteAt(checksumAt)]};
}

#if defined(__SSE2__)
// The data lines most producers write, as srecordLineOfAnyLengthAt takes them (their plain
// twin): S3 with 32 data bytes, S1 and S2 (below and above 64 KiB) with 16. The line's bytes from
// the count on in blocks of eight, paired into heads of sixteen, the last block over the end of the
// heads; every digit tested at once, the bytes summed by psadbw, and the record's fields taken out
// of the blocks.
template<int recordType, std::size_t dataLength>
struct CommonSRecordLine {
    // The address is as wide as the type says: two bytes for S1, three for S2, four for S3.
    static constexpr std::size_t addressBytes = recordType + 1;
    static constexpr std::size_t dataBytes = dataLength;
    static constexpr std::size_t count = addressBytes + dataBytes + 1; // the checksum the last
    static constexpr std::size_t lineBytes = 1 + count;
    static constexpr std::size_t textLength = records::srecordLine::countPosition + 2 * lineBytes;
    static constexpr std::size_t addressByte = srecordByteAt(records::srecordLine::addressPosition);
    static constexpr std::size_t dataByte = addressByte + addressBytes;
    static constexpr std::size_t heads = dataBytes / (2 * blockBytes);
    static constexpr std::size_t lastBlock = lineBytes - blockBytes;
    // "S", the type and the count, as the line begins.
    static constexpr std::array<char, 4> start = {'S', static_cast<char>('0' + recordType),
                                                  "0123456789ABCDEF"[count >> 4],
                                                  "0123456789ABCDEF"[count & 0xF]};
    static_assert(recordType >= srecordData16 && recordType <= srecordData32 &&
                  dataBytes % (2 * blockBytes) == 0 && (heads == 1 || heads == 2) &&
                  count <= 0xFF &&
                  // the last block holds every byte beyond the heads, the checksum the last
                  lastBlock < 2 * blockBytes * heads && lastBlock + blockBytes == lineBytes &&
                  2 * blockBytes * heads + blockBytes >= lineBytes);
};

using S1Line = CommonSRecordLine<srecordData16, 16>;
using S2Line = CommonSRecordLine<srecordData24, 16>;
using S3Line = CommonSRecordLine<srecordData32, 32>;

// The first four characters of a line as one number, to compare with a shape's start.
inline std::uint32_t startOfLine(const char *text) {
    std::uint32_t start;
    std::memcpy(&start, text, sizeof start);
    return start;
}

// The sixteen bytes of the 32 digits at `digits`, converted as convertSixteenDigits converts
// them; `plain` loses the lanes of the digits that are not plain ones.
TARNWICK_ALWAYS_INLINE __m128i convertThirtyTwoDigits(const char *digits, __m128i &plain) {
    const SixteenDigits first = sixteenDigitsAt(digits);
    const SixteenDigits second = sixteenDigitsAt(digits + 2 * blockBytes);
    plain = _mm_and_si128(plain, _mm_and_si128(first.plain, second.plain));
    return _mm_packus_epi16(first.values, second.values);
}

template<typename Shape>
constexpr std::uint32_t startOf() {
    // Little-endian: the first character the lowest byte.
    std::uint32_t start = 0;
    for (std::size_t i = Shape::start.size(); i-- > 0;) {
        start = start << 8 | static_cast<unsigned char>(Shape::start[i]);
    }
    return start;
}

// The data bytes of a line from 16 * `i` on: head `i`'s from dataByte on, and the next head's
// or (after the last head) the last block's up to that point.
template<typename Shape, std::size_t i>
TARNWICK_ALWAYS_INLINE __m128i dataOfHead(const __m128i *head, __m128i last) {
    constexpr std::size_t headBytes = 2 * blockBytes;
    const __m128i own = _mm_srli_si128(head[i], Shape::dataByte);
    if constexpr (i + 1 < Shape::heads) {
        return _mm_or_si128(own, _mm_slli_si128(head[i + 1], headBytes - Shape::dataByte));
    } else {
        // The last block's high half repeats its low one: the shift leaves it out.
        constexpr std::size_t shift = Shape::lastBlock - Shape::dataByte - headBytes * i;
        static_assert(shift >= blockBytes && shift < headBytes);
        return _mm_or_si128(own, _mm_slli_si128(last, shift));
    }
}

// The common line of the shape at `text`, as srecordLineOfAnyLengthAt takes it.
template<typename Shape>
TARNWICK_ALWAYS_INLINE SRecordLine commonSRecordLineAt(const char *text, std::size_t available,
                                                       std::uint8_t *data) {
    if (available < shortestLine(Shape::textLength)) {
        return {};
    }
    const std::size_t lineEnd = lineEndAt(text + Shape::textLength, available - Shape::textLength);
    const char *digits = text + records::srecordLine::countPosition;
    // The bytes from 0 on, sixteen a head, and from lastBlock to the checksum.
    __m128i plain = _mm_set1_epi8(-1);
    __m128i head[Shape::heads];
    head[0] = convertThirtyTwoDigits(digits, plain);
    __m128i sums = _mm_sad_epu8(head[0], _mm_setzero_si128());
    if constexpr (Shape::heads == 2) {
        head[1] = convertThirtyTwoDigits(digits + 4 * blockBytes, plain);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(head[1], _mm_setzero_si128()));
    }
    const SixteenDigits lastDigits = sixteenDigitsAt(digits + 2 * Shape::lastBlock);
    const __m128i last = _mm_packus_epi16(lastDigits.values, lastDigits.values);
    const bool valid = _mm_movemask_epi8(_mm_and_si128(plain, lastDigits.plain)) == 0xFFFF;
    constexpr std::size_t inHeads = 2 * blockBytes * Shape::heads;
    sums =
        _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(last, lanesFrom(inHeads - Shape::lastBlock)),
                                         _mm_setzero_si128()));
    // The sums of both halves together.
    const auto sum =
        static_cast<unsigned>(_mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_srli_si128(sums, 8))));
    if (lineEnd == 0 || !valid || !holdsSRecordSum(sum)) {
        return {};
    }
    // The address bytes, the first the highest.
    static_assert(std::endian::native == std::endian::little);
    const auto addressBytes =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(head[0], Shape::addressByte)));
    const std::uint32_t address = __builtin_bswap32(addressBytes) >> (32 - 8 * Shape::addressBytes);
    // The data, sixteen bytes at a time.
    auto *blocks = reinterpret_cast<__m128i *>(data);
    _mm_storeu_si128(blocks, dataOfHead<Shape, 0>(head, last));
    if constexpr (Shape::heads == 2) {
        _mm_storeu_si128(blocks + 1, dataOfHead<Shape, 1>(head, last));
    }
    return {Shape::textLength + lineEnd, address,
            static_cast<uint8_t>(Shape::start[records::srecordLine::typePosition] - '0'),
            static_cast<uint8_t>(Shape::dataBytes),
            static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(last, blockBytes - 1)))};
}
#endif

// The plain line at `text` as srecordLineOfAnyLengthAt takes it, the common ones by their own
// path, chosen by their first four characters.
TARNWICK_ALWAYS_INLINE SRecordLine srecordLineAt(const char *text, std::size_t available,
                                                 std::uint8_t *data) {
#if defined(__SSE2__)
    if (available >= S3Line::start.size()) {
        switch (startOfLine(text)) {
        case startOf<S3Line>():
            return commonSRecordLineAt<S3Line>(text, available, data);
        case startOf<S1Line>():
            return commonSRecordLineAt<S1Line>(text, available, data);
        case startOf<S2Line>():
            return commonSRecordLineAt<S2Line>(text, available, data);
        default:
            break;
        }
    }
#endif
    return srecordLineOfAnyLengthAt(text, available, data);
}

} // namespace

// Out of line: nextX and the drivers share one copy.
TARNWICK_NOINLINE bool takePlainSRecordLine(BlockReader &reader, SRecord &record) {
    return takeLineInto(
        reader,
        srecordLineAt(reader.block.data() + reader.begin, reader.end - reader.begin, record.data),
        record);
}

// Equals takePlainSRecordLine line by line (srecordLineAt), as takePlainIHexRun does.
bool takePlainSRecordRun(BlockReader &reader, PlainRun &run, std::size_t most) {
    const char *const block = reader.block.data();
    const std::size_t end = reader.end;
    std::size_t at = reader.begin;
    std::uint8_t *const bytes = run.bytes;
    std::size_t size = run.size;
    uint32_t address = run.address;
    bool more = true;
    while (size < most) {
        const SRecordLine line = srecordLineAt(block + at, end - at, bytes + size);
        // S1, S2 and S3 carry data; the others describe it.
        if (line.taken == 0 || line.type < srecordData16 || line.type > srecordData32) {
            more = false;
            break;
        }
        if (size == 0) {
            address = line.address;
        } else if (line.address != address + size) {
            break;
        }
        size += line.count;
        at += line.taken;
    }
    reader.begin = at;
    run.size = size;
    run.address = address;
    return more;
}

namespace {

// A line the plain way: a piece, and the reader's own steps on it.
template<typename Record>
int nextRecordThePlainWay(BlockReader &reader, std::size_t lineSize, Record &record,
                          int (*parse)(Record *, const char *, std::size_t)) {
    char *text = nullptr;
    std::size_t length = 0;
    const int status = nextRecordLine(reader, lineSize, text, length);
    return status == recordOk ? parse(&record, text, length) : status;
}

} // namespace

int nextAtmelGenericRecord(BlockReader &reader, AtmelGenericRecord &record) {
    if (takePlainGenericLine(reader, record)) {
        return recordOk;
    }
    return nextRecordThePlainWay(reader, records::atmelGenericLineSize, record,
                                 records::parseAtmelGenericRecord);
}

int nextIHexRecord(BlockReader &reader, IHexRecord &record) {
    if (takePlainIHexLine(reader, record)) {
        return recordOk;
    }
    return nextRecordThePlainWay(reader, records::ihexLineSize, record, records::parseIHexRecord);
}

int nextSRecord(BlockReader &reader, SRecord &record) {
    if (takePlainSRecordLine(reader, record)) {
        return recordOk;
    }
    return nextRecordThePlainWay(reader, records::srecordLineSize, record, records::parseSRecord);
}

} // namespace tarnwick
