// The fields before a listing line's instruction text (a label, or the address and the opcode
// bytes), as the options settle them for a run: written here alone, for the lines composed the
// plain way and for the lines made from kept texts.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "disasm_types.h"
#include "number_text.h"

namespace tarnwick {

// The options as the line fields need them.
struct LineLayout {
    std::string_view labelPrefix; // lies in an _formattingOptions' eight bytes of prefix
    int32_t addressFieldWidth;
    bool labels;
    bool addresses;
    bool original;
    bool comments;
};

inline std::string_view labelPrefix(const _formattingOptions &fOptions) {
    return {fOptions.addressLabelPrefix,
            strnlen(fOptions.addressLabelPrefix, sizeof fOptions.addressLabelPrefix)};
}

// The layout of `fOptions`, whose prefix it refers to: `fOptions` must outlive it.
inline LineLayout lineLayoutOf(const _formattingOptions &fOptions) {
    const int32_t options = fOptions.options;
    return {
        .labelPrefix = labelPrefix(fOptions),
        .addressFieldWidth = fOptions.addressFieldWidth,
        .labels = (options & formatAddressLabel) != 0,
        .addresses = (options & formatAddress) != 0,
        .original = (options & formatOriginalOpcode) != 0,
        .comments = (options & formatDestinationComment) != 0,
    };
}

// The fields before the text: a label alone (label mode ignores the other two), or the address,
// the opcode bytes, both or neither. The loop of a record has one copy for each, so that it tests
// none of the options for every word; the paths where one copy serves them all test the layout.
enum class LineMode { labels, addressAndBytes, address, bytes, bare, settledByLayout };

inline LineMode lineModeOf(const LineLayout &layout) {
    if (layout.labels) {
        return LineMode::labels;
    }
    if (layout.addresses) {
        return layout.original ? LineMode::addressAndBytes : LineMode::address;
    }
    return layout.original ? LineMode::bytes : LineMode::bare;
}

// What a line of `mode` shows before its text.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE bool showsLabel(const LineLayout &layout) {
    if constexpr (mode == LineMode::settledByLayout) {
        return lineModeOf(layout) == LineMode::labels;
    }
    return mode == LineMode::labels;
}

template<LineMode mode>
TARNWICK_ALWAYS_INLINE bool showsAddress(const LineLayout &layout) {
    const LineMode fields = mode == LineMode::settledByLayout ? lineModeOf(layout) : mode;
    return fields == LineMode::addressAndBytes || fields == LineMode::address;
}

// Whether lines of `fields`, a mode other than settledByLayout, show the opcode bytes.
constexpr bool showsOpcodeBytes(LineMode fields) {
    return fields == LineMode::addressAndBytes || fields == LineMode::bytes;
}

template<LineMode mode>
TARNWICK_ALWAYS_INLINE bool showsOpcodeBytes(const LineLayout &layout) {
    return showsOpcodeBytes(mode == LineMode::settledByLayout ? lineModeOf(layout) : mode);
}

// `body.operator()<mode>()` for the run's line mode: the one place that turns the layout into
// the template argument of a loop.
template<typename Body>
TARNWICK_ALWAYS_INLINE decltype(auto) withLineMode(const LineLayout &layout, Body &&body) {
    switch (lineModeOf(layout)) {
    case LineMode::labels:
        return body.template operator()<LineMode::labels>();
    case LineMode::addressAndBytes:
        return body.template operator()<LineMode::addressAndBytes>();
    case LineMode::address:
        return body.template operator()<LineMode::address>();
    case LineMode::bytes:
        return body.template operator()<LineMode::bytes>();
    default:
        return body.template operator()<LineMode::bare>();
    }
}

// Where byte `at` of eight bytes lies when they are read as one word.
constexpr int byteShift(std::size_t at) {
    return std::endian::native == std::endian::little ? static_cast<int>(8 * at)
                                                      : static_cast<int>(8 * (7 - at));
}

// The last digit of an address field of n + 1 digits as it lies in the field's first eight
// bytes read as one word, for each value of the digit: row n of the table.
inline constexpr std::array<std::array<uint64_t, 16>, 8> lastDigitWords = [] {
    std::array<std::array<uint64_t, 16>, 8> words{};
    for (std::size_t last = 0; last < 8; ++last) {
        const int shift = byteShift(last);
        for (int digit = 0; digit < 16; ++digit) {
            words[last][digit] = uint64_t{static_cast<uint8_t>(hexPairs[2 * digit + 1])} << shift;
        }
    }
    return words;
}();

