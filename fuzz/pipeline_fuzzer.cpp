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

#include "atmel_generic.h"
#include "avr_disasm.h"
#include "file.h"
#include "format.h"
#include "fuzz_target.h"
#include "ihex.h"
#include "srecord.h"

namespace {

using namespace tarnwick;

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
using Driver = int (*)(FILE *, FILE *, _formattingOptions);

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

// The documented way from records to words, and from each word to its ".org" line and its
// listing line, without the driver's buffer or cache.
struct ReferenceListing {
    FILE *out;
    _formattingOptions fOptions;
    uint32_t lastAddress = 0;
    bool anyAddress = false;
    uint8_t pendingByte = 0;
    bool pending = false;

    bool word(uint32_t address, uint16_t opcode) {
        if (fOptions.options & formatAddressLabel) {
            if (!anyAddress || address != lastAddress + 2) {
                fprintf(out, "\n.org 0x%0*X\n", fOptions.addressFieldWidth, address / 2);
            }
            lastAddress = address;
            anyAddress = true;
        }
        const _assembledInstruction aInstruction{address, opcode};
        _disassembledInstruction dInstruction{};
        return disassembleInstruction(&dInstruction, aInstruction) == resultOk &&
               printDisassembledInstruction(out, aInstruction, dInstruction, fOptions) == resultOk;
    }
    // Data bytes pair little-endian; an odd last byte joins the first of the next data record.
    bool dataBytes(uint32_t address, const uint8_t *data, int dataLen) {
        int index = 0;
        if (pending && dataLen > 0) {
            pending = false;
            index = 1;
            if (!word(address - 1, static_cast<uint16_t>(pendingByte | data[0] << 8))) {
                return false;
            }
        }
        for (; index + 1 < dataLen; index += 2) {
            if (!word(address + static_cast<uint32_t>(index),
                      static_cast<uint16_t>(data[index] | data[index + 1] << 8))) {
                return false;
            }
        }
        if (index < dataLen) {
            pendingByte = data[index];
            pending = true;
        }
        return true;
    }
};

// Reads records until the end of the input, a read failure or a failure of `takeWords`; true
// at the end of the input.
template<typename Record, typename TakeWords>
bool readRecords(FILE *in, int (*readRecord)(Record *, FILE *), TakeWords takeWords) {
    Record record{};
    int status;
    while ((status = readRecord(&record, in)) == recordOk || status == recordEmptyLine) {
        if (status == recordOk && !takeWords(record)) {
            return false;
        }
    }
    return status == recordEndOfFile;
}

std::string referenceListing(Driver driver, std::span<const uint8_t> image,
                             _formattingOptions fOptions) {
    resetDecoderState();
    static uint8_t none;
    FILE *in =
        fmemopen(image.empty() ? &none : const_cast<uint8_t *>(image.data()), image.size(), "r");
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (in == nullptr || out == nullptr) {
        std::abort();
    }
    ReferenceListing listing{out, fOptions};
    bool ended = false;
    if (driver == disassembleGenericFile) {
        ended = readRecords(in, Read_AtmelGenericRecord, [&](const AtmelGenericRecord &arec) {
            return listing.word(arec.address << 1, arec.data);
        });
    } else if (driver == disassembleIHexFile) {
        uint32_t base = 0; // from extended segment (02) and extended linear (04) address records
        ended = readRecords(in, Read_IHexRecord, [&](const IHexRecord &irec) {
            if (irec.type == 2 || irec.type == 4) {
                base = static_cast<uint32_t>(irec.data[0] << 8 | irec.data[1])
                       << (irec.type == 2 ? 4 : 16);
                return irec.dataLen == 2;
            }
            return irec.type != 0 ||
                   listing.dataBytes(base + irec.address, irec.data, irec.dataLen);
        });
    } else {
        ended = readRecords(in, Read_SRecord, [&](const SRecord &srec) {
            return srec.type < 1 || srec.type > 3 ||
                   listing.dataBytes(srec.address, srec.data, srec.dataLen);
        });
    }
    // A first word still waiting at the end of the input is listed as a data word.
    _disassembledInstruction held{};
    _assembledInstruction heldWord{};
    if (ended && takeHeldFirstWord(held, heldWord)) {
        printDisassembledInstruction(out, heldWord, held, fOptions);
    }
    fclose(out);
    fclose(in);
    std::string result(text, size);
    free(text);
    return result;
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
