// The whole program but its command line: format recognition, driver, decoder and listing,
// under the options that the input's first byte picks, on streams that may fail. When neither
// stream fails, the listing must equal the one made word by word through the sink alone, from
// the words that the records hold: whatever a driver keeps across words (buffered text, cached
// operand texts, the pending odd byte) must not show in its output.
//
// Input: one byte of options, one byte of stream failures, then the program image.
//   options  bit 0    label mode (with the longest prefix)
//            bit 1    no addresses
//            bit 2    no destination comments
//            bits 3-4 data base: hexadecimal, binary, decimal, hexadecimal
//            bit 5    original opcodes
//            bits 6-7 format: recognised from the first character, generic, ihex, srecord
//   failures bit 7    reading fails (EIO) after 16 x (bits 0-5) bytes of the image
//            bit 6    writing fails (ENOSPC) after 64 x (bits 0-5) bytes of listing
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "avr_disasm.h"
#include "file.h"
#include "format.h"
#include "fuzz_target.h"
#include "reference_listing.h"

namespace {

using namespace tarnwick;
using fuzz::Driver;
using fuzz::referenceListing;

constexpr size_t never = std::numeric_limits<size_t>::max();

struct InputCookie {
    std::span<const uint8_t> image;
    size_t position;
    size_t failAt;
};

ssize_t readInput(void *cookie, char *buffer, size_t size) {
    auto &input = *static_cast<InputCookie *>(cookie);
    if (input.position == input.failAt) {
        errno = EIO;
        return -1;
    }
    const size_t end = input.failAt < input.image.size() ? input.failAt : input.image.size();
    const size_t count = size < end - input.position ? size : end - input.position;
    std::memcpy(buffer, input.image.data() + input.position, count);
    input.position += count;
    return static_cast<ssize_t>(count);
}

struct OutputCookie {
    std::string listing;
    size_t failAt;
};

// Keeps the listing; once `failAt` bytes are through, nothing more gets through.
ssize_t writeOutput(void *cookie, const char *text, size_t size) {
    auto &output = *static_cast<OutputCookie *>(cookie);
    const size_t room = output.failAt - output.listing.size();
    if (room == 0) {
        errno = ENOSPC;
        return 0;
    }
    const size_t count = size < room ? size : room;
    output.listing.append(text, count);
    return static_cast<ssize_t>(count);
}

// What the command line does with the first character when no format is named.
Driver recognizeFormat(int firstCharacter) {
    const auto c = static_cast<signed char>(firstCharacter);
    if (c == ':') {
        return disassembleIHexFile;
    }
    if (c == 'S') {
        return disassembleSRecordFile;
    }
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        return disassembleGenericFile;
    }
    return nullptr;
}

// The same driver in the target's storage, which serves every input: a driver's own storage,
// allocated and set up for every call, would cost more than listing a small input.
int listInStorage(Driver driver, FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    static const DriverStorageHandle storage = newDriverStorage();
    if (storage == nullptr) {
        std::abort();
    }
    if (driver == disassembleGenericFile) {
        return disassembleGenericFileWith(*storage, fileOut, fileIn, fOptions);
    }
    if (driver == disassembleIHexFile) {
        return disassembleIHexFileWith(*storage, fileOut, fileIn, fOptions);
    }
    return disassembleSRecordFileWith(*storage, fileOut, fileIn, fOptions);
}

_formattingOptions optionsFrom(uint8_t bits) {
    _formattingOptions fOptions{};
    fOptions.addressFieldWidth = 3;
    if (bits & 0x01) {
        fOptions.options |= formatAddressLabel;
        std::memcpy(fOptions.addressLabelPrefix, "label__", 8);
    }
    if (!(bits & 0x02)) {
        fOptions.options |= formatAddress;
    }
    if (!(bits & 0x04)) {
        fOptions.options |= formatDestinationComment;
    }
    constexpr int32_t dataBases[] = {formatDataHex, formatDataBinary, formatDataDecimal,
                                     formatDataHex};
    fOptions.options |= dataBases[bits >> 3 & 0x03];
    if (bits & 0x20) {
        fOptions.options |= formatOriginalOpcode;
    }
    return fOptions;
}

bool isPipelineResult(int result) {
    return result == resultOk || result == resultBadInput || result == resultWriteError ||
           result == resultOutOfMemory || result == resultIrrecoverable;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t optionBits = data[0];
    const uint8_t failureBits = data[1];
    InputCookie input{{data + 2, size - 2}, 0, never};
    if (failureBits & 0x80) {
        input.failAt = 16 * size_t{failureBits & 0x3Fu};
    }
    OutputCookie output{{}, never};
    if (failureBits & 0x40) {
        output.failAt = 64 * size_t{failureBits & 0x3Fu};
    }

    FILE *fileIn = fopencookie(&input, "r", {readInput, nullptr, nullptr, nullptr});
    FILE *fileOut = fopencookie(&output, "w", {nullptr, writeOutput, nullptr, nullptr});
    if (fileIn == nullptr || fileOut == nullptr) {
        std::abort();
    }
    if (output.failAt != never) {
        // Unbuffered, so that the write that fails is the one that crosses the limit.
        setvbuf(fileOut, nullptr, _IONBF, 0);
    }

    constexpr Driver namedFormats[] = {nullptr, disassembleGenericFile, disassembleIHexFile,
                                       disassembleSRecordFile};
    Driver disassembleFile = namedFormats[optionBits >> 6];
    bool recognized = true;
    if (disassembleFile == nullptr) {
        const int firstCharacter = fgetc(fileIn);
        disassembleFile = recognizeFormat(firstCharacter);
        recognized = disassembleFile != nullptr;
        if (recognized) {
            ungetc(firstCharacter, fileIn);
        }
    }
    if (recognized) {
        const int result = listInStorage(disassembleFile, fileOut, fileIn, optionsFrom(optionBits));
        // A write failure is only ever reported for an output that fails.
        if (!isPipelineResult(result) || (result == resultWriteError && output.failAt == never)) {
            std::abort();
        }
    }
    fclose(fileOut);
    fclose(fileIn);
    if (recognized && input.failAt == never && output.failAt == never &&
        output.listing != referenceListing(disassembleFile, input.image, optionsFrom(optionBits))) {
        std::abort();
    }
    // The run-long state of the decoder and the sink starts afresh with every input.
    resetDecoderState();
    resetSinkState();
    return 0;
}