// The last two digits of an address field whose last digit lies at n, as lastDigitWords has
// the last one, for each value of the two: row n of the table (row 0, which has no digit before
// the last, unused).
inline constexpr std::array<std::array<uint64_t, 256>, 8> lastTwoDigitWords = [] {
    std::array<std::array<uint64_t, 256>, 8> words{};
    for (std::size_t last = 1; last < 8; ++last) {
        for (std::size_t pair = 0; pair < 256; ++pair) {
            words[last][pair] =
                uint64_t{static_cast<uint8_t>(hexPairs[2 * pair])} << byteShift(last - 1) |
                uint64_t{static_cast<uint8_t>(hexPairs[2 * pair + 1])} << byteShift(last);
        }
    }
    return words;
}();

// The text of the last address field written, with the separator behind it. The next one is two
// bytes on, and then only its last digit differs, seven times in eight. A line with no such
// field before it starts from `AddressText{}`, which matches no address.
struct AddressText {
    uint32_t next;   // the address two bytes on; 0 while no field is kept, which nothing matches
    uint32_t size;   // of the field and its separator
    uint32_t lastAt; // where the last digit lies
    bool moved;      // the field is that of `next` already, moved on at its carry by a run
    const std::array<uint64_t, 16> *lastDigits; // the row of lastDigitWords for the field
    uint64_t upper; // the first eight bytes of the field and its separator, the last digit left 0
    uint64_t tail;  // the bytes after them
    // Where the field's digit before the last lies in `upper` (0 where it has none), for a run
    // that takes a 256 of addresses at a time.
    uint64_t beforeLast;
};

// The kept text of the address field of `address`, "%0*X" for a label and "%4X" otherwise, and
// its separator; for a label field of more than eight digits, which is not kept but written
// each time, one with no `lastDigits` that matches no address.
TARNWICK_NOINLINE inline AddressText addressTextOf(const LineLayout &layout, uint32_t address) {
    AddressText kept{};
    if (layout.labels && (layout.addressFieldWidth < 0 || layout.addressFieldWidth > 8)) {
        return kept;
    }
    char text[16] = {};
    char *end = layout.labels ? writeHexField(text, address, layout.addressFieldWidth)
                              : writeHexRightAligned4(text, address);
    const auto lastDigit = static_cast<std::size_t>(end - text) - 1;
    end = writeText(end, layout.labels ? ": " : ":\t");
    copyBytes(&kept.upper, text, sizeof kept.upper);
    copyBytes(&kept.tail, text + sizeof kept.upper, sizeof kept.tail);
    kept.size = static_cast<uint32_t>(end - text);
    kept.lastAt = static_cast<uint32_t>(lastDigit);
    kept.lastDigits = &lastDigitWords[lastDigit];
    kept.upper &= ~(uint64_t{0xFF} << byteShift(lastDigit));
    kept.beforeLast = lastDigit == 0 ? 0 : uint64_t{0xFF} << byteShift(lastDigit - 1);
    kept.next = address;
    return kept;
}

// Makes `upper`, the first eight bytes of a field but for its last digit, which lies at
// `lastAt`, hold those of the address one carry on: the digit before the last moved on where it
// has no carry of its own (a blank or an F has). False where the field must be made afresh
// (addressTextOf).
TARNWICK_ALWAYS_INLINE bool moveAddressDigitsByCarry(uint64_t &upper, uint32_t lastAt) {
    if (lastAt != 0) {
        const int shift = byteShift(lastAt - 1);
        const auto digit = static_cast<unsigned>(upper >> shift) & 0xFF;
        if ((digit >= '0' && digit < '9') || (digit >= 'A' && digit < 'F')) {
            upper += uint64_t{1} << shift;
            return true;
        }
        if (digit == '9') {
            upper += uint64_t{'A' - '9'} << shift;
            return true;
        }
    }
    return false;
}

// The address field and its separator of `size` bytes whose first eight bytes are `digits`: the
// whole field where `size` is eight at most, else its tail must follow.
TARNWICK_ALWAYS_INLINE char *writeShortAddressDigits(char *out, uint64_t digits, uint32_t size) {
    copyBytes(out, &digits, sizeof digits);
    return out + size;
}

// The address field of `address` and its separator from `last`, which holds the text of the
// field but its last digit.
TARNWICK_ALWAYS_INLINE char *writeKeptAddressDigits(char *out, const AddressText &last,
                                                    uint32_t address) {
    copyBytes(out + sizeof last.upper, &last.tail, sizeof last.tail);
    return writeShortAddressDigits(out, last.upper | (*last.lastDigits)[address & 0xF], last.size);
}

