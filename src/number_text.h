// The number and text writers that listing lines are made of. Every piece of a line is written
// by a function that takes the write position and returns the position after its text, so that
// the position stays in a register. The caller provides room: see lineRoom().
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The hot path of a line is inlined into its loop; the rare paths are kept out of its way.
// TARNWICK_INLINE_LAMBDA goes behind a lambda's parameters.
#if defined(__GNUC__)
#define TARNWICK_ALWAYS_INLINE [[gnu::always_inline]] inline
#define TARNWICK_NOINLINE [[gnu::noinline]]
#define TARNWICK_INLINE_LAMBDA __attribute__((always_inline))
#else
#define TARNWICK_ALWAYS_INLINE inline
#define TARNWICK_NOINLINE
#define TARNWICK_INLINE_LAMBDA
#endif

namespace tarnwick {

// The copies that lines are made of: a few bytes into room the caller provides, or the bytes of
// a word. The compiler's own copy, which becomes a load and a store, also where the C library's
// checked memcpy stands in (_FORTIFY_SOURCE): that check cannot see the room behind a pointer
// into a buffer anyway, and it would keep the words copied from out of registers.
TARNWICK_ALWAYS_INLINE void copyBytes(void *to, const void *from, std::size_t size) {
#if defined(__GNUC__)
    __builtin_memcpy(to, from, size);
#else
    copyBytes(to, from, size);
#endif
}

// "00" to "FF": two digits per entry.
inline constexpr std::array<char, 512> hexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (int value = 0; value < 256; ++value) {
        pairs[2 * value] = digits[value >> 4];
        pairs[2 * value + 1] = digits[value & 0xF];
    }
    return pairs;
}();

// "00" to "99": two digits per entry.
inline constexpr std::array<char, 200> decimalPairs = [] {
    std::array<char, 200> pairs{};
    for (int value = 0; value < 100; ++value) {
        pairs[2 * value] = static_cast<char>('0' + value / 10);
        pairs[2 * value + 1] = static_cast<char>('0' + value % 10);
    }
    return pairs;
}();

inline char *writeText(char *out, std::string_view text) {
    copyBytes(out, text.data(), text.size());
    return out + text.size();
}

// A mnemonic is at most six characters and its NUL in a field of seven: all seven are copied
// and the position moves past the characters alone.
inline char *writeMnemonic(char *out, const char (&mnemonic)[7]) {
    copyBytes(out, mnemonic, sizeof mnemonic);
    uint64_t bytes = 0;
    copyBytes(&bytes, mnemonic, sizeof mnemonic);
    constexpr uint64_t lowBits = 0x0101010101010101U;
    const uint64_t zeroBytes = (bytes - lowBits) & ~bytes & (lowBits << 7);
    const int firstZero = std::endian::native == std::endian::little ? std::countr_zero(zeroBytes)
                                                                     : std::countl_zero(zeroBytes);
    return out + firstZero / 8;
}

// The zeros before the digits "%X" writes for `value`, among its eight (0 writes one): 0 to 7.
TARNWICK_ALWAYS_INLINE int leadingZeroDigits(uint32_t value) {
    return std::countl_zero(value | 1U) / 4;
}

// The digits "%X" writes for `value`: 1 to 8.
TARNWICK_ALWAYS_INLINE int hexDigitCount(uint32_t value) {
    return 8 - leadingZeroDigits(value);
}

inline char *writeFill(char *out, char c, int64_t count) {
    if (count <= 0) {
        return out;
    }
    std::memset(out, c, static_cast<std::size_t>(count));
    return out + count;
}

// The eight hexadecimal digits of `value` as the bytes of a 64-bit number in the order they are
// read when it is stored. Each nibble is spread into a byte of its own, the lowest nibble in the
// lowest byte, and all eight become digits at once.
inline uint64_t hexDigitBytes(uint32_t value) {
    uint64_t nibbles = value;
    nibbles = (nibbles | nibbles << 16) & 0x0000FFFF0000FFFFU;
    nibbles = (nibbles | nibbles << 8) & 0x00FF00FF00FF00FFU;
    nibbles = (nibbles | nibbles << 4) & 0x0F0F0F0F0F0F0F0FU;
    // A nibble above 9 carries into bit 4 once 6 is added; its digit moves on from '9' to 'A'.
    const uint64_t letters = ((nibbles + 0x0606060606060606U) >> 4) & 0x0101010101010101U;
    const uint64_t digits = nibbles + 0x3030303030303030U + letters * ('A' - '9' - 1);
    if constexpr (std::endian::native == std::endian::big) {
        return digits; // the highest byte, the highest digit, is stored first
    }
#if defined(__GNUC__)
    return __builtin_bswap64(digits);
#else
    uint64_t reversed = 0;
    for (int byte = 0; byte < 8; ++byte) {
        reversed |= ((digits >> (8 * byte)) & 0xFF) << (8 * (7 - byte));
    }
    return reversed;
#endif
}

// Stores the eight hexadecimal digits of `value` at `out`, the highest first: eight bytes.
// Without SSE2 by its plain twin, hexDigitBytes. With it, each byte of the value, the highest
// first, goes into a 16-bit lane of its own; the lane times 0x1001, shifted down by four, holds
// the byte's high nibble in its first byte and its low nibble in its second, and all eight become
// digits at once, as in hexDigitBytes.
TARNWICK_ALWAYS_INLINE void storeEightHexDigits(char *out, uint32_t value) {
#if defined(__SSE2__)
    static_assert(std::endian::native == std::endian::little); // the lanes in the value's order
    __m128i bytes =
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(value)), _mm_setzero_si128());
    bytes = _mm_shufflelo_epi16(bytes, _MM_SHUFFLE(0, 1, 2, 3)); // the highest byte first
    const __m128i nibbles = _mm_srli_epi16(_mm_mullo_epi16(bytes, _mm_set1_epi16(0x1001)), 4);
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '9' - 1));
    const __m128i digits = _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), digits);
