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

template<LineMode mode>
TARNWICK_ALWAYS_INLINE bool showsOpcodeBytes(const LineLayout &layout) {
    const LineMode fields = mode == LineMode::settledByLayout ? lineModeOf(layout) : mode;
    return fields == LineMode::addressAndBytes || fields == LineMode::bytes;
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

// The digits of the last address field written. The next one is two bytes on, and then only its
// last digit differs, seven times in eight. A line with no such field before it starts from
// `AddressText{}`, which matches no address.
struct AddressText {
    uint32_t next; // the address two bytes on; 0 while no field is kept, which nothing matches
    uint32_t size;
    uint32_t lastShift;  // where the last digit lies in `digits`
    uint64_t otherBytes; // the bits of `digits` but the last digit's
    uint64_t digits;
};

// The digits of a line's address, "%0*X" for a label and "%4X" otherwise, kept in `last` when
// they fit in its word.
TARNWICK_ALWAYS_INLINE char *writeAddressDigits(char *out, const LineLayout &layout,
                                                AddressText &last, uint32_t address) {
    // No carry from the last digit when it is 2 or more: it alone moves on.
    if (address == last.next && (address & 0xE) != 0) [[likely]] {
        last.digits = (last.digits & last.otherBytes) |
                      uint64_t{static_cast<uint8_t>(hexPairs[2 * (address & 0xF) + 1])}
                          << last.lastShift;
    } else {
        // A label field wider than the kept word, or left-aligned: widths the program never gives.
        if (layout.labels && (layout.addressFieldWidth < 0 || layout.addressFieldWidth > 8)) {
            last.next = 0;
            return writeHexField(out, address, layout.addressFieldWidth);
        }
        char digits[16] = {};
        const char *end = layout.labels ? writeHexField(digits, address, layout.addressFieldWidth)
                                        : writeHexRightAligned4(digits, address);
        copyBytes(&last.digits, digits, sizeof last.digits);
        last.size = static_cast<uint32_t>(end - digits);
        last.lastShift =
            std::endian::native == std::endian::little ? 8 * (last.size - 1) : 8 * (8 - last.size);
        last.otherBytes = ~(uint64_t{0xFF} << last.lastShift);
    }
    last.next = address + 2;
    copyBytes(out, &last.digits, sizeof last.digits);
    return out + last.size;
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

// Writes the fields before the text of an instruction at `address` made of `opcodes` (one word,
// or the two of a two-word instruction), in the order and with the separators of `mode`.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE char *writeLineStart(char *out, const LineLayout &layout,
                                            AddressText &lastAddress, uint32_t address,
                                            std::span<const uint16_t> opcodes) {
    const bool label = showsLabel<mode>(layout);
    if (label) {
        out = writeLabelPrefix(out, layout.labelPrefix);
    }
    if (label || showsAddress<mode>(layout)) {
        out = writeAddressDigits(out, layout, lastAddress, address);
        out = label ? writeText(out, ": ") : writeText(out, ":\t");
    }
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

// The comment behind a branch, jump or call: its destination.
inline char *writeDestinationComment(char *out, uint32_t destination) {
    out = writeText(out, " \t; 0x");
    return writeHexDigits(out, destination, hexDigitCount(destination));
}

// The byte address that a relative branch, jump or call of `offset` bytes at `address` reaches.
inline uint32_t branchDestination(uint32_t address, int32_t offset) {
    return address + static_cast<uint32_t>(offset) + 2U;
}

} // namespace tarnwick
