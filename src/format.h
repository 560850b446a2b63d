// The listing printer: one decoded instruction becomes one line of text.
#pragma once

#include <array>
#include <cstdio>
#include <string_view>

#include "disasm_types.h"

namespace tarnwick {

// Room for the longest operand text: a label of an 8-character prefix and 16 hexadecimal digits
// (the widest address field the listing supports in full; 3 in every run of the program).
struct OperandText {
    std::array<char, 32> chars;
    std::size_t size;

    std::string_view view() const { return {chars.data(), size}; }
};

// The text of operand `operandNum` of `dInstruction`, written into `strOperand` (empty for the
// types that show nothing). resultBadOperandType for a type outside 0-25, with `strOperand`
// untouched; resultOutOfMemory for a text that would not fit.
int formatDisassembledOperand(OperandText &strOperand, int operandNum,
                              const _disassembledInstruction &dInstruction,
                              _formattingOptions fOptions);

// Writes the listing line of the word just decoded (nothing for the first word of a two-word
// instruction). resultWriteError when the output failed, or the formatter's failure code.
int printDisassembledInstruction(FILE *out, const _assembledInstruction &aInstruction,
                                 const _disassembledInstruction &dInstruction,
                                 _formattingOptions fOptions);

// The text from the mnemonic to the last operand of recent instructions whose text depends on
// their row, their operands and the options alone. Programs repeat their instructions, so most
// lines find theirs here.
struct ListingCache {
    struct Text {
        const _instructionInfo *instruction;
        int32_t operands[2];
        uint8_t size;
        int8_t branchOperand; // the operand that gets a destination comment, or -1
        char text[46];
    };
    static constexpr std::size_t size = 4096;

    _formattingOptions options{}; // what the texts were made with
    // Which texts hold anything: the texts themselves are left uninitialised, so that a short
    // listing touches only the memory it uses.
    std::array<uint64_t, size / 64> filled{};
    std::array<Text, size> texts;
};

// Listing text on its way to a stream: lines are assembled in place and handed over in large
// writes, so that the cost of a write is shared by many lines. A driver keeps one, and a cache,
// for its run.
struct ListingBuffer {
    FILE *out;
    ListingCache *cache;
    // A short listing is done before kept texts pay for the memory they touch: the first lines
    // are made without them.
    std::size_t linesBeforeCache = ListingCache::size;
    std::size_t used = 0;
    bool failed = false; // a write to `out` failed; nothing more is written
    std::array<char, 16384> text;

    explicit ListingBuffer(FILE *stream, ListingCache *lineCache = nullptr)
        : out(stream), cache(lineCache) {}
};

// As above, with the line appended to `listing`. resultWriteError once a write to the listing's
// stream has failed.
int printDisassembledInstruction(ListingBuffer &listing, const _assembledInstruction &aInstruction,
                                 const _disassembledInstruction &dInstruction,
                                 const _formattingOptions &fOptions);

// Hands all text held to the stream; false if this or an earlier write failed.
bool flushListing(ListingBuffer &listing);

} // namespace tarnwick
