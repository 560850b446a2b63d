#include "file.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <span>
#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#define TARNWICK_HAVE_STDIO_EXT 1
#endif
#include <unistd.h>

#include "atmel_generic.h"
#include "avr_disasm.h"
#include "block_reader.h"
#include "format.h"
#include "ihex.h"
#include "listing_buffer.h"
#include "srecord.h"
#include "word_texts.h"

namespace tarnwick {
namespace {

// In label mode, the byte address of the last word handed to the sink. Until the first word
// there is none, and that word always gets an ".org" line.
uint32_t currentAddress = 0;
bool currentAddressKnown = false;

constexpr const char *writeErrorMessage = "Error writing formatted disassembly to file!\n";
constexpr const char *outOfMemoryMessage =
    "Error allocating sufficient memory for formatted disassembly!\n";
constexpr const char *irrecoverableMessage =
    "Encountered an irrecoverable error during disassembly!\n";

// Whether the word at `address` needs an ".org" line before it, in label mode: it does not
// follow the last word. Unsigned arithmetic: a run across 0x80000000 is as contiguous as any.
bool startsNewRun(uint32_t address) {
    const bool contiguous = currentAddressKnown && address == currentAddress + 2;
    currentAddress = address;
    currentAddressKnown = true;
    return !contiguous;
}

// A failure while writing an ".org" line leaves the stream's error indicator set, which the
// caller checks when it closes the output.
void writeOrgLine(FILE *out, const _formattingOptions &fOptions) {
    fprintf(out, "\n.org 0x%0*X\n", fOptions.addressFieldWidth, currentAddress / 2);
}

// The message of a failure to decode or print a word, and the sink's result for it.
int reportWordFailure(int result) {
    switch (result) {
    case resultWriteError:
        fputs(writeErrorMessage, stderr);
        return resultWriteError;
    case resultOutOfMemory:
        fputs(outOfMemoryMessage, stderr);
        return resultOutOfMemory;
    default: // the decoder's failure, or any other of the printer's
        fputs(irrecoverableMessage, stderr);
        return resultIrrecoverable;
    }
}

// Hands the listing held so far to the stream; a failure is reported here, once.
int flushListingOrReport(ListingBuffer &listing) {
    if (flushListing(listing)) {
        return resultOk;
    }
    fputs(writeErrorMessage, stderr);
    return resultWriteError;
}

// The drivers' sink works on a cursor into the run's listing: the write position stays in a
// local for a whole record, since every store of a character could otherwise reach the
// listing's fields and have them read again.
struct WordCursor {
    char *out;   // where the next line goes
    char *limit; // beyond it a line may not fit
    AddressText lastAddress;
    uint32_t runAddress; // currentAddress and currentAddressKnown, while the cursor is open
    bool runKnown;
};

WordCursor openCursor(Listing &listing) {
    char *const text = listing.buffer.text.data();
    return {text + listing.buffer.used, text + listing.buffer.text.size() - listing.lineRoom,
            listing.lastAddress, currentAddress, currentAddressKnown};
}

void closeCursor(Listing &listing, const WordCursor &cursor) {
    listing.buffer.used = static_cast<std::size_t>(cursor.out - listing.buffer.text.data());
    listing.lastAddress = cursor.lastAddress;
    currentAddress = cursor.runAddress;
    currentAddressKnown = cursor.runKnown;
}

// The sink for every word that is not a kept line with room for it: an ".org" line first when
// one is due, a full buffer, a word not seen before, the words of a two-word instruction that
// spans two records. It works on the listing itself, so that the cursor's address never escapes
// and the cursor can live in registers.
TARNWICK_NOINLINE int listWordSlowly(Listing &listing, _assembledInstruction aInstruction,
                                     bool orgDue) {
    if (orgDue) {
        // The ".org" line goes straight to the stream, after the lines before it.
        if (const int retVal = flushListingOrReport(listing.buffer); retVal < 0) {
            return retVal;
        }
        writeOrgLine(listing.buffer.out, listing.options);
    }
    const int result = listWord(listing, aInstruction);
    return result == resultOk ? resultOk : reportWordFailure(result);
}

// A two-word instruction whose second word lies in the same record, listed in one step from the
// kept text of its first word: the decoder takes both words, which leaves its state as the word
// by word path leaves it, and the line is the one that path writes for the second word.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE void listTwoWords(WordCursor &cursor, const LineLayout &layout,
                                         const _assembledInstruction &firstWord,
                                         const uint8_t *secondBytes, const WordText &first) {
    const auto secondWord = static_cast<uint16_t>(secondBytes[0] | secondBytes[1] << 8);
    disassembleTwoWords(firstWord, secondWord);
    if constexpr (mode == LineMode::labels) {
        cursor.runAddress = firstWord.address + 2; // it follows on, so no ".org" line is due
    }
    cursor.out = writeTwoWordLine(cursor.out, layout, firstWord.address, secondWord, first);
}

// The sink of the drivers: as the plain one, with the line composed in the run's listing.
// `nextBytes` holds the word after this one where the record has it, else null. Returns the
// number of words listed, 2 when that word came along as the second word of a two-word
// instruction, or a failure code.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE int
disassembleAndPrint(Listing &listing, WordCursor &cursor, const LineLayout &layout,
                    const _assembledInstruction &aInstruction, const uint8_t *nextBytes) {
    bool orgDue = false;
    if constexpr (mode == LineMode::labels) {
        // As startsNewRun decides, on the cursor's copy of the run.
        orgDue = !cursor.runKnown || aInstruction.address != cursor.runAddress + 2;
        cursor.runAddress = aInstruction.address;
        cursor.runKnown = true;
    }
    if (!orgDue && cursor.out <= cursor.limit) [[likely]] {
        const WordText &entry = keptTextOf(listing, aInstruction.opcode);
        int32_t state = AVR_Long_Instruction_State;
        if (state == longSecondWordSeen) [[unlikely]] {
            // The word after a two-word instruction ends it, as decoding that word would.
            AVR_Long_Instruction_State = state = longIdle;
        }
        if (state == longIdle) [[likely]] {
            if (isKeptLine(entry.form)) [[likely]] {
                cursor.out = writeKeptLine<mode>(cursor.out, layout, cursor.lastAddress,
                                                 aInstruction, entry);
                return 1;
            }
            if (entry.form == wordFirstOfTwo && nextBytes != nullptr) {
                listTwoWords<mode>(cursor, layout, aInstruction, nextBytes, entry);
                return 2;
            }
        }
    }
    closeCursor(listing, cursor);
    const int retVal = listWordSlowly(listing, aInstruction, orgDue);
    cursor = openCursor(listing);
    return retVal < 0 ? retVal : 1;
}

} // namespace

