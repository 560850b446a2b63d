// The documented way from an image's records to its listing, without anything the drivers keep
// for speed (the block reader, the listing buffer, the kept texts, the run of a record's words):
// each line read by Read_, each data record's bytes paired into words, each word given its
// ".org" line by the rule of label mode and its line by the plain printer. Shared by the
// pipeline's fuzz target and the tests that compare the drivers with it over large images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "atmel_generic.h"
#include "avr_disasm.h"
#include "file.h"
#include "format.h"
#include "ihex.h"
#include "srecord.h"

namespace tarnwick::fuzz {

// A driver, which also names the format its reference reads.
using Driver = int (*)(FILE *, FILE *, _formattingOptions);

// Each word's ".org" line and listing line, one word at a time.
struct ReferenceSink {
    FILE *out;
    _formattingOptions fOptions;
    uint32_t lastAddress = 0;
    bool anyAddress = false;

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

    // A first word still waiting at the end of the input is listed as a data word.
    void end() {
        _disassembledInstruction held{};
        _assembledInstruction heldWord{};
        if (takeHeldFirstWord(held, heldWord)) {
            printDisassembledInstruction(out, heldWord, held, fOptions);
        }
    }
};

// Data bytes pair little-endian; an odd last byte joins the first of the next data record.
// Every word goes to `takeWord(address, opcode)`, which says whether to go on.
template<typename TakeWord>
struct WordPairing {
    TakeWord takeWord;
    uint8_t pendingByte = 0;
    bool pending = false;

    bool dataBytes(uint32_t address, const uint8_t *data, int dataLen) {
        int index = 0;
        if (pending && dataLen > 0) {
            pending = false;
            index = 1;
            if (!takeWord(address - 1, static_cast<uint16_t>(pendingByte | data[0] << 8))) {
                return false;
            }
        }
        for (; index + 1 < dataLen; index += 2) {
            if (!takeWord(address + static_cast<uint32_t>(index),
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

// Hands every word of the records of `in`, in the format of `driver`, to `takeWord(address,
// opcode)`, which says whether to go on: true when the reading reached the end of the input.
template<typename TakeWord>
bool forEachWord(Driver driver, FILE *in, TakeWord takeWord) {
    if (driver == disassembleGenericFile) {
        return readRecords(in, Read_AtmelGenericRecord, [&](const AtmelGenericRecord &arec) {
            return takeWord(arec.address << 1, arec.data);
        });
    }
    WordPairing<TakeWord &> pairing{takeWord};
    if (driver == disassembleIHexFile) {
        uint32_t base = 0; // from extended segment (02) and extended linear (04) address records
        return readRecords(in, Read_IHexRecord, [&](const IHexRecord &irec) {
            if (irec.type == 2 || irec.type == 4) {
                base = static_cast<uint32_t>(irec.data[0] << 8 | irec.data[1])
                       << (irec.type == 2 ? 4 : 16);
                return irec.dataLen == 2;
            }
            return irec.type != 0 ||
                   pairing.dataBytes(base + irec.address, irec.data, irec.dataLen);
        });
    }
    return readRecords(in, Read_SRecord, [&](const SRecord &srec) {
        return srec.type < 1 || srec.type > 3 ||
               pairing.dataBytes(srec.address, srec.data, srec.dataLen);
    });
}

// A stream of the bytes of `image`, read through stdio line by line.
inline FILE *openImage(std::span<const uint8_t> image) {
    static uint8_t none;
    FILE *in =
        fmemopen(image.empty() ? &none : const_cast<uint8_t *>(image.data()), image.size(), "r");
    if (in == nullptr) {
        std::abort();
    }
    return in;
}

// The listing of `image` the documented way, from a fresh decoder state.
inline std::string referenceListing(Driver driver, std::span<const uint8_t> image,
                                    _formattingOptions fOptions) {
    resetDecoderState();
    FILE *in = openImage(image);
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (out == nullptr) {
        std::abort();
    }
    ReferenceSink sink{out, fOptions};
    if (forEachWord(driver, in, [&](uint32_t address, uint16_t opcode) {
            return sink.word(address, opcode);
        })) {
        sink.end();
    }
    fclose(out);
    fclose(in);
    std::string result(text, size);
    free(text);
    return result;
}

} // namespace tarnwick::fuzz