// The digits of a line's address, "%0*X" for a label and "%4X" otherwise, and the separator
// behind them, from `last` when the digits fit in its word, which then holds them for the next.
TARNWICK_ALWAYS_INLINE char *writeAddressDigits(char *out, const LineLayout &layout,
                                                AddressText &last, uint32_t address) {
    // No carry from the last digit when it is 2 or more: it alone moves on.
    if (address != last.next || (address & 0xE) == 0) [[unlikely]] {
        last = addressTextOf(layout, address);
        if (last.lastDigits == nullptr) {
            out = writeHexField(out, address, layout.addressFieldWidth);
            return writeText(out, ": ");
        }
    }
    last.next = address + 2;
    return writeKeptAddressDigits(out, last, address);
}

// The prefix lies in the options' eight bytes: all of them are copied, in one move, and the
// position moves past the prefix alone.
TARNWICK_ALWAYS_INLINE char *writeLabelPrefix(char *out, std::string_view prefix) {
    static_assert(sizeof(_formattingOptions::addressLabelPrefix) == sizeof(uint64_t));
    copyBytes(out, prefix.data(), sizeof(uint64_t));
    return out + prefix.size();
}

// A branch target shown as a label: the prefix and the destination as an address field.
TARNWICK_ALWAYS_INLINE char *writeTargetLabel(char *out, std::string_view prefix,
                                              uint32_t destination, int32_t width) {
    out = writeLabelPrefix(out, prefix);
    return writeHexField(out, destination, width);
}

// The label, or the address, as `mode` shows them, the digits and their separator by
// `writeDigits(out)`: for writeAddressFields, and for a run's group of words, whose fields it
// makes itself.
template<LineMode mode, typename WriteDigits>
TARNWICK_ALWAYS_INLINE char *writeAddressFieldsBy(char *out, const LineLayout &layout,
                                                  WriteDigits &&writeDigits) {
    const bool label = showsLabel<mode>(layout);
    if (label) {
        out = writeLabelPrefix(out, layout.labelPrefix);
    }
    if (label || showsAddress<mode>(layout)) {
        out = writeDigits(out);
    }
    return out;
}

// Writes the fields before the text of an instruction at `address` that come before its opcode
// bytes, in the order and with the separators of `mode`: the label, or the address. In a run of
// words (`inRun`), `lastAddress` holds the text of the address field already, but for its last
// digit: the run renews it at every carry.
template<LineMode mode, bool inRun = false>
TARNWICK_ALWAYS_INLINE char *writeAddressFields(char *out, const LineLayout &layout,
                                                AddressText &lastAddress, uint32_t address) {
    return writeAddressFieldsBy<mode>(out, layout, [&](char *at) TARNWICK_INLINE_LAMBDA {
        return inRun ? writeKeptAddressDigits(at, lastAddress, address)
                     : writeAddressDigits(at, layout, lastAddress, address);
    });
}

// Writes the opcode bytes of `opcodes` (one word, or the two of a two-word instruction) where
// `mode` shows them, with the separators before the text.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE char *writeOpcodeFields(char *out, const LineLayout &layout,
                                               std::span<const uint16_t> opcodes) {
    if (showsOpcodeBytes<mode>(layout)) {
        for (std::size_t word = 0; word < opcodes.size(); ++word) {
            if (word > 0) {
                *out++ = ' ';
            }
            out = writeHexByte(out, opcodes[word] >> 8);
            *out++ = ' ';
            out = writeHexByte(out, opcodes[word]);
        }
        // The text starts at the same tab stop after one word as after two.
        out = writeText(out, "\t\t");
        out -= opcodes.size() - 1;
    }
    return out;
}

// Writes the fields before the text of an instruction at `address` made of `opcodes`:
// writeAddressFields, then writeOpcodeFields.
template<LineMode mode, bool inRun = false>
TARNWICK_ALWAYS_INLINE char *writeLineStart(char *out, const LineLayout &layout,
                                            AddressText &lastAddress, uint32_t address,
                                            std::span<const uint16_t> opcodes) {
    out = writeAddressFields<mode, inRun>(out, layout, lastAddress, address);
    return writeOpcodeFields<mode>(out, layout, opcodes);
}

// The comment behind a branch, jump or call: its destination. A kept text may end with the lead.
inline constexpr std::string_view destinationCommentLead = " \t; 0x";

// "%X" of the destination: room for eight bytes from `out` (writeFewHexDigits).
inline char *writeDestinationDigits(char *out, uint32_t destination) {
    return writeFewHexDigits(out, destination, hexDigitCount(destination));
}

inline char *writeDestinationComment(char *out, uint32_t destination) {
    out = writeText(out, destinationCommentLead);
    return writeDestinationDigits(out, destination);
}

// The byte address that a relative branch, jump or call of `offset` bytes at `address` reaches.
inline uint32_t branchDestination(uint32_t address, int32_t offset) {
    return address + static_cast<uint32_t>(offset) + 2U;
}

} // namespace tarnwick
