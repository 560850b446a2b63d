#include "file.h"

#include <cerrno>
#include <span>
#include <stdio_ext.h>

#include "atmel_generic.h"
#include "avr_disasm.h"
#include "format.h"
#include "ihex.h"
#include "srecord.h"

namespace tarnwick {

uint32_t currentAddress = 0;
bool currentAddressKnown = false;

namespace {

constexpr const char *writeErrorMessage = "Error writing formatted disassembly to file!\n";

// Hands the listing held so far to the stream; a failure is reported here, once.
int flushListingOrReport(ListingBuffer &listing) {
    if (flushListing(listing)) {
        return resultOk;
    }
    fputs(writeErrorMessage, stderr);
    return resultWriteError;
}

// The sink proper: ".org" lines, decoding and printing of one word into the run's listing.
int disassembleAndPrint(ListingBuffer &listing, const _assembledInstruction &aInstruction,
                        const _formattingOptions &fOptions) {
    if (fOptions.options & formatAddressLabel) {
        // Unsigned arithmetic: a run across 0x80000000 is as contiguous as any other.
        const bool contiguous = currentAddressKnown && aInstruction.address == currentAddress + 2;
        currentAddress = aInstruction.address;
        currentAddressKnown = true;
        if (!contiguous) {
            // The ".org" line goes straight to the stream, after the lines before it.
            if (const int retVal = flushListingOrReport(listing); retVal < 0) {
                return retVal;
            }
            // A failure here leaves the stream's error indicator set, which the caller checks
            // when it closes the output.
            fprintf(listing.out, "\n.org 0x%0*X\n", fOptions.addressFieldWidth, currentAddress / 2);
        }
    }

    _disassembledInstruction dInstruction{};
    if (disassembleInstruction(&dInstruction, aInstruction) != resultOk) {
        fputs("Encountered an irrecoverable error during disassembly!\n", stderr);
        return resultIrrecoverable;
    }

    switch (printDisassembledInstruction(listing, aInstruction, dInstruction, fOptions)) {
    case resultOk:
        return resultOk;
    case resultWriteError:
        fputs(writeErrorMessage, stderr);
        return resultWriteError;
    case resultOutOfMemory:
        fputs("Error allocating sufficient memory for formatted disassembly!\n", stderr);
        return resultOutOfMemory;
    default:
        fputs("Encountered an irrecoverable error during disassembly!\n", stderr);
        return resultIrrecoverable;
    }
}

} // namespace

int disassembleAndPrint(FILE *fileOut, const _assembledInstruction &aInstruction,
                        _formattingOptions fOptions) {
    ListingBuffer listing(fileOut);
    const int retVal = disassembleAndPrint(listing, aInstruction, fOptions);
    if (retVal < 0) {
        flushListing(listing); // what was listed stays in the output; the failure is reported
        return retVal;
    }
    return flushListingOrReport(listing);
}

void resetSinkState() {
    currentAddress = 0;
    currentAddressKnown = false;
}

namespace {

// The words each format names itself with in its diagnostics.
struct FormatMessages {
    const char *readError; // perror form
    const char *invalidFile;
    const char *irrecoverableRead;
};

constexpr FormatMessages genericMessages{
    "Error reading Atmel Generic formatted file",
    "Invalid Atmel Generic formatted file!\n",
    "Encountered an irrecoverable error during reading of Atmel Generic formatted file!\n",
};

constexpr FormatMessages ihexMessages{
    "Error reading Intel HEX formatted file",
    "Invalid Intel HEX formatted file!\n",
    "Encountered an irrecoverable error during reading of Intel HEX formatted file!\n",
};

constexpr FormatMessages srecordMessages{
    "Error reading Motorola S-Record formatted file",
    "Invalid Motorola S-Record formatted file!\n",
    "Encountered an irrecoverable error during reading of Motorola S-Record formatted file!\n",
};

// Whether the listing should reach the stream record by record rather than in large writes: a
// terminal (line-buffered) or an unbuffered stream shows it as the input arrives.
bool showsEveryRecord(FILE *stream) {
    return __flbf(stream) != 0 || __fbufsize(stream) <= 1;
}

int reportReadFailure(int status, const FormatMessages &messages) {
    switch (status) {
    case recordErrorFile:
        perror(messages.readError);
        return resultBadInput;
    case recordErrorInvalid:
        fputs(messages.invalidFile, stderr);
        return resultBadInput;
    default:
        fputs(messages.irrecoverableRead, stderr);
        return resultIrrecoverable;
    }
}

// Reads records until the end of the input or the first failure, handing each one that was
// read to `takeWords`, and reports every failure but those of `takeWords`, once. The listing
// reaches the stream before any message.
template<typename Record, typename TakeWords>
int disassembleRecords(FILE *fileOut, FILE *fileIn, int (*readRecord)(Record *, FILE *),
                       const FormatMessages &messages, TakeWords takeWords) {
    ListingCache cache;
    ListingBuffer listing(fileOut, &cache);
    Record record{};
    // stdio settles a stream's buffering at its first write, so the first record always goes out.
    bool everyRecord = true;
    for (;;) {
        const int status = readRecord(&record, fileIn);
        if (status == recordOk) {
            if (const int retVal = takeWords(listing, record); retVal < 0) {
                flushListing(listing); // a failed write shows at the close of the output
                return retVal;
            }
            if (everyRecord) {
                if (const int retVal = flushListingOrReport(listing); retVal < 0) {
                    return retVal;
                }
                everyRecord = showsEveryRecord(fileOut);
            }
        } else if (status == recordEndOfFile) {
            return flushListingOrReport(listing);
        } else if (status != recordEmptyLine) {
            const int readError = errno;
            flushListing(listing); // a failed write shows at the close of the output
            errno = readError;
            return reportReadFailure(status, messages);
        }
    }
}

// An odd trailing byte of a data record waits for the next data record, whose first byte
// completes the word one byte before that record's address.
struct PendingByte {
    uint8_t value = 0;
    bool held = false;
};

// Pairs the data bytes of one record, little-endian, into words at `address`, `address` + 2
// and so on, continuing the stream of bytes of the records before it.
int disassembleDataBytes(ListingBuffer &listing, uint32_t address, std::span<const uint8_t> data,
                         PendingByte &pending, const _formattingOptions &fOptions) {
    std::size_t index = 0;
    if (pending.held && !data.empty()) {
        const _assembledInstruction word{address - 1,
                                         static_cast<uint16_t>(pending.value | data[0] << 8)};
        pending.held = false;
        index = 1;
        if (const int retVal = disassembleAndPrint(listing, word, fOptions); retVal < 0) {
            return retVal;
        }
    }
    for (; index + 1 < data.size(); index += 2) {
        const _assembledInstruction word{address + static_cast<uint32_t>(index),
                                         static_cast<uint16_t>(data[index] | data[index + 1] << 8)};
        if (const int retVal = disassembleAndPrint(listing, word, fOptions); retVal < 0) {
            return retVal;
        }
    }
    if (index < data.size()) {
        pending = {data[index], true};
    }
    return resultOk;
}

} // namespace

int disassembleGenericFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    return disassembleRecords(fileOut, fileIn, Read_AtmelGenericRecord, genericMessages,
                              [&](ListingBuffer &listing, const AtmelGenericRecord &arec) {
                                  // The record holds a word address.
                                  const _assembledInstruction word{arec.address << 1, arec.data};
                                  return disassembleAndPrint(listing, word, fOptions);
                              });
}

int disassembleIHexFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    enum { ihexData = 0, ihexExtendedSegmentAddress = 2, ihexExtendedLinearAddress = 4 };
    PendingByte pending;
    // Programs beyond 64 KiB name the upper part of their addresses in extended segment or
    // extended linear address records; each one replaces the base of the data records after it.
    uint32_t base = 0;
    return disassembleRecords(
        fileOut, fileIn, Read_IHexRecord, ihexMessages,
        [&](ListingBuffer &listing, const IHexRecord &irec) -> int {
            if (irec.type == ihexExtendedSegmentAddress || irec.type == ihexExtendedLinearAddress) {
                // An address that cannot be read leaves every later address unknown.
                if (irec.dataLen != 2) {
                    fputs(ihexMessages.invalidFile, stderr);
                    return resultBadInput;
                }
                const uint32_t upper = uint32_t{irec.data[0]} << 8 | irec.data[1];
                base = irec.type == ihexExtendedSegmentAddress ? upper << 4 : upper << 16;
                return resultOk;
            }
            // The end-of-file record does not end the input, nor do start addresses move it.
            if (irec.type != ihexData) {
                return resultOk;
            }
            return disassembleDataBytes(listing, base + irec.address,
                                        {irec.data, static_cast<std::size_t>(irec.dataLen)},
                                        pending, fOptions);
        });
}

int disassembleSRecordFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    PendingByte pending;
    return disassembleRecords(fileOut, fileIn, Read_SRecord, srecordMessages,
                              [&](ListingBuffer &listing, const SRecord &srec) -> int {
                                  // S1, S2 and S3 carry data with 16, 24 and 32-bit addresses; the
                                  // others describe it.
                                  if (srec.type < 1 || srec.type > 3) {
                                      return resultOk;
                                  }
                                  return disassembleDataBytes(
                                      listing, srec.address,
                                      {srec.data, static_cast<std::size_t>(srec.dataLen)}, pending,
                                      fOptions);
                              });
}

} // namespace tarnwick
