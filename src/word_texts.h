// A run's listing: the buffer its lines are composed in, and the text of every word that has
// been seen, kept in a table indexed by the word itself. A program repeats its words, so most
// lines are an address, a kept text and a line end; the kept texts come from the plain
// composition, once per word and run.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "avr_disasm.h"
#include "disasm_types.h"
#include "line_layout.h"
#include "listing_buffer.h"
#include "number_text.h"

namespace tarnwick {

// How the line of a word is made from its kept text.
enum WordForm : uint8_t {
    wordUnmade = 0,  // not seen yet in this run
    wordText,        // the text alone
    wordBranchText,  // the text, then the destination comment
    wordBranchLabel, // the text, then the destination as a label, then the comment
    wordFirstOfTwo,  // the first word of a two-word instruction: its text around the long
                     // address, which the second word completes
    wordDecoded,     // no kept text: decoded and composed the plain way every time
};

inline bool isKeptLine(WordForm form) {
    return form == wordText || form == wordBranchText || form == wordBranchLabel;
}

// The text holds what follows the instruction's own text on the line as far as it does not
// depend on the address: the line end of wordText, the destination comment's lead of
// wordBranchText, the text after the long address and the line end of wordFirstOfTwo.
struct WordText {
    WordForm form;
    uint8_t size;          // of `text`, from the mnemonic to what follows it
    int16_t branchOffset;  // wordBranchText, wordBranchLabel: the destination, in bytes from the
                           // word after the instruction
    uint8_t longAddressAt; // wordFirstOfTwo: where in `text` the long address goes
    // wordFirstOfTwo: the part of the long operand its first word settles (LongOperandPart), the
    // upper bits shifted down by 16.
    uint8_t longUpperBits : 7;
    uint8_t longProgramWordAddress : 1;
    char text[26];
};
static_assert(sizeof(WordText) == 32);

// The most that follows the long address in a kept text of form wordFirstOfTwo, which the line
// copies in one move: the text keeps that much room behind it.
inline constexpr std::size_t longTailRoom = 8;

// The smallest page of memory that a system gives: what a fault maps.
inline constexpr std::size_t smallestPage = 4096;

struct Listing {
    ListingBuffer buffer;
    AddressText lastAddress; // of the last line written into `buffer`
    _formattingOptions options;
    LineLayout layout;    // of `options`
    std::size_t lineRoom; // 0 when a line may not fit in the buffer at all
    // The kept texts in the order their words first came, so that a program's few thousand
    // words take a few dozen pages rather than the whole table's: those of form wordText from the
    // table's end down, all others from its third text up, so that a word's slot alone tells a
    // text that is the whole line. Every word starts at the first text, which is unmade for good;
    // the second is decoded for good, for the words that have no text: one that does not fit, or
    // that comes when all others are taken. Each page of the index is written once when the
    // listing is set up (touchIndex): a first read of memory the system has not given yet maps
    // its zero page, and the write that follows copies it, two faults a page. No text lies across
    // two pages, so that reading one touches its own page alone.
    uint32_t textsUsed; // from the start of `texts` up, the unmade and the decoded text too
    // The first slot of the texts of form wordText: the kept text of a word is of that form
    // exactly where its slot is this or above. The table is full where it is textsUsed.
    uint32_t plainTextsFrom;
    alignas(smallestPage) std::array<uint16_t, 65536> textOf;
    alignas(sizeof(WordText)) std::array<WordText, 65536> texts;
};

inline constexpr uint16_t unmadeText = 0;
inline constexpr uint16_t decodedText = 1;

// Where in `texts` the kept text of `word` lies, made or not.
TARNWICK_ALWAYS_INLINE uint32_t keptTextSlot(const Listing &listing, uint16_t word) {
    return listing.textOf[word];
}

// The kept text of `word`, made or not.
TARNWICK_ALWAYS_INLINE const WordText &keptTextOf(const Listing &listing, uint16_t word) {
    return listing.texts[keptTextSlot(listing, word)];
}

// The word of the two bytes at `at` of a record's data, low byte first.
TARNWICK_ALWAYS_INLINE uint16_t wordAt(const uint8_t *at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// Whether `word` has no kept text yet in this run: its index still names the unmade text.
TARNWICK_ALWAYS_INLINE bool isUnmade(const Listing &listing, uint16_t word) {
    return listing.textOf[word] == unmadeText;
}

struct ListingFree {
    void operator()(Listing *listing) const;
};
using ListingStorage = std::unique_ptr<Listing, ListingFree>;

// Zeroed memory of `size` bytes at a multiple of `alignment` (a power of two, at least that of a
// pointer), in one allocation that the system gives untouched: only the pages written are
// counted. Null when memory is short. freeZeroed gives it back.
void *allocateZeroed(std::size_t size, std::size_t alignment);
void freeZeroed(void *memory);

// Sets up a listing for `out` under `fOptions` in zeroed memory: no text is kept yet.
void startListing(Listing &listing, FILE *out, const _formattingOptions &fOptions);

// Gives a listing that was used back the state of zeroed memory, as far as startListing and the
// listing's use can tell: no text kept, nothing in the buffer. Only the index of the kept texts
// is cleared: a text is made anew before it is read.
void clearListing(Listing &listing);

// Writes each page of the index of a listing in zeroed memory that was never touched, with the
// value it holds: one fault a page, where the first word read in a page and the first text made
// in it would take two.
void touchIndex(Listing &listing);

// A listing in one allocation whose kept texts take memory only as they are made, its index
// touched; empty when memory is short.
ListingStorage newListing(FILE *out, const _formattingOptions &fOptions);

// Makes the kept text of `first`, which has none yet, under the listing's options, then those of
// the words among the whole words of `following` (low byte first) that have none yet, in their
// order: the new words of a record at once, in one loop rather than a call a word.
void makeWordText(Listing &listing, uint16_t first, std::span<const uint8_t> following = {});

// The plain line of the word just decoded, composed into the listing (on its own to the stream
// when it cannot fit in the buffer); nothing for the first word of a two-word instruction.
// resultWriteError once a write to the listing's stream has failed, else the formatter's code.
int appendInstructionLine(Listing &listing, const _assembledInstruction &aInstruction,
                          const _disassembledInstruction &dInstruction);

// The kept text of `entry`, of `size` bytes (read before the line's stores), in one move.
TARNWICK_ALWAYS_INLINE char *writeEntryText(char *out, const WordText &entry, std::size_t size) {
    copyBytes(out, entry.text, sizeof entry.text);
    return out + size;
}

// The start of the line of a word whose kept text `entry` holds a kept line (isKeptLine): the
// fields before the text, and the text with what follows it as far as it does not depend on the
// address, which is the whole line for wordText. `inRun` as writeLineStart has it.
template<LineMode mode, bool inRun = false>
TARNWICK_ALWAYS_INLINE char *
writeKeptText(char *out, const LineLayout &layout, AddressText &lastAddress,
              const _assembledInstruction &aInstruction, const WordText &entry) {
    // The size is read before the line's stores, which the compiler must assume may reach it.
    const std::size_t size = entry.size;
    out = writeLineStart<mode, inRun>(out, layout, lastAddress, aInstruction.address,
                                      std::span(&aInstruction.opcode, 1));
    return writeEntryText(out, entry, size);
}

// writeKeptText for a word in a run's loop of texts (src/file.cpp, listKeptRun), whose address
// field's first eight bytes are `field` and the rest those of `kept`: their tail is stored where
// `withTail`, else the field is eight bytes at most.
template<LineMode mode, bool withTail>
TARNWICK_ALWAYS_INLINE char *writeRunKeptText(char *out, const LineLayout &layout, uint64_t field,
                                              const AddressText &kept, uint16_t word,
                                              const WordText &entry) {
    const std::size_t size = entry.size;
    out = writeAddressFieldsBy<mode>(out, layout, [&](char *at) TARNWICK_INLINE_LAMBDA {
        if (withTail) {
            copyBytes(at + sizeof field, &kept.tail, sizeof kept.tail);
        }
        return writeShortAddressDigits(at, field, kept.size);
    });
    out = writeOpcodeFields<mode>(out, layout, std::span(&word, 1));
    return writeEntryText(out, entry, size);
}

// The rest of the line of a word of `form` wordBranchText or wordBranchLabel after its kept
// text (writeKeptText): the destination as a label, the comment, the line end.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE char *writeKeptLineEnd(char *out, const LineLayout &layout, WordForm form,
                                              uint32_t destination) {
    // The text of wordBranchText ends with the comment's lead; wordBranchLabel is made in label
    // mode alone (makeWordText).
    if ((mode == LineMode::labels || mode == LineMode::settledByLayout) &&
        form == wordBranchLabel) {
        out = writeTargetLabel(out, layout.labelPrefix, destination, layout.addressFieldWidth);
        out = layout.comments ? writeText(out, destinationCommentLead) : out;
    }
    if (layout.comments) {
        out = writeDestinationDigits(out, destination);
    }
    *out++ = '\n';
    return out;
}

// Writes the line of a word whose kept text `entry` holds a kept line (isKeptLine) at `out`
// (room: the listing's lineRoom): the line that decoding the word and the plain composition
// give. `inRun` as writeLineStart has it.
template<LineMode mode, bool inRun = false>
TARNWICK_ALWAYS_INLINE char *
writeKeptLine(char *out, const LineLayout &layout, AddressText &lastAddress,
              const _assembledInstruction &aInstruction, const WordText &entry) {
    // The entry is read before the line's stores, which the compiler must assume may reach it.
    const WordForm form = entry.form;
    const uint32_t destination = branchDestination(aInstruction.address, entry.branchOffset);
    out = writeKeptText<mode, inRun>(out, layout, lastAddress, aInstruction, entry);
    if (form != wordText) {
        out = writeKeptLineEnd<mode>(out, layout, form, destination);
    }
    return out;
}

// The long operand of a two-word instruction whose first word has the kept text `first` (form
// wordFirstOfTwo) and whose second word is `secondWord`: as disassembleTwoWords joins it.
TARNWICK_ALWAYS_INLINE uint32_t longOperandOf(const WordText &first, uint16_t secondWord) {
    return joinLongOperand({uint32_t{first.longUpperBits} << 16, first.longProgramWordAddress != 0},
                           secondWord);
}

// The long address `operand` of a two-word line ("%0*X" of `width`, of 0 to 8 where
// `fewDigits`) at `out`, and behind it the `after` bytes of kept text at `tail` (copied as
// longTailRoom bytes).
template<bool fewDigits>
TARNWICK_ALWAYS_INLINE char *writeLongAddressTail(char *out, uint32_t operand, int32_t width,
                                                  const char *tail, std::size_t after) {
    out = fewDigits ? writeHexFieldInline(out, operand, width) : writeHexField(out, operand, width);
    copyBytes(out, tail, longTailRoom);
    return out + after;
}

TARNWICK_NOINLINE inline char *writeWideLongAddressTail(char *out, uint32_t operand, int32_t width,
                                                        const char *tail, std::size_t after) {
    return writeLongAddressTail<false>(out, operand, width, tail, after);
}

// Writes the line of a two-word instruction of the words `firstWord` and `secondWord` and the
// long operand `operand`, from the kept text of its first word (form wordFirstOfTwo), from its
// opcode bytes on: what follows writeAddressFields in the line that the plain composition gives.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE char *writeTwoWordLineAfterAddress(char *out, const LineLayout &layout,
                                                          uint16_t firstWord, uint16_t secondWord,
                                                          uint32_t operand, const WordText &first) {
    // The text's sizes are read before the line's stores, which the compiler must assume may
    // reach them.
    const uint8_t before = first.longAddressAt;
    const auto after = static_cast<std::size_t>(first.size - before);
    const uint16_t opcodes[2] = {firstWord, secondWord};
    out = writeOpcodeFields<mode>(out, layout, opcodes);
    copyBytes(out, first.text, sizeof first.text);
    out += before;
    out = writeText(out, "0x");
    // A field of a width other than 0 to 8 (never the program's) out of the way: the line's own
    // path then needs no register kept across a call.
    const int32_t width = layout.addressFieldWidth;
    if (static_cast<uint32_t>(width) > 8) [[unlikely]] {
        return writeWideLongAddressTail(out, operand, width, first.text + before, after);
    }
    return writeLongAddressTail<true>(out, operand, width, first.text + before, after);
}

// Writes the line of a two-word instruction at `address` of the words `firstWord` and
// `secondWord` and the long operand `operand`, from the kept text of its first word (form
// wordFirstOfTwo): the line that the plain composition gives.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE char *
writeTwoWordLine(char *out, const LineLayout &layout, AddressText &lastAddress, uint32_t address,
                 uint16_t firstWord, uint16_t secondWord, uint32_t operand, const WordText &first) {
    out = writeAddressFields<mode>(out, layout, lastAddress, address);
    return writeTwoWordLineAfterAddress<mode>(out, layout, firstWord, secondWord, operand, first);
}

} // namespace tarnwick
