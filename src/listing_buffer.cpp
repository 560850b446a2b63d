#include "listing_buffer.h"

#include "avr_disasm.h"
#include "format.h"

namespace tarnwick {

bool flushListing(ListingBuffer &listing) {
    if (listing.used != 0 && !listing.failed) {
        listing.failed = !writeAll(listing.out, listing.text.data(), listing.used);
    }
    listing.used = 0;
    return !listing.failed;
}

int printDisassembledInstruction(ListingBuffer &listing, const _assembledInstruction &aInstruction,
                                 const _disassembledInstruction &dInstruction,
                                 const _formattingOptions &fOptions) {
    if (listing.failed) {
        return resultWriteError;
    }
    if (AVR_Long_Instruction_State == longFirstWordSeen) {
        return resultOk;
    }
    const std::size_t room = lineRoom(fOptions);
    if (listing.text.size() - listing.used < room) {
        if (!flushListing(listing)) {
            return resultWriteError;
        }
        if (listing.text.size() < room) {
            // An address field too wide for the buffer: the line goes to the stream on its own.
            return printDisassembledInstruction(listing.out, aInstruction, dInstruction, fOptions);
        }
    }
    char *end = listing.text.data() + listing.used;
    const int result = writeInstructionLine(end, aInstruction, dInstruction, fOptions);
    listing.used = static_cast<std::size_t>(end - listing.text.data());
    return result;
}

} // namespace tarnwick
