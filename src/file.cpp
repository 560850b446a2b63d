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

// In label mode, the run of contiguous addresses that the last word handed to the sink ended.
// Until the first word there is none, and that word always gets an ".org" line.
struct AddressRun {
    uint32_t last; // the byte address of the run's last word
    bool started;
};

AddressRun currentAddress{};

// Whether words from `first` to `last`, each two bytes after the one before, need an ".org"
// line before them in label mode: they do not follow the run. The run then ends at `last`.
// Unsigned arithmetic: a run across 0x80000000 is as contiguous as any.
bool startsNewRun(uint32_t first, uint32_t last) {
    const bool follows = currentAddress.started && first == currentAddress.last + 2;
    currentAddress = {last, true};
    return !follows;
}

constexpr const char *writeErrorMessage = "Error writing formatted disassembly to file!\n";
constexpr const char *outOfMemoryMessage =
    "Error allocating sufficient memory for formatted disassembly!\n";
constexpr const char *irrecoverableMessage =
    "Encountered an irrecoverable error during disassembly!\n";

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

// In label mode, the ".org" line before words from `first` to `last` that do not follow the
// run. It goes straight to the stream, after the lines before it; a failure to write it leaves
// the stream's error indicator set, which the caller checks when it closes the output.
int continueRun(Listing &listing, uint32_t first, uint32_t last) {
    if (!startsNewRun(first, last)) {
        return resultOk;
    }
    if (const int retVal = flushListingOrReport(listing.buffer); retVal < 0) {
        return retVal;
    }
    fprintf(listing.buffer.out, "\n.org 0x%0*X\n", listing.options.addressFieldWidth, first / 2);
    return resultOk;
}

// The sink works on a cursor into the run's listing: the write position stays in a local for
// a whole record, since every store of a character could otherwise reach the listing's fields
// and have them read again. While a cursor is open, it holds the listing's position and last
// address field.
struct WordCursor {
    char *out;   // where the next line goes
    char *limit; // beyond it a line may not fit
    AddressText lastAddress;
};

WordCursor openCursor(Listing &listing) {
    char *const text = listing.buffer.text.data();
    return {text + listing.buffer.used, text + listing.buffer.text.size() - listing.lineRoom,
            listing.lastAddress};
}

void closeCursor(Listing &listing, const WordCursor &cursor) {
    listing.buffer.used = static_cast<std::size_t>(cursor.out - listing.buffer.text.data());
    listing.lastAddress = cursor.lastAddress;
}

// Room in the buffer for the line of `word`, and its kept text, made when the word is new.
// resultOk, or resultWriteError when handing the buffer to the stream failed.
TARNWICK_NOINLINE int prepareWord(Listing &listing, uint16_t word) {
    ListingBuffer &buffer = listing.buffer;
    if (buffer.text.size() - buffer.used < listing.lineRoom && !flushListing(buffer)) {
        return resultWriteError;
    }
    if (keptTextOf(listing, word).form == wordUnmade) {
        makeWordText(listing, word);
    }
    return resultOk;
}

// A word that goes through the decoder on its own: the first word of a two-word instruction
// whose second word the caller does not hold (it writes no line), a second word (the line of
// the two words, from the first one's kept text where it has one), or a word without a kept
// text (composed the plain way). The listing has room for the line. resultOk,
// resultDecodeError, or the printer's failure code.
TARNWICK_NOINLINE int listDecodedWord(Listing &listing, const _assembledInstruction &aInstruction) {
    const bool secondWord = awaitsSecondWord();
    _disassembledInstruction dInstruction{};
    if (disassembleInstruction(&dInstruction, aInstruction) != resultOk) {
        return resultDecodeError;
    }
    if (const WordText &first = keptTextOf(listing, firstOfTwoWords());
        secondWord && first.form == wordFirstOfTwo) {
        ListingBuffer &buffer = listing.buffer;
        char *const out = buffer.text.data() + buffer.used;
        buffer.used +=
            static_cast<std::size_t>(writeTwoWordLine<LineMode::settledByLayout>(
                                         out, listing.layout, listing.lastAddress,
                                         dInstruction.address, aInstruction.opcode, first) -
                                     out);
        return resultOk;
    }
    return appendInstructionLine(listing, aInstruction, dInstruction);
}