int disassembleAndPrint(FILE *fileOut, const _assembledInstruction &aInstruction,
                        _formattingOptions fOptions) {
    if ((fOptions.options & formatAddressLabel) && startsNewRun(aInstruction.address)) {
        writeOrgLine(fileOut, fOptions);
    }
    _disassembledInstruction dInstruction{};
    if (disassembleInstruction(&dInstruction, aInstruction) != resultOk) {
        return reportWordFailure(resultDecodeError);
    }
    const int result = printDisassembledInstruction(fileOut, aInstruction, dInstruction, fOptions);
    return result == resultOk ? resultOk : reportWordFailure(result);
}

void resetSinkState() {
    currentAddress = 0;
    currentAddressKnown = false;
}

namespace {

// How a driver reads its format: the record reader, and the same reader's steps for a line
// taken out of a block.
template<typename Record>
struct RecordFormat {
    int (*readRecord)(Record *, FILE *);
    int (*nextRecord)(BlockReader &, Record &);
    // The words the format names itself with in its diagnostics.
    const char *readError; // perror form
    const char *invalidFile;
    const char *irrecoverableRead;
};

constexpr RecordFormat<AtmelGenericRecord> genericFormat{
    Read_AtmelGenericRecord,
    nextAtmelGenericRecord,
    "Error reading Atmel Generic formatted file",
    "Invalid Atmel Generic formatted file!\n",
    "Encountered an irrecoverable error during reading of Atmel Generic formatted file!\n",
};

constexpr RecordFormat<IHexRecord> ihexFormat{
    Read_IHexRecord,
    nextIHexRecord,
    "Error reading Intel HEX formatted file",
    "Invalid Intel HEX formatted file!\n",
    "Encountered an irrecoverable error during reading of Intel HEX formatted file!\n",
};

constexpr RecordFormat<SRecord> srecordFormat{
    Read_SRecord,
    nextSRecord,
    "Error reading Motorola S-Record formatted file",
    "Invalid Motorola S-Record formatted file!\n",
    "Encountered an irrecoverable error during reading of Motorola S-Record formatted file!\n",
};

// Whether the listing should reach the stream record by record rather than in large writes: a
// terminal (line-buffered) or an unbuffered stream shows it as the input arrives.
bool showsEveryRecord(FILE *stream) {
#ifdef TARNWICK_HAVE_STDIO_EXT
    return __flbf(stream) != 0 || __fbufsize(stream) <= 1;
#else
    // Without a way to ask the stream, a terminal is where a line-buffered stream shows.
    const int descriptor = fileno(stream);
    return descriptor < 0 || isatty(descriptor) != 0;
#endif
}

// Whether stdio holds no more of `stream` than one pushed-back character, so that the rest can
// be read through its descriptor: glibc gives an unbuffered stream a buffer of one byte. Where
// that cannot be asked, every stream is read through stdio.
bool readsInBlocks(FILE *stream) {
#if defined(TARNWICK_HAVE_STDIO_EXT) && defined(__GLIBC__)
    return fileno(stream) >= 0 && __fbufsize(stream) == 1;
#else
    (void)stream;
    return false;
#endif
}

long readDescriptor(void *source, char *bytes, std::size_t size) {
    return static_cast<long>(::read(*static_cast<int *>(source), bytes, size));
}

template<typename Record>
int reportReadFailure(int status, const RecordFormat<Record> &format) {
    switch (status) {
    case recordErrorFile:
        perror(format.readError);
        return resultBadInput;
    case recordErrorInvalid:
        fputs(format.invalidFile, stderr);
        return resultBadInput;
    default:
        fputs(format.irrecoverableRead, stderr);
        return resultIrrecoverable;
    }
}

// What a driver call keeps for its run, from the heap in one allocation: a driver frame stays
// small, and the kept texts take memory only as they are made.
struct DriverStorage {
    Listing listing;
    BlockReader reader;
    int descriptor;
};

struct DriverStorageFree {
    void operator()(DriverStorage *storage) const { std::free(storage); }
};

// Reads records until the end of the input or the first failure, handing each one that was
// read to `takeWords`, and reports every failure but those of `takeWords`, once. The listing
// reaches the stream before any message.
template<typename Record, typename TakeWords>
int disassembleRecords(FILE *fileOut, FILE *fileIn, const RecordFormat<Record> &format,
                       const _formattingOptions &fOptions, TakeWords takeWords) {
    const std::unique_ptr<DriverStorage, DriverStorageFree> storage(
        static_cast<DriverStorage *>(std::calloc(1, sizeof(DriverStorage))));
    if (storage == nullptr) {
        fputs(outOfMemoryMessage, stderr);
        return resultOutOfMemory;
    }
    Listing &listing = storage->listing;
    startListing(listing, fileOut, fOptions);

    // Lines out of large blocks of the descriptor, or else one record reader call a line.
    BlockReader *blocks = nullptr;
    int pendingStatus = recordOk; // a failure that the first read found
    if (readsInBlocks(fileIn)) {
        blocks = &storage->reader;
        storage->descriptor = fileno(fileIn);
        blocks->read = readDescriptor;
        blocks->source = &storage->descriptor;
        // What stdio still holds (the character format recognition pushed back) comes first.
        const int first = getc(fileIn);
        if (first != EOF) {
            blocks->block[0] = static_cast<char>(first);
            blocks->end = 1;
        } else if (ferror(fileIn)) {
            pendingStatus = recordErrorFile;
        } else {
            blocks->atEnd = true;
        }
    }

    Record record{};
    // stdio settles a stream's buffering at its first write, so the first record always goes out.
    bool everyRecord = true;
    for (;;) {
        int status = pendingStatus;
        if (status != recordOk) {
            // reported below
        } else if (blocks != nullptr) {
            status = format.nextRecord(*blocks, record);
            if (status == lineNeedsInput) {
                // What has arrived is listed before reading waits for more.
                if (const int retVal = flushListingOrReport(listing.buffer); retVal < 0) {
                    return retVal;
                }
                fflush(fileOut); // a failure shows at the close of the output
                status = readBlock(*blocks);
                if (status == recordOk) {
                    continue;
                }
            }
        } else {
            status = format.readRecord(&record, fileIn);
        }

        if (status == recordOk) {
            if (const int retVal = takeWords(listing, record); retVal < 0) {
                flushListing(listing.buffer); // a failed write shows at the close of the output
                return retVal;
            }
            if (everyRecord) {
                if (const int retVal = flushListingOrReport(listing.buffer); retVal < 0) {
                    return retVal;
                }
                everyRecord = showsEveryRecord(fileOut);
            }
        } else if (status == recordEndOfFile) {
            // A first word that never got its second word is listed as the data word it is.
            _disassembledInstruction dInstruction;
            _assembledInstruction aInstruction;
            if (takeHeldFirstWord(dInstruction, aInstruction)) {
                if (const int result = printDisassembledInstruction(listing.buffer, aInstruction,
                                                                    dInstruction, fOptions);
                    result < 0) {
                    flushListing(listing.buffer);
                    return reportWordFailure(result);
                }
            }
            return flushListingOrReport(listing.buffer);
        } else if (status != recordEmptyLine) {
            const int readError = errno;
            // The whole listing before the message, also where both streams go to one file.
            // A failed write shows at the close of the output.
            flushListing(listing.buffer);
            fflush(fileOut);
            errno = readError;
            return reportReadFailure(status, format);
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
template<LineMode mode>
int disassembleDataBytes(Listing &listing, uint32_t address, std::span<const uint8_t> data,
                         PendingByte &pending) {
    const LineLayout layout = listing.layout;
    WordCursor cursor = openCursor(listing);
    int retVal = resultOk;
    const uint8_t *bytes = data.data();
    std::size_t left = data.size();
    if (pending.held && left != 0) {
        const _assembledInstruction word{address - 1,
                                         static_cast<uint16_t>(pending.value | bytes[0] << 8)};
        pending.held = false;
        ++bytes;
        --left;
        ++address;
        retVal = disassembleAndPrint<mode>(listing, cursor, layout, word, nullptr);
    }
    while (left >= 2 && retVal >= 0) {
        const _assembledInstruction word{address, static_cast<uint16_t>(bytes[0] | bytes[1] << 8)};
        const int listed = disassembleAndPrint<mode>(listing, cursor, layout, word,
                                                     left >= 4 ? bytes + 2 : nullptr);
        if (listed < 0) {
            retVal = listed;
            break;
        }
        const uint32_t taken = listed == 1 ? 2 : 4;
        bytes += taken;
        left -= taken;
        address += taken;
    }
    closeCursor(listing, cursor);
    if (retVal < 0) {
        return retVal;
    }
    if (left != 0) {
        pending = {bytes[0], true};
    }
    return resultOk;
}

// The words of one data record, by the loop for the run's line fields.
int disassembleDataBytes(Listing &listing, uint32_t address, std::span<const uint8_t> data,
                         PendingByte &pending) {
    return withLineMode(listing.layout, [&]<LineMode mode>() {
        return disassembleDataBytes<mode>(listing, address, data, pending);
    });
}

// The word of one Atmel Generic record, which holds a word address.
template<LineMode mode>
int disassembleGenericWord(Listing &listing, const AtmelGenericRecord &arec) {
    WordCursor cursor = openCursor(listing);
    const int retVal = disassembleAndPrint<mode>(listing, cursor, listing.layout,
                                                 {arec.address << 1, arec.data}, nullptr);
    closeCursor(listing, cursor);
    return retVal < 0 ? retVal : resultOk;
}

int disassembleGenericRecord(Listing &listing, const AtmelGenericRecord &arec) {
    return withLineMode(listing.layout, [&]<LineMode mode>() {
        return disassembleGenericWord<mode>(listing, arec);
    });
}

} // namespace

int disassembleGenericFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    return disassembleRecords(fileOut, fileIn, genericFormat, fOptions,
                              [](Listing &listing, const AtmelGenericRecord &arec) {
                                  return disassembleGenericRecord(listing, arec);
                              });
}

int disassembleIHexFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    enum { ihexData = 0, ihexExtendedSegmentAddress = 2, ihexExtendedLinearAddress = 4 };
    PendingByte pending;
    // Programs beyond 64 KiB name the upper part of their addresses in extended segment or
    // extended linear address records; each one replaces the base of the data records after it.
    uint32_t base = 0;
    return disassembleRecords(
        fileOut, fileIn, ihexFormat, fOptions,
        [&](Listing &listing, const IHexRecord &irec) -> int {
            if (irec.type == ihexExtendedSegmentAddress || irec.type == ihexExtendedLinearAddress) {
                // An address that cannot be read leaves every later address unknown.
                if (irec.dataLen != 2) {
                    fputs(ihexFormat.invalidFile, stderr);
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
                                        pending);
        });
}

int disassembleSRecordFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    PendingByte pending;
    return disassembleRecords(fileOut, fileIn, srecordFormat, fOptions,
                              [&](Listing &listing, const SRecord &srec) -> int {
                                  // S1, S2 and S3 carry data with 16, 24 and 32-bit addresses; the
                                  // others describe it.
                                  if (srec.type < 1 || srec.type > 3) {
                                      return resultOk;
                                  }
                                  return disassembleDataBytes(
                                      listing, srec.address,
                                      {srec.data, static_cast<std::size_t>(srec.dataLen)}, pending);
                              });
}

} // namespace tarnwick
