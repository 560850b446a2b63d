#include "word_texts.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "format.h"

namespace tarnwick {

void *allocateZeroed(std::size_t size, std::size_t alignment) {
    // The allocation's own address goes just before the aligned memory.
    void *const allocation = std::calloc(1, size + alignment + sizeof(void *));
    if (allocation == nullptr) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(allocation) + sizeof(void *);
    auto *const memory = reinterpret_cast<char *>((start + alignment - 1) & ~(alignment - 1));
    std::memcpy(memory - sizeof(void *), &allocation, sizeof(void *));
    return memory;
}

void freeZeroed(void *memory) {
    if (memory != nullptr) {
        void *allocation = nullptr;
        std::memcpy(&allocation, static_cast<char *>(memory) - sizeof(void *), sizeof(void *));
        std::free(allocation);
    }
}

void ListingFree::operator()(Listing *listing) const {
    freeZeroed(listing);
}

void startListing(Listing &listing, FILE *out, const _formattingOptions &fOptions) {
    listing.texts[decodedText].form = wordDecoded;
    listing.textsUsed = 2;
    listing.plainTextsFrom = static_cast<uint32_t>(listing.texts.size());
    startListingBuffer(listing.buffer, out);
    listing.options = fOptions;
    listing.lineRoom = lineRoom(fOptions);
    // A line too wide for the buffer's first room goes to the stream on its own, the plain way.
    if (listing.lineRoom > listing.buffer.room) {
        listing.lineRoom = 0;
    }
    listing.layout = lineLayoutOf(listing.options);
}

void clearListing(Listing &listing) {
    startListingBuffer(listing.buffer, nullptr);
    listing.lastAddress = {};
    static_assert(unmadeText == 0);
    std::memset(listing.textOf.data(), 0, sizeof listing.textOf); // one call, not a loop a word
}

void touchIndex(Listing &listing) {
    static_assert(unmadeText == 0 && sizeof listing.textOf % smallestPage == 0);
    constexpr std::size_t entriesAPage = smallestPage / sizeof listing.textOf[0];
    // The stores must happen, though they leave the memory as it was: they are what maps it.
    for (std::size_t entry = 0; entry < listing.textOf.size(); entry += entriesAPage) {
        static_cast<volatile uint16_t &>(listing.textOf[entry]) = unmadeText;
    }
}

ListingStorage newListing(FILE *out, const _formattingOptions &fOptions) {
    // Zeroed memory from the system is only touched, and so only counted, where it is written:
    // every kept text starts unmade.
    ListingStorage listing(
        static_cast<Listing *>(allocateZeroed(sizeof(Listing), alignof(Listing))));
    if (listing != nullptr) {
        touchIndex(*listing);
        startListing(*listing, out, fOptions);
    }
    return listing;
}

namespace {

// What the kept texts rely on in the table: every operand type is one the formatter knows, so
// that a text never fails, and a branch target is always the last operand, so that a text can
// stop before a label.
constexpr bool operandsSuitKeptTexts() {
    for (const _instructionInfo &row : instructionSet) {
        for (int operandNum = 0; operandNum < row.numOperands; ++operandNum) {
            const int32_t type = row.operandTypes[operandNum];
            if (type < 0 || type >= operandTypeCount) {
                return false;
            }
            if ((type == operandBranchOffset || type == operandRelativeOffset) &&
                operandNum != row.numOperands - 1) {
                return false;
            }
        }
    }
    return true;
}
static_assert(operandsSuitKeptTexts());

// Keeps `size` bytes of `scratch` (at least sizeof entry.text, set) as the text of `entry` in
// `form`, if they fit. Every text fits at the program's field width of three digits; a wider field
// may not.
bool keepText(WordText &entry, const char *scratch, std::size_t size, WordForm form) {
    if (size > sizeof entry.text) {
        return false;
    }
    // The whole field in one move, where a copy of `size` bytes would call the C library: the
    // bytes behind the text are never shown.
    copyBytes(entry.text, scratch, sizeof entry.text);
    entry.size = static_cast<uint8_t>(size);
    entry.form = form;
    return true;
}

// The text of a two-word instruction around its long address, which needs the second word, if
// it fits.
bool makeFirstOfTwoText(WordText &entry, const _disassembledInstruction &dInstruction,
                        const _formattingOptions &fOptions) {
    const _instructionInfo &row = *dInstruction.instruction;
    int longOperandNum = 0;
    while (longOperandNum < row.numOperands &&
           row.operandTypes[longOperandNum] != operandLongAddress) {
        ++longOperandNum;
    }
    char scratch[512];
    std::memset(scratch, 0, sizeof entry.text);
    char *end = scratch;
    writeInstructionText(end, dInstruction, fOptions, longOperandNum);
    const auto longAddressAt = static_cast<uint8_t>(end - scratch);
    for (int operandNum = longOperandNum + 1; operandNum < row.numOperands; ++operandNum) {
        end = writeText(end, ", ");
        writeOperandText(end, dInstruction, fOptions, operandNum);
    }
    *end++ = '\n';
    // The line copies what follows the long address in one move of longTailRoom bytes.
    const auto size = static_cast<std::size_t>(end - scratch);
    const LongOperandPart part = longOperandPartOf(dInstruction);
    if (size - longAddressAt > longTailRoom || longAddressAt + longTailRoom > sizeof entry.text ||
        part.upperBits >> 16 > 0x7F || (part.upperBits & 0xFFFF) != 0) {
        return false;
    }
    if (!keepText(entry, scratch, size, wordFirstOfTwo)) {
        return false;
    }
    entry.longAddressAt = longAddressAt;
    entry.longUpperBits = static_cast<uint8_t>(part.upperBits >> 16) & 0x7F;
    entry.longProgramWordAddress = part.programWordAddress ? 1 : 0;
    return true;
}

// The slot of the next kept text of `form`: the texts that are the whole line fill the table
// from its end down, the others from its start up (Listing.plainTextsFrom).
uint32_t nextTextSlot(const Listing &listing, WordForm form) {
    return form == wordText ? listing.plainTextsFrom - 1 : listing.textsUsed;
}

// Gives `word` the text of `form` made in the slot of nextTextSlot.
void takeTextSlot(Listing &listing, uint16_t word, WordForm form) {
    listing.textOf[word] = static_cast<uint16_t>(nextTextSlot(listing, form));
    if (form == wordText) {
        --listing.plainTextsFrom;
    } else {
        ++listing.textsUsed;
    }
}

// The kept text of `word`, in makeWordText's loop, in the slot its form takes.
// `fits`: whether a text may fit at the listing's field width, which the loop settles once.
TARNWICK_ALWAYS_INLINE void makeText(Listing &listing, uint16_t word, bool fits) {
    // Until its text is kept, the word is decoded every time.
    listing.textOf[word] = decodedText;
    if (!fits || listing.textsUsed == listing.plainTextsFrom) {
        return;
    }
    const _formattingOptions &fOptions = listing.options;
    _disassembledInstruction dInstruction{};
    if (!decodeWord(dInstruction, {0, word})) {
        if (makeFirstOfTwoText(listing.texts[nextTextSlot(listing, wordFirstOfTwo)], dInstruction,
                               fOptions)) {
            takeTextSlot(listing, word, wordFirstOfTwo);
        }
        return;
    }
    const _instructionInfo &row = *dInstruction.instruction;
    const int branchOperand = branchOperandOf(row);
    // A label depends on the address: the text stops before it.
    const bool labelTarget = listing.layout.labels && branchOperand >= 0;
    // Without a label, what follows the text is the same on every line: the line end, or the
    // destination comment's lead.
    const bool commentLead = branchOperand >= 0 && !labelTarget && listing.layout.comments;
    const WordForm form = labelTarget ? wordBranchLabel : commentLead ? wordBranchText : wordText;
    WordText &entry = listing.texts[nextTextSlot(listing, form)];
    char scratch[512];
    std::memset(scratch, 0, sizeof entry.text);
    char *end = scratch;
    writeInstructionText(end, dInstruction, fOptions,
                         labelTarget ? branchOperand : row.numOperands);
    if (!labelTarget) {
        // Each text of a size known here, which the copy takes in one move.
        end = commentLead ? writeText(end, destinationCommentLead) : writeText(end, "\n");
    }
    if (!keepText(entry, scratch, static_cast<std::size_t>(end - scratch), form)) {
        return;
    }
    if (branchOperand >= 0) {
        entry.branchOffset = static_cast<int16_t>(dInstruction.operands[branchOperand]);
    }
    takeTextSlot(listing, word, form);
}

} // namespace

void makeWordText(Listing &listing, uint16_t first, std::span<const uint8_t> following) {
    const uint8_t *at = following.data();
    const uint8_t *const end = at + (following.size() & ~std::size_t{1});
    uint16_t word = first;
    // A wide field would not fit.
    const bool fits = listing.lineRoom != 0 && operandRoom(listing.options) <= 128;
    for (;;) {
        makeText(listing, word, fits);
        do {
            if (at == end) {
                return;
            }
            word = wordAt(at);
            at += 2;
        } while (!isUnmade(listing, word));
    }
}

int appendInstructionLine(Listing &listing, const _assembledInstruction &aInstruction,
                          const _disassembledInstruction &dInstruction) {
    ListingBuffer &buffer = listing.buffer;
    if (buffer.failed) {
        return resultWriteError;
    }
    if (awaitsSecondWord()) {
        return resultOk;
    }
    if (buffer.room - buffer.used < listing.lineRoom || listing.lineRoom == 0) {
        if (!flushListing(buffer)) {
            return resultWriteError;
        }
        if (listing.lineRoom == 0) {
            // An address field too wide for the buffer: the line goes to the stream on its own.
            return printDisassembledInstruction(buffer.out, aInstruction, dInstruction,
                                                listing.options);
        }
    }
    char *end = buffer.text.data() + buffer.used;
    const int result = writeInstructionLine(end, listing.layout, listing.lastAddress, aInstruction,
                                            dInstruction, listing.options);
    buffer.used = static_cast<std::size_t>(end - buffer.text.data());
    return result;
}

} // namespace tarnwick