// The sink of the drivers, for one word at the cursor. A word with a kept line, and a two-word
// instruction whose second word `nextBytes` holds (the record's next two bytes, else null), are
// listed here from their kept texts: the decoder takes both words of the latter at once, which
// leaves its state as taking them one by one does. Every other word goes to listDecodedWord, as
// do all words where the plain composition is the only one. Returns the number of words listed:
// 2 when the second word came along, 0 when the word was only prepared (a full buffer, or a word
// not seen before: then it may have a kept line like any other) and is to be handed over again;
// or the code of the failure, which it reports.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE int
listFromCursor(Listing &listing, WordCursor &cursor, const LineLayout &layout,
               const _assembledInstruction &aInstruction, const uint8_t *nextBytes) {
    if (cursor.out <= cursor.limit && !awaitsSecondWord()) [[likely]] {
        const WordText &entry = keptTextOf(listing, aInstruction.opcode);
        if (isKeptLine(entry.form)) [[likely]] {
            cursor.out =
                writeKeptLine<mode>(cursor.out, layout, cursor.lastAddress, aInstruction, entry);
            return 1;
        }
        if (entry.form == wordFirstOfTwo && nextBytes != nullptr) {
            const auto secondWord = static_cast<uint16_t>(nextBytes[0] | nextBytes[1] << 8);
            disassembleTwoWords(aInstruction, secondWord);
            cursor.out = writeTwoWordLine<mode>(cursor.out, layout, cursor.lastAddress,
                                                aInstruction.address, secondWord, entry);
            return 2;
        }
    }
    closeCursor(listing, cursor);
    int result = resultOk;
    int listed = 1;
    if (cursor.out > cursor.limit || keptTextOf(listing, aInstruction.opcode).form == wordUnmade) {
        result = prepareWord(listing, aInstruction.opcode);
        listed = 0;
    } else {
        result = listDecodedWord(listing, aInstruction);
    }
    cursor = openCursor(listing);
    return result == resultOk ? listed : reportWordFailure(result);
}

// A word whose next word the caller does not hold, handed over again while it is only prepared:
// 1, or the code of the failure, which listFromCursor reports.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE int listWordAlone(Listing &listing, WordCursor &cursor,
                                         const LineLayout &layout,
                                         const _assembledInstruction &aInstruction) {
    int listed = 0;
    while (listed == 0) {
        listed = listFromCursor<mode>(listing, cursor, layout, aInstruction, nullptr);
    }
    return listed;
}

// One word on its own, without the ".org" line: a cursor for it alone.
template<LineMode mode>
int listSingleWord(Listing &listing, const _assembledInstruction &aInstruction) {
    WordCursor cursor = openCursor(listing);
    const int listed = listWordAlone<mode>(listing, cursor, listing.layout, aInstruction);
    closeCursor(listing, cursor);
    return listed < 0 ? listed : resultOk;
}

// One word, with its ".org" line when it does not follow the run: a record of the Atmel Generic
// format, or a word handed over on its own.
int listOneWord(Listing &listing, const _assembledInstruction &aInstruction) {
    return withLineMode(listing.layout, [&]<LineMode mode>() {
        if constexpr (mode == LineMode::labels) {
            if (const int retVal = continueRun(listing, aInstruction.address, aInstruction.address);
                retVal < 0) {
                return retVal;
            }
        }
        return listSingleWord<mode>(listing, aInstruction);
    });
}

} // namespace

int listWord(Listing &listing, const _assembledInstruction &aInstruction) {
    return withLineMode(listing.layout, [&]<LineMode mode>() {
        return listSingleWord<mode>(listing, aInstruction);
    });
}

