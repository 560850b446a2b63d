// A run's listing: the buffer its lines are composed in, and the text of every word that has
// been seen, kept in a table indexed by the word itself. A program repeats its words, so most
// lines are an address, a kept text and a line end; the kept texts come from the plain
// composition, once per word and run.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "avr_disasm.h"
#include "disasm_types.h"
#include "listing_buffer.h"
#include "number_text.h"

namespace tarnwick {

// How the line of a word is made from its kept text.
enum WordForm : uint8_t {
    wordUnmade = 0,  // not seen yet in this run
    wordText,        // the text alone
    wordBranchText,  // the text, then the destination comment
    wordBranchLabel, // the text, then the destination as a label, then the comment
    wordFirstOfTwo,  // the first word of a two-word instruction: the text before the long
                     // address and, behind it, the text after it
    wordDecoded,     // no kept text: decoded and composed the plain way every time
};

inline bool isKeptLine(uint8_t form) {
    return form == wordText || form == wordBranchText || form == wordBranchLabel;
}

struct WordText {
    uint8_t form;
    uint8_t size;
    int16_t branchOffset; // bytes from the word after the instruction; for wordFirstOfTwo,
                          // the size of the text after the long address
    char text[28];        // from the mnemonic to the last operand shown
};
static_assert(sizeof(WordText) == 32);

// The options as the lines need them, settled once for the run.
struct LineLayout {
    std::string_view labelPrefix;
    int32_t addressFieldWidth;
    bool labels;
    bool addresses;
    bool original;
    bool comments;
};

// The digits of the last address field written. The next one is two bytes on, and then only its
// last digit differs, seven times in eight.
struct AddressText {
    uint32_t next; // the address two bytes on; 0 while no field is kept, which nothing matches
    uint32_t size;
    uint32_t lastShift;  // where the last digit lies in `digits`
    uint64_t otherBytes; // the bits of `digits` but the last digit's
    uint64_t digits;
};

struct Listing {
    ListingBuffer buffer;
    AddressText lastAddress;
    _formattingOptions options;
    LineLayout layout;
    std::size_t lineRoom; // 0 when a line may not fit in the buffer at all
    // The kept texts in the order their words first came, so that a program's few thousand
    // words take a few dozen pages rather than the whole table's. Every word starts at the first
    // text, which is unmade for good; the second is decoded for good, for the words that come
    // when all others are taken.
    uint32_t textsUsed;
    std::array<uint16_t, 65536> textOf;
    std::array<WordText, 65536> texts;
};

inline constexpr uint16_t unmadeText = 0;
inline constexpr uint16_t decodedText = 1;

// The kept text of `word`, made or not.
TARNWICK_ALWAYS_INLINE const WordText &keptTextOf(const Listing &listing, uint16_t word) {
    return listing.texts[listing.textOf[word]];
}

struct ListingFree {
    void operator()(Listing *listing) const;
};
using ListingStorage = std::unique_ptr<Listing, ListingFree>;

// Sets up a listing for `out` under `fOptions` in zeroed memory: no text is kept yet.
void startListing(Listing &listing, FILE *out, const _formattingOptions &fOptions);

// A listing in one allocation whose kept texts take memory only as they are made; empty when
// memory is short.
ListingStorage newListing(FILE *out, const _formattingOptions &fOptions);

// Makes the kept text of `word` under the listing's options.
void makeWordText(Listing &listing, uint16_t word);

// The line of a word that has no kept text, or that is part of a two-word instruction: decoded
// with the decoder's state and composed the plain way. resultDecodeError when the decoder fails,
// else the printer's result.
int listDecodedWord(Listing &listing, const _assembledInstruction &aInstruction);

// The digits of an address, "%0*X" for a label and "%4X" otherwise, kept in `last` when they
// fit in its word.
TARNWICK_ALWAYS_INLINE char *writeAddressDigits(char *out, const LineLayout &layout,
                                                AddressText &last, uint32_t address) {
    // No carry from the last digit when it is 2 or more: it alone moves on.
    if (address == last.next && (address & 0xE) != 0) [[likely]] {
        last.digits = (last.digits & last.otherBytes) |
                      uint64_t{static_cast<uint8_t>(hexPairs[2 * (address & 0xF) + 1])}
                          << last.lastShift;
    } else {
        if (layout.labels && (layout.addressFieldWidth < 0 || layout.addressFieldWidth > 8)) {
            last.next = 0;
            return writeHexField(out, address, layout.addressFieldWidth);
        }
        char digits[16] = {};
        const char *end = layout.labels ? writeHexField(digits, address, layout.addressFieldWidth)
                                        : writeHexRightAligned4(digits, address);
        std::memcpy(&last.digits, digits, sizeof last.digits);
        last.size = static_cast<uint32_t>(end - digits);
        last.lastShift =
            std::endian::native == std::endian::little ? 8 * (last.size - 1) : 8 * (8 - last.size);
        last.otherBytes = ~(uint64_t{0xFF} << last.lastShift);
    }
    last.next = address + 2;
    std::memcpy(out, &last.digits, sizeof last.digits);
    return out + last.size;
}

// The prefix lies in the options' eight bytes: all of them are copied, in one move, and the
// position moves past the prefix alone.
TARNWICK_ALWAYS_INLINE char *writeLabelPrefix(char *out, const LineLayout &layout) {
    static_assert(sizeof(_formattingOptions::addressLabelPrefix) == sizeof(uint64_t));
    std::memcpy(out, layout.labelPrefix.data(), sizeof(uint64_t));
    return out + layout.labelPrefix.size();
}

// The fields before the text, as the options settle them for a run: one loop for each, so that
// the loop of a record tests none of them for every word.
enum class LineMode { labels, addressAndBytes, address, bytes, bare };

inline LineMode lineModeOf(const LineLayout &layout) {
    if (layout.labels) {
        return LineMode::labels;
    }
    if (layout.addresses) {
        return layout.original ? LineMode::addressAndBytes : LineMode::address;
    }
    return layout.original ? LineMode::bytes : LineMode::bare;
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

// Writes the line of a word whose kept text `entry` holds at `out` (room: the listing's
// lineRoom): the same fields, in the same order, as the plain composition writes them.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE char *
writeKeptLine(char *out, const LineLayout &layout, AddressText &lastAddress,
              const _assembledInstruction &aInstruction, const WordText &entry) {
    // The entry is read before the line's stores, which the compiler must assume may reach it.
    const uint8_t form = entry.form;
    const uint8_t size = entry.size;
    const uint32_t address = aInstruction.address;
    const uint32_t destination = address + static_cast<uint32_t>(entry.branchOffset) + 2U;
    if constexpr (mode == LineMode::labels) {
        out = writeLabelPrefix(out, layout);
        out = writeAddressDigits(out, layout, lastAddress, address);
        out = writeText(out, ": ");
    }
    if constexpr (mode == LineMode::addressAndBytes || mode == LineMode::address) {
        out = writeAddressDigits(out, layout, lastAddress, address);
        out = writeText(out, ":\t");
    }
    if constexpr (mode == LineMode::addressAndBytes || mode == LineMode::bytes) {
        out = writeHexByte(out, aInstruction.opcode >> 8);
        *out++ = ' ';
        out = writeHexByte(out, aInstruction.opcode);
        out = writeText(out, "\t\t");
    }
    std::memcpy(out, entry.text, sizeof entry.text);
    out += size;
    if (form != wordText) {
        if (form == wordBranchLabel) {
            out = writeLabelPrefix(out, layout);
            out = writeHexField(out, destination, layout.addressFieldWidth);
        }
        if (layout.comments) {
            out = writeText(out, " \t; 0x");
            out = writeHexDigits(out, destination, hexDigitCount(destination));
        }
    }
    *out++ = '\n';
    return out;
}

inline char *writeKeptLine(char *out, const LineLayout &layout, AddressText &lastAddress,
                           const _assembledInstruction &aInstruction, const WordText &entry) {
    return withLineMode(layout, [&]<LineMode mode>() {
        return writeKeptLine<mode>(out, layout, lastAddress, aInstruction, entry);
    });
}

// Writes the line of a two-word instruction at `address` whose second word was just decoded,
// from the kept text of its first word: the same fields as the plain composition writes.
TARNWICK_ALWAYS_INLINE char *writeTwoWordLine(char *out, const LineLayout &layout, uint32_t address,
                                              uint16_t secondWord, const WordText &first) {
    const uint8_t before = first.size;
    const auto after = static_cast<uint8_t>(first.branchOffset);
    if (layout.labels) {
        out = writeText(out, layout.labelPrefix);
        out = writeHexField(out, address, layout.addressFieldWidth);
        out = writeText(out, ": ");
    } else {
        if (layout.addresses) {
            out = writeHexRightAligned4(out, address);
            out = writeText(out, ":\t");
        }
        if (layout.original) {
            out = writeHexByte(out, AVR_Long_Instruction_Opcode >> 8);
            *out++ = ' ';
            out = writeHexByte(out, AVR_Long_Instruction_Opcode);
            *out++ = ' ';
            out = writeHexByte(out, secondWord >> 8);
            *out++ = ' ';
            out = writeHexByte(out, secondWord);
            *out++ = '\t';
        }
    }
    std::memcpy(out, first.text, before);
    out += before;
    out = writeText(out, "0x");
    out = writeHexField(out, AVR_Long_Instruction_Data, layout.addressFieldWidth);
    std::memcpy(out, first.text + before, after);
    out += after;
    *out++ = '\n';
    return out;
}

// Lists one word as the decoder and the plain printer would: from kept texts, with the
// decoder's two-word state where an instruction has two words, and the plain way for a word
// without a kept text. resultOk, resultDecodeError, or the printer's failure code.
inline int listWord(Listing &listing, const _assembledInstruction &aInstruction) {
    ListingBuffer &buffer = listing.buffer;
    if (buffer.text.size() - buffer.used < listing.lineRoom) [[unlikely]] {
        if (!flushListing(buffer)) {
            return resultWriteError;
        }
    }
    if (keptTextOf(listing, aInstruction.opcode).form == wordUnmade) [[unlikely]] {
        makeWordText(listing, aInstruction.opcode);
    }
    const WordText &entry = keptTextOf(listing, aInstruction.opcode);
    // The word after a two-word instruction ends it, as decoding that word would.
    if (AVR_Long_Instruction_State == longSecondWordSeen) {
        AVR_Long_Instruction_State = longIdle;
    }
    char *const out = buffer.text.data() + buffer.used;
    if (AVR_Long_Instruction_State == longIdle) {
        if (isKeptLine(entry.form)) {
            buffer.used += static_cast<std::size_t>(
                writeKeptLine(out, listing.layout, listing.lastAddress, aInstruction, entry) - out);
            return resultOk;
        }
        if (entry.form == wordFirstOfTwo) {
            _disassembledInstruction dInstruction;
            return disassembleInstruction(&dInstruction, aInstruction); // its line comes later
        }
    } else if (const WordText &first = keptTextOf(listing, AVR_Long_Instruction_Opcode);
               first.form == wordFirstOfTwo) {
        _disassembledInstruction dInstruction;
        if (disassembleInstruction(&dInstruction, aInstruction) != resultOk) {
            return resultDecodeError;
        }
        buffer.used +=
            static_cast<std::size_t>(writeTwoWordLine(out, listing.layout, dInstruction.address,
                                                      aInstruction.opcode, first) -
                                     out);
        return resultOk;
    }
    return listDecodedWord(listing, aInstruction);
}

} // namespace tarnwick
