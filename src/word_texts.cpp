#include "word_texts.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "format.h"

namespace tarnwick {

void ListingFree::operator()(Listing *listing) const {
    std::free(listing);
}

void startListing(Listing &listing, FILE *out, const _formattingOptions &fOptions) {
    listing.texts[decodedText].form = wordDecoded;
    listing.textsUsed = 2;
    listing.buffer.out = out;
    listing.options = fOptions;
    listing.lineRoom = lineRoom(fOptions);
    // A line too wide for the buffer goes to the stream on its own, the plain way.
    if (listing.lineRoom > listing.buffer.text.size()) {
        listing.lineRoom = 0;
    }
    const int32_t options = fOptions.options;
    listing.layout = {
        .labelPrefix = {listing.options.addressLabelPrefix, labelPrefix(fOptions).size()},
        .addressFieldWidth = fOptions.addressFieldWidth,
        .labels = (options & formatAddressLabel) != 0,
        .addresses = (options & formatAddress) != 0,
        .original = (options & formatOriginalOpcode) != 0,
        .comments = (options & formatDestinationComment) != 0,
    };
}

ListingStorage newListing(FILE *out, const _formattingOptions &fOptions) {
    // Zeroed memory from the system is only touched, and so only counted, where it is written:
    // every kept text starts unmade.
    ListingStorage listing(static_cast<Listing *>(std::calloc(1, sizeof(Listing))));
    if (listing != nullptr) {
        startListing(*listing, out, fOptions);
    }
    return listing;
}

namespace {

// The text of a two-word instruction around its long address, which needs the second word.
void makeFirstOfTwoText(WordText &entry, const _disassembledInstruction &dInstruction,
                        const _formattingOptions &fOptions) {
    const _instructionInfo &row = *dInstruction.instruction;
    int longOperand = 0;
    while (longOperand < row.numOperands && row.operandTypes[longOperand] != operandLongAddress) {
        ++longOperand;
    }
    char scratch[512];
    char *end = scratch;
    if (writeInstructionText(end, dInstruction, fOptions, longOperand) != resultOk) {
        return;
    }
    char *const afterAddress = end;
    for (int operandNum = longOperand + 1; operandNum < row.numOperands; ++operandNum) {
        end = writeText(end, ", ");
        if (writeOperandText(end, dInstruction, fOptions, operandNum) != resultOk) {
            return;
        }
    }
    const auto size = static_cast<std::size_t>(end - scratch);
    if (size > sizeof entry.text) {
        return;
    }
    std::memcpy(entry.text, scratch, size);
    entry.size = static_cast<uint8_t>(afterAddress - scratch);
    entry.branchOffset = static_cast<int16_t>(end - afterAddress);
    entry.form = wordFirstOfTwo;
}

} // namespace

void makeWordText(Listing &listing, uint16_t word) {
    if (listing.textsUsed == listing.texts.size()) {
        listing.textOf[word] = decodedText;
        return;
    }
    const auto slot = static_cast<uint16_t>(listing.textsUsed++);
    listing.textOf[word] = slot;
    WordText &entry = listing.texts[slot];
    entry.form = wordDecoded;
    const _formattingOptions &fOptions = listing.options;
    // A wide field would not fit.
    if (listing.lineRoom == 0 || operandRoom(fOptions) > 128) {
        return;
    }
    _disassembledInstruction dInstruction{};
    if (!decodeWord(dInstruction, {0, word})) {
        makeFirstOfTwoText(entry, dInstruction, fOptions);
        return;
    }
    const _instructionInfo &row = *dInstruction.instruction;
    const int branchOperand = branchOperandOf(row);
    // A label depends on the address: the text stops before it, which needs it to be last.
    const bool labelTarget = listing.layout.labels && branchOperand >= 0;
    if (labelTarget && branchOperand != row.numOperands - 1) {
        return;
    }
    char scratch[512];
    char *end = scratch;
    if (writeInstructionText(end, dInstruction, fOptions,
                             labelTarget ? branchOperand : row.numOperands) != resultOk) {
        return;
    }
    const auto size = static_cast<std::size_t>(end - scratch);
    if (size > sizeof entry.text) {
        return;
    }
    std::memcpy(entry.text, scratch, size);
    entry.size = static_cast<uint8_t>(size);
    if (branchOperand >= 0) {
        entry.branchOffset = static_cast<int16_t>(dInstruction.operands[branchOperand]);
        entry.form = labelTarget ? wordBranchLabel : wordBranchText;
    } else {
        entry.form = wordText;
    }
}

int listDecodedWord(Listing &listing, const _assembledInstruction &aInstruction) {
    _disassembledInstruction dInstruction{};
    if (disassembleInstruction(&dInstruction, aInstruction) != resultOk) {
        return resultDecodeError;
    }
    return printDisassembledInstruction(listing.buffer, aInstruction, dInstruction,
                                        listing.options);
}

} // namespace tarnwick