#else
    const uint64_t digits = hexDigitBytes(value);
    copyBytes(out, &digits, sizeof digits);
#endif
}

// Exactly `digits` digits of `value` for 1 to 8 digits, the highest first: digits above the
// value's own are zeros, which is how fields are padded. The digits are stored as one 64-bit
// word, the wanted ones first, so the caller's room must cover eight bytes from `out`; the
// position moves past the wanted ones alone.
TARNWICK_ALWAYS_INLINE char *writeFewHexDigits(char *out, uint32_t value, int digits) {
    assert(digits >= 1 && digits <= 8); // no shift by 32 below
    // The digits that are not wanted, the leading ones, shifted out of the value.
    storeEightHexDigits(out, value << (4 * (8 - digits)));
    return out + digits;
}

// Exactly `digits` digits of `value`, at least one, as writeFewHexDigits writes them, out of the
// lines' way: more than eight come only from a field width above eight, which the program never
// gives (see _formattingOptions::addressFieldWidth), zeros before the eight. Room: eight bytes
// from `out`, or `digits` if more.
TARNWICK_NOINLINE inline char *writeHexDigits(char *out, uint32_t value, int digits) {
    if (digits > 8) {
        out = writeFill(out, '0', digits - 8);
        digits = 8;
    }
    return writeFewHexDigits(out, value, digits);
}

inline char *writeHexByte(char *out, uint32_t value) {
    copyBytes(out, &hexPairs[2 * (value & 0xFF)], 2);
    return out + 2;
}

// "%02X": writeHexField(out, value, 2), a byte's value in one lookup (all the decoder gives).
inline char *writeHexPair(char *out, uint32_t value) {
    if (value > 0xFF) [[unlikely]] {
        return writeHexDigits(out, value, hexDigitCount(value));
    }
    return writeHexByte(out, value);
}

// "%0*X" of a width of 0 to 8: at least `width` digits, zero-padded. Room: eight bytes from
// `out`. The lines' own paths take it in place; writeHexField serves every width.
TARNWICK_ALWAYS_INLINE char *writeHexFieldInline(char *out, uint32_t value, int32_t width) {
    assert(width >= 0 && width <= 8);
    const int digits = hexDigitCount(value);
    return writeFewHexDigits(out, value, digits > width ? digits : width);
}

// "%0*X": at least `width` digits, zero-padded; a negative width (never the program's) pads with
// blanks on the right. Room: eight bytes from `out`, or as many as the width's digits if more.
TARNWICK_NOINLINE inline char *writeHexField(char *out, uint32_t value, int32_t width) {
    if (static_cast<uint32_t>(width) <= 8) [[likely]] {
        return writeHexFieldInline(out, value, width);
    }
    const int digits = hexDigitCount(value);
    out = writeHexDigits(out, value, digits > width ? digits : width);
    if (width >= 0) {
        return out;
    }
    return writeFill(out, ' ', -int64_t{width} - digits);
}

// "%4X": right-aligned in four columns with blanks, or as wide as the value needs.
TARNWICK_ALWAYS_INLINE char *writeHexRightAligned4(char *out, uint32_t value) {
    if (value > 0xFFFF) [[unlikely]] {
        return writeFewHexDigits(out, value, hexDigitCount(value));
    }
    // The four digits, and blanks in place of the leading zeros but the last one: the text is
    // stored as one word, its first character lowest on a little-endian machine. The nibbles
    // are spread into bytes, the highest nibble into the lowest byte, and become digits at once.
    uint32_t nibbles = value;
    nibbles = (nibbles | nibbles << 8) & 0x00FF00FFU;
    nibbles = (nibbles | nibbles << 4) & 0x0F0F0F0FU;
    const uint32_t letters = ((nibbles + 0x06060606U) >> 4) & 0x01010101U;
    uint32_t text = nibbles + 0x30303030U + letters * ('A' - '9' - 1);
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__)
        text = __builtin_bswap32(text);
#else
        text = (text >> 24) | (text >> 8 & 0xFF00U) | (text << 8 & 0xFF0000U) | (text << 24);
#endif
    }
    const int blanks = (std::countl_zero(value | 1U) - 16) / 4; // 0 to 3
    const uint32_t blankBytes = (uint32_t{1} << (8 * blanks)) - 1U;
    if constexpr (std::endian::native == std::endian::little) {
        text = (text & ~blankBytes) | (0x20202020U & blankBytes);
    } else {
        const uint32_t leading = ~(~uint32_t{0} >> (8 * blanks));
        text = (text & ~leading) | (0x20202020U & leading);
    }
    copyBytes(out, &text, sizeof text);
    return out + 4;
}

// "%d". Most values (registers, bit numbers, displacements) have one or two digits.
inline char *writeDecimal(char *out, int32_t value) {
    if (value < 0) {
        *out++ = '-';
    }
    uint32_t magnitude =
        value < 0 ? 0U - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (magnitude < 10) {
        *out++ = static_cast<char>('0' + magnitude);
        return out;
    }
    if (magnitude < 100) {
        copyBytes(out, &decimalPairs[2 * magnitude], 2);
        return out + 2;
    }
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

} // namespace tarnwick