int disassembleAndPrint(FILE *fileOut, const _assembledInstruction &aInstruction,
                        _formattingOptions fOptions) {
    // The drivers' sink on a listing of its own, which reaches the stream before the call ends.
    const ListingStorage listing = newListing(fileOut, fOptions);
    if (listing == nullptr) {
        fputs(outOfMemoryMessage, stderr);
        return resultOutOfMemory;
    }
    const int retVal = listOneWord(*listing, aInstruction);
    if (retVal < 0) {
        flushListing(listing->buffer); // the lines before the failure stay written
        return retVal;
    }
    return flushListingOrReport(listing->buffer);
}

void resetSinkState() {
    currentAddress = {};
}

namespace {

// How a driver reads its format: the record reader, and the same reader's steps for a line
// taken out of a block.
template<typename Record>
struct FormatReading {
    int (*readRecord)(Record *, FILE *);
    int (*nextRecord)(BlockReader &, Record &);
    // The words the format names itself with in its diagnostics.
    const char *readError; // perror form
    const char *invalidFile;
    const char *irrecoverableRead;
};

constexpr FormatReading<AtmelGenericRecord> genericFormat{
    Read_AtmelGenericRecord,
    nextAtmelGenericRecord,
    "Error reading Atmel Generic formatted file",
    "Invalid Atmel Generic formatted file!\n",
    "Encountered an irrecoverable error during reading of Atmel Generic formatted file!\n",
};

constexpr FormatReading<IHexRecord> ihexFormat{
    Read_IHexRecord,
    nextIHexRecord,
    "Error reading Intel HEX formatted file",
    "Invalid Intel HEX formatted file!\n",
    "Encountered an irrecoverable error during reading of Intel HEX formatted file!\n",
};

constexpr FormatReading<SRecord> srecordFormat{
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
int reportReadFailure(int status, const FormatReading<Record> &format) {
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
int disassembleRecords(FILE *fileOut, FILE *fileIn, const FormatReading<Record> &format,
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
                if (const int result = appendInstructionLine(listing, aInstruction, dInstruction);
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
    const uint8_t *bytes = data.data();
    std::size_t left = data.size();
    const bool joinsPending = pending.held && left != 0;
    const std::size_t words = joinsPending ? 1 + (left - 1) / 2 : left / 2;
    if constexpr (mode == LineMode::labels) {
        // The words of a record follow each other: only its first word may start a run.
        const uint32_t first = joinsPending ? address - 1 : address;
        if (words != 0) {
            if (const int retVal =
                    continueRun(listing, first, first + 2 * static_cast<uint32_t>(words - 1));
                retVal < 0) {
                return retVal;
            }
        }
    }
    const LineLayout layout = listing.layout;
    WordCursor cursor = openCursor(listing);
    int retVal = resultOk;
    if (joinsPending) {
        const _assembledInstruction word{address - 1,
                                         static_cast<uint16_t>(pending.value | bytes[0] << 8)};
        pending.held = false;
        ++bytes;
        --left;
        ++address;
        retVal = listWordAlone<mode>(listing, cursor, layout, word);
    }
    while (left >= 2 && retVal >= 0) {
        const _assembledInstruction word{address, static_cast<uint16_t>(bytes[0] | bytes[1] << 8)};
        const int listed =
            listFromCursor<mode>(listing, cursor, layout, word, left >= 4 ? bytes + 2 : nullptr);
        if (listed < 0) {
            retVal = listed;
            break;
        }
        const uint32_t taken = 2 * static_cast<uint32_t>(listed);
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

} // namespace

int disassembleGenericFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    return disassembleRecords(fileOut, fileIn, genericFormat, fOptions,
                              [](Listing &listing, const AtmelGenericRecord &arec) {
                                  // The record holds a word address.
                                  return listOneWord(listing, {arec.address << 1, arec.data});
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
