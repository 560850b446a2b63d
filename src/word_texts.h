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
    wordDecoded,     // no kept text: decoded and composed the plain way every time
};

struct WordText {
    uint8_t form;
    uint8_t size;
    int16_t branchOffset; // bytes from the word after the instruction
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

struct Listing {
    ListingBuffer buffer;
    _formattingOptions options;
    LineLayout layout;
    std::size_t lineRoom; // 0 when a line may not fit in the buffer at all
    std::array<WordText, 65536> texts;
};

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

// Writes the line of a word whose kept text `entry` holds at `out` (room: the listing's
// lineRoom): the same fields, in the same order, as the plain composition writes them.
TARNWICK_ALWAYS_INLINE char *writeKeptLine(char *out, const LineLayout &layout,
                                           const _assembledInstruction &aInstruction,
                                           const WordText &entry) {
    // The entry is read before the line's stores, which the compiler must assume may reach it.
    const uint8_t form = entry.form;
    const uint8_t size = entry.size;
    const uint32_t address = aInstruction.address;
    const uint32_t destination = address + static_cast<uint32_t>(entry.branchOffset) + 2U;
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
            out = writeHexByte(out, aInstruction.opcode >> 8);
            *out++ = ' ';
            out = writeHexByte(out, aInstruction.opcode);
            out = writeText(out, "\t\t");
        }
    }
    std::memcpy(out, entry.text, sizeof entry.text);
    out += size;
    if (form != wordText) {
        if (form == wordBranchLabel) {
            out = writeText(out, layout.labelPrefix);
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

// Whether the line of the word can be made from its kept text, making that first if need be:
// not while a two-word instruction is under way, nor for a word that has none.
TARNWICK_ALWAYS_INLINE bool hasKeptLine(Listing &listing, const WordText &entry, uint16_t word) {
    if (entry.form == wordUnmade) [[unlikely]] {
        makeWordText(listing, word);
    }
    if (AVR_Long_Instruction_State != longIdle) [[unlikely]] {
        // The word after a two-word instruction ends it, as the decoder would.
        if (AVR_Long_Instruction_State != longSecondWordSeen) {
            return false;
        }
        AVR_Long_Instruction_State = longIdle;
    }
    return entry.form != wordDecoded;
}

// Lists one word as the decoder and the plain printer would. resultOk, resultDecodeError, or
// the printer's failure code.
inline int listWord(Listing &listing, const _assembledInstruction &aInstruction) {
    ListingBuffer &buffer = listing.buffer;
    if (buffer.text.size() - buffer.used < listing.lineRoom) [[unlikely]] {
        if (!flushListing(buffer)) {
            return resultWriteError;
        }
    }
    const WordText &entry = listing.texts[aInstruction.opcode];
    if (!hasKeptLine(listing, entry, aInstruction.opcode)) {
        return listDecodedWord(listing, aInstruction);
    }
    char *out =
        writeKeptLine(buffer.text.data() + buffer.used, listing.layout, aInstruction, entry);
    buffer.used = static_cast<std::size_t>(out - buffer.text.data());
    return resultOk;
}

} // namespace tarnwick
