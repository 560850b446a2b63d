// Line input and field conversion shared by the three record readers (C++ only, not installed).
#ifndef TARNWICK_RECORD_TEXT_H
#define TARNWICK_RECORD_TEXT_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

namespace tarnwick::records {

// Reads the next line as fgets does into `buffer` (so a line longer than the buffer is taken in
// pieces) and cuts the text at its first CR or LF; the text also ends at a NUL byte read from the
// stream. On recordOk, `length` is the length of the text, which is not empty. A read that sets
// the stream's error indicator gives recordErrorFile, also when part of a line arrived; a CR
// with more text than blanks, tabs and CRs behind it in the piece gives recordErrorInvalid.
int readRecordLine(std::span<char> buffer, std::FILE *in, std::size_t &length);

// What readRecordLine does with a piece once it is read: `piece` holds what fgets would have
// stored, NUL-terminated. Cuts the text at its first CR or LF and gives the status and length
// as readRecordLine does.
int cutRecordLine(char *piece, std::size_t &length);

// The widest field of any record: eight digits of a 32-bit S-record address.
inline constexpr std::size_t maxFieldWidth = 8;

// Converts the `width` characters at `field` (fewer if a NUL comes first; `width` is at most
// maxFieldWidth) as strtol does with base 16: leading white space, a sign, a 0x prefix, digits
// of either case up to the first other character, 0 without digits. No field is wide enough to
// saturate.
long long convertHexFieldExactly(const char *field, std::size_t width);

inline constexpr std::uint8_t notHexDigit = 0x10;

inline constexpr std::array<std::uint8_t, 256> hexDigitValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(notHexDigit);
    for (int digit = 0; digit < 10; ++digit) {
        values['0' + digit] = static_cast<std::uint8_t>(digit);
    }
    for (int digit = 0; digit < 6; ++digit) {
        values['A' + digit] = static_cast<std::uint8_t>(10 + digit);
        values['a' + digit] = static_cast<std::uint8_t>(10 + digit);
    }
    return values;
}();

// The same conversion. Fields of plain hexadecimal digits, nearly all fields of real records,
// are converted here without a copy; anything else takes the exact general path.
inline long long convertHexField(const char *field, std::size_t width) {
    std::uint32_t value = 0;
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::uint8_t digit = hexDigitValues[static_cast<unsigned char>(field[i])];
        seen |= digit;
        value = value << 4 | (digit & 0x0F);
    }
    if ((seen & notHexDigit) != 0) {
        return convertHexFieldExactly(field, width);
    }
    return value;
}

// The byte that two hexadecimal digits give, indexed by the two characters as one 16-bit number
// (the first character in the low byte); notHexPair marks a pair that is not two plain digits.
inline constexpr std::uint16_t notHexPair = 0x100;

extern const std::array<std::uint16_t, 65536> hexPairValues;

// Converts `count` data bytes of two digits each at `digits` into `bytes`, each as
// convertHexField converts it. Plain digits, nearly every record, take one lookup a byte.
inline void convertHexBytes(const char *digits, int count, std::uint8_t *bytes) {
    std::uint16_t seen = 0;
    for (int i = 0; i < count; ++i) {
        std::uint16_t pair;
        std::memcpy(&pair, digits + 2 * i, sizeof pair);
        if constexpr (std::endian::native == std::endian::big) {
            pair = static_cast<std::uint16_t>(pair >> 8 | pair << 8);
        }
        const std::uint16_t value = hexPairValues[pair];
        seen |= value;
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    if ((seen & notHexPair) != 0) {
        for (int i = 0; i < count; ++i) {
            bytes[i] = static_cast<std::uint8_t>(convertHexField(digits + 2 * i, 2));
        }
    }
}

// The sum of `count` bytes, eight at a time: the checksums need it modulo 256 only, but it is
// exact. A count of 0 or less sums nothing.
inline unsigned sumOfBytes(const std::uint8_t *bytes, int count) {
    unsigned sum = 0;
    int i = 0;
    // What is left is compared, not i + 8, which would pass INT_MAX near the largest count.
    for (; count - i >= 8; i += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, bytes + i, sizeof eight);
        // Four lanes of two bytes' sum each, then the four lanes added in the top one.
        eight = (eight & 0x00FF00FF00FF00FFU) + ((eight >> 8) & 0x00FF00FF00FF00FFU);
        sum += static_cast<unsigned>((eight * 0x0001000100010001U) >> 48);
    }
    for (; i < count; ++i) {
        sum += bytes[i];
    }
    return sum;
}

} // namespace tarnwick::records

#endif
