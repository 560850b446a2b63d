#include "file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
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

// The ".org" line of a run that starts at the byte address `first`. A failure to write it leaves
// the stream's error indicator set, which the caller checks when it closes the output.
void printOrgLine(FILE *out, const _formattingOptions &fOptions, uint32_t first) {
    fprintf(out, "\n.org 0x%0*X\n", fOptions.addressFieldWidth, first / 2);
}

// The ".org" line of a run that starts at `first`, in a listing: it goes straight to the stream,
// after the lines before it.
int writeOrgLine(Listing &listing, uint32_t first) {
    if (const int retVal = flushListingOrReport(listing.buffer); retVal < 0) {
        return retVal;
    }
    printOrgLine(listing.buffer.out, listing.options, first);
    return resultOk;
}

// In label mode, the ".org" line before words from `first` to `last` that do not follow the
// run.
int continueRun(Listing &listing, uint32_t first, uint32_t last) {
    if (!startsNewRun(first, last)) {
        return resultOk;
    }
    return writeOrgLine(listing, first);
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
    return {text + listing.buffer.used, text + listing.buffer.room - listing.lineRoom,
            listing.lastAddress};
}

void closeCursor(Listing &listing, const WordCursor &cursor) {
    listing.buffer.used = static_cast<std::size_t>(cursor.out - listing.buffer.text.data());
    listing.lastAddress = cursor.lastAddress;
}

// Room in the buffer for the line of `word`, and its kept text, made when the word is new;
// then the texts of the new words among the whole words of `following` (the record's bytes
// after it) as well, so that the run lists them without leaving its loop for each, as it would
// leave it to prepare them one by one. resultOk, or resultWriteError when handing the buffer to
// the stream failed.
TARNWICK_NOINLINE int prepareWord(Listing &listing, uint16_t word,
                                  std::span<const uint8_t> following) {
    ListingBuffer &buffer = listing.buffer;
    if (buffer.room - buffer.used < listing.lineRoom && !flushListing(buffer)) {
        return resultWriteError;
    }
    if (isUnmade(listing, word)) {
        makeWordText(listing, word, following);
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
        buffer.used += static_cast<std::size_t>(
            writeTwoWordLine<LineMode::settledByLayout>(out, listing.layout, listing.lastAddress,
                                                        dInstruction.address, firstOfTwoWords(),
                                                        aInstruction.opcode, longOperand(), first) -
            out);
        return resultOk;
    }
    return appendInstructionLine(listing, aInstruction, dInstruction);
}

// The words that listFromCursor does not list from kept texts, in any line mode: the cursor
// closed, the word prepared (a full buffer, a word not seen before) or decoded, and the cursor
// opened again. As listFromCursor returns.
TARNWICK_NOINLINE int listOutsideCursor(Listing &listing, WordCursor &cursor,
                                        const _assembledInstruction &aInstruction,
                                        std::span<const uint8_t> following) {
    closeCursor(listing, cursor);
    int result = resultOk;
    int listed = 1;
    if (cursor.out > cursor.limit || isUnmade(listing, aInstruction.opcode)) {
        result = prepareWord(listing, aInstruction.opcode, following);
        listed = 0;
    } else {
        result = listDecodedWord(listing, aInstruction);
    }
    cursor = openCursor(listing);
    return result == resultOk ? listed : reportWordFailure(result);
}

// The sink of the drivers, for one word at the cursor. A word with a kept line, and a two-word
// instruction whose second word begins `following` (the record's bytes after the word), are
// listed here from their kept texts: the decoder takes both words of the latter at once, which
// leaves its state as taking them one by one does. Every other word goes to listDecodedWord, as
// do all words where the plain composition is the only one. Returns the number of words listed:
// 2 when the second word came along, 0 when the word was only prepared (a full buffer, or a word
// not seen before: then it may have a kept line like any other) and is to be handed over again;
// or the code of the failure, which it reports. Out of line: listKeptRun lists nearly every word
// of a plain image, and one copy a line mode serves the words it leaves (a word first seen, a
// full buffer, a word decoded every time) and the record step's words.
template<LineMode mode>
TARNWICK_NOINLINE int listFromCursor(Listing &listing, WordCursor &cursor, const LineLayout &layout,
                                     const _assembledInstruction &aInstruction,
                                     std::span<const uint8_t> following) {
    if (cursor.out <= cursor.limit && !awaitsSecondWord()) [[likely]] {
        const uint8_t *const nextBytes = following.size() >= 2 ? following.data() : nullptr;
        const WordText &entry = keptTextOf(listing, aInstruction.opcode);
        if (isKeptLine(entry.form)) [[likely]] {
            cursor.out =
                writeKeptLine<mode>(cursor.out, layout, cursor.lastAddress, aInstruction, entry);
            return 1;
        }
        if (entry.form == wordFirstOfTwo && nextBytes != nullptr) {
            const uint16_t secondWord = wordAt(nextBytes);
            disassembleTwoWords(aInstruction, secondWord);
            cursor.out =
                writeTwoWordLine<mode>(cursor.out, layout, cursor.lastAddress, aInstruction.address,
                                       firstOfTwoWords(), secondWord, longOperand(), entry);
            return 2;
        }
    }
    return listOutsideCursor(listing, cursor, aInstruction, following);
}

// The line of a two-word instruction in a run from its opcode bytes on, out of the run's loop,
// which writes the address fields from the field it keeps. Nothing after the address field
// differs between the modes but the opcode bytes: one copy for the modes that show them, one for
// the others.
template<bool opcodeBytes>
TARNWICK_NOINLINE char *writeRunTwoWordLine(char *out, const LineLayout &layout, uint16_t firstWord,
                                            uint16_t secondWord, uint32_t operand,
                                            const WordText &first) {
    constexpr LineMode fields = opcodeBytes ? LineMode::bytes : LineMode::bare;
    return writeTwoWordLineAfterAddress<fields>(out, layout, firstWord, secondWord, operand, first);
}

// The fast path of a run of words, for a caller that has checked that no first word awaits its
// second: lists the `words` words at `bytes` (at `address` on) from their kept texts, as
// listFromCursor lists them one by one (its plain twin), up to the first word it would hand to
// listDecodedWord or prepare (a full buffer, a word not seen before). The write position, the
// address field and the two-word state stay in locals for the whole run; the two-word
// instruction's long operand comes from its first word's kept text, as disassembleTwoWords
// would join it; the room in the buffer is checked once for as many lines as it holds rather
// than for each line. Returns the number of words listed.
template<LineMode mode>
TARNWICK_NOINLINE std::size_t listKeptRun(const Listing &listing, WordCursor &cursor,
                                          const LineLayout &runLayout, uint32_t address,
                                          const uint8_t *bytes, std::size_t words) {
    // The address field is kept for the whole run, as writeAddressDigits keeps it: for
    // `address`, moved on at each carry.
    constexpr bool addressField =
        mode == LineMode::labels || mode == LineMode::addressAndBytes || mode == LineMode::address;
    // The options, the label prefix's eight bytes (writeLabelPrefix) and the field in locals,
    // which the lines' stores cannot reach: they stay in registers for the whole run.
    char prefix[sizeof(uint64_t)];
    copyBytes(prefix, runLayout.labelPrefix.data(), sizeof prefix);
    LineLayout layout = runLayout;
    layout.labelPrefix = {prefix, runLayout.labelPrefix.size()};
    AddressText lastAddress = cursor.lastAddress;
    bool moved = lastAddress.moved;
    if (addressField && (lastAddress.next != address || lastAddress.lastDigits == nullptr)) {
        lastAddress = addressTextOf(layout, address - 2);
        if (lastAddress.lastDigits == nullptr) {
            return 0; // a field written anew on every line
        }
        moved = false;
    }
    const uint32_t plainFrom = listing.plainTextsFrom;
    char *out = cursor.out;
    char *const limit = cursor.limit;
    const uint8_t *at = bytes;
    const uint8_t *const end = bytes + 2 * words;
    const uint8_t *twoWordsEnd = nullptr; // behind the last two-word instruction listed
    // The field of `address` from that of the word before. At a carry, the address two bytes
    // before ends in E or F, so that `address` is one carry on from it; at 0 and 1, where the
    // addresses start over, the field before is all F and is made afresh.
    const auto moveToAddress = [&]() TARNWICK_INLINE_LAMBDA {
        if (addressField && (address & 0xE) == 0) [[unlikely]] {
            if (!moveAddressDigitsByCarry(lastAddress.upper, lastAddress.lastAt)) {
                lastAddress = addressTextOf(layout, address);
            }
        }
    };
    if (!moved) {
        moveToAddress();
    }
    // A field of eight bytes at most needs no store of its tail: the default mode has a loop
    // without it for such fields of two digits or more, a 256 of addresses at a time. The
    // label mode lists no other fields in a run: a longer one (seven or eight digits) ends it,
    // and listFromCursor writes their lines.
    constexpr bool chunkLoop = mode == LineMode::address;
    constexpr bool shortFieldsOnly = mode == LineMode::labels;
    // The words from `at` on whose kept text is a kept line, in a loop of their own, up to `stop`
    // and, where there is an address field, to the end of the sixteen of addresses: their
    // fields differ in the last digit alone, whose values from `address` on are known, and no
    // carry falls among them. `inChunk`, to the end of the 256 of addresses instead, whose
    // fields differ in the last two digits alone: the field has a digit before the last for
    // each of them. True where it ends at `stop` or at the sixteen's or the 256's end.
    const auto listTexts = [&](const uint8_t *stop, auto withTail,
                               auto inChunk) TARNWICK_INLINE_LAMBDA {
        constexpr bool chunk = decltype(inChunk)::value;
        auto bytesLeft = static_cast<std::size_t>(stop - at);
        // The last digit of each word's field (the last two in a 256), indexed by the word's
        // offset from `at` in bytes; the rest of the field.
        const uint64_t *digits = nullptr;
        uint64_t upper = lastAddress.upper;
        const uint64_t beforeLast = lastAddress.beforeLast;
        if constexpr (chunk) {
            bytesLeft = std::min<std::size_t>(bytesLeft, 256 - (address & 0xFE));
            digits = lastTwoDigitWords[lastAddress.lastAt].data() + (address & 0xFF);
            upper &= ~beforeLast;
        } else if constexpr (addressField) {
            bytesLeft = std::min<std::size_t>(bytesLeft, 16 - (address & 0xE));
            digits = lastAddress.lastDigits->data() + (address & 0xF);
        }
        std::size_t listed = 0; // in bytes
        for (; listed < bytesLeft; listed += 2) {
            const uint16_t word = wordAt(at + listed);
            const uint32_t slot = keptTextSlot(listing, word);
            const WordText &entry = listing.texts[slot];
            const uint64_t field = addressField ? upper | digits[listed] : 0;
            // A text that is the whole line, told by the index alone: the branch waits for one
            // load rather than two.
            if (slot >= plainFrom) [[likely]] {
                out = writeRunKeptText<mode, decltype(withTail)::value>(out, layout, field,
                                                                        lastAddress, word, entry);
                continue;
            }
            const WordForm form = entry.form;
            if (!isKeptLine(form)) {
                break;
            }
            const uint32_t destination =
                branchDestination(address + static_cast<uint32_t>(listed), entry.branchOffset);
            out = writeRunKeptText<mode, decltype(withTail)::value>(out, layout, field, lastAddress,
                                                                    word, entry);
            out = writeKeptLineEnd<mode>(out, layout, form, destination);
        }
        at += listed;
        address += static_cast<uint32_t>(listed);
        if constexpr (chunk) {
            // The field of `address` but its last digit, as moveToAddress leaves it: at the
            // 256's end, the digit before the last's carry.
            if (listed != 0 && (address & 0xFE) == 0 &&
                !moveAddressDigitsByCarry(upper, lastAddress.lastAt - 1)) {
                lastAddress = addressTextOf(layout, address);
            } else {
                lastAddress.upper =
                    upper | (lastTwoDigitWords[lastAddress.lastAt][address & 0xFF] & beforeLast);
            }
        } else if (listed != 0) {
            moveToAddress();
        }
        return listed == bytesLeft;
    };
    // The room is checked for as many lines as it holds at once: no line is longer than
    // lineRoom, so the words of that many lines need no check of their own (the last of them
    // may be the first word of two, whose line takes its second word along).
    const std::size_t lineRoom = listing.lineRoom;
    bool listedAll = true;
    while (at != end && out <= limit && listedAll) {
        const auto room = static_cast<std::size_t>(limit - out);
        const auto wordsLeft = static_cast<std::size_t>(end - at) / 2;
        const std::size_t lines =
            (wordsLeft - 1) * lineRoom <= room ? wordsLeft : room / lineRoom + 1;
        const uint8_t *const stop = at + 2 * lines;
        while (at < stop) {
            // The field's size is the same for every word of a sixteen.
            const bool shortField = lastAddress.size <= sizeof(uint64_t);
            if (shortFieldsOnly && !shortField) {
                listedAll = false;
                break;
            }
            // The default mode's fields have a digit before the last from 0x10 on.
            const bool textsEnd =
                chunkLoop && shortField && address >= 0x10
                    ? listTexts(stop, std::false_type{}, std::true_type{})
                    : listTexts(stop, std::bool_constant<!shortFieldsOnly>{}, std::false_type{});
            if (textsEnd) {
                continue;
            }
            // A word of another form: the first of two, or one to leave.
            const uint16_t word = wordAt(at);
            const WordText &entry = keptTextOf(listing, word);
            if (entry.form != wordFirstOfTwo || end - at < 4) {
                listedAll = false;
                break;
            }
            const uint16_t secondWord = wordAt(at + 2);
            const uint32_t operand = longOperandOf(entry, secondWord);
            out = writeAddressFields<mode, true>(out, layout, lastAddress, address);
            out = writeRunTwoWordLine<showsOpcodeBytes(mode)>(out, runLayout, word, secondWord,
                                                              operand, entry);
            endRunWithTwoWords(word, operand);
            // The field as the second word's address would have it, then the next word's.
            address += 2;
            moveToAddress();
            address += 2;
            moveToAddress();
            at += 4;
            twoWordsEnd = at;
        }
    }
    cursor.out = out;
    if (addressField) {
        // The field is that of `address`: where a carry made it so, it is no longer that of the
        // address two bytes before, which writeAddressDigits makes afresh at a carry anyway.
        lastAddress.next = address;
        lastAddress.moved = (address & 0xE) == 0;
        cursor.lastAddress = lastAddress;
    }
    if (at != twoWordsEnd && at != bytes) {
        endRunWithOneWordInstruction();
    }
    return static_cast<std::size_t>(at - bytes) / 2;
}

// A word whose next word the caller does not hold, handed over again while it is only prepared:
// 1, or the code of the failure, which listFromCursor reports.
template<LineMode mode>
TARNWICK_ALWAYS_INLINE int listWordAlone(Listing &listing, WordCursor &cursor,
                                         const LineLayout &layout,
                                         const _assembledInstruction &aInstruction) {
    int listed = 0;
    while (listed == 0) {
        listed = listFromCursor<mode>(listing, cursor, layout, aInstruction, {});
    }
    return listed;
}

// One word, with its ".org" line when it does not follow the run: a record of the Atmel Generic
// format.
int listOneWord(Listing &listing, const _assembledInstruction &aInstruction) {
    if (lineModeOf(listing.layout) == LineMode::labels) {
        if (const int retVal = continueRun(listing, aInstruction.address, aInstruction.address);
            retVal < 0) {
            return retVal;
        }
    }
    return listWord(listing, aInstruction);
}

} // namespace

// A cursor for the word alone, and the line mode chosen inside it: a word on its own is rare
// in a listing, and one copy serves every mode.
int listWord(Listing &listing, const _assembledInstruction &aInstruction) {
    WordCursor cursor = openCursor(listing);
    const int listed = withLineMode(listing.layout, [&]<LineMode mode>() {
        return listWordAlone<mode>(listing, cursor, listing.layout, aInstruction);
    });
    closeCursor(listing, cursor);
    return listed < 0 ? listed : resultOk;
}

int disassembleAndPrint(FILE *fileOut, const _assembledInstruction &aInstruction,
                        _formattingOptions fOptions) {
    // The drivers' sink without their listing: the plain half alone, the decoder and the line
    // composed on its own, which goes to the stream in one write. A listing would keep the texts
    // of words for the words after them, which one word cannot use.
    if ((fOptions.options & formatAddressLabel) &&
        startsNewRun(aInstruction.address, aInstruction.address)) {
        printOrgLine(fileOut, fOptions, aInstruction.address);
    }
    _disassembledInstruction dInstruction{};
    if (disassembleInstruction(&dInstruction, aInstruction) != resultOk) {
        return reportWordFailure(resultDecodeError);
    }
    const int result = printDisassembledInstruction(fileOut, aInstruction, dInstruction, fOptions);
    return result == resultOk ? resultOk : reportWordFailure(result);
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

} // namespace

struct DriverStorage {
    Listing listing;
    BlockReader reader;
    int descriptor;
    bool used; // by a call before, whose kept texts and reading position are still there
};

void DriverStorageFree::operator()(DriverStorage *storage) const {
    freeZeroed(storage);
}

DriverStorageHandle newDriverStorage() {
    // Zeroed memory from the system is only touched, and so only counted, where it is written;
    // each page of the index of the kept texts once, now.
    DriverStorageHandle storage(static_cast<DriverStorage *>(
        allocateZeroed(sizeof(DriverStorage), alignof(DriverStorage))));
    if (storage != nullptr) {
        touchIndex(storage->listing);
    }
    return storage;
}

namespace {

// Reads records until the end of the input or the first failure, handing each one that was
// read to `takeWords`, and reports every failure but those of `takeWords`, once. The listing
// reaches the stream before any message.
template<typename Record, typename TakeWords, typename TakeLines>
int disassembleRecords(DriverStorage &storage, FILE *fileOut, FILE *fileIn,
                       const FormatReading<Record> &format, const _formattingOptions &fOptions,
                       TakeWords takeWords, TakeLines takeLines) {
    Listing &listing = storage.listing;
    if (storage.used) {
        // Storage as newDriverStorage gives it, as far as a call can tell.
        clearListing(listing);
        storage.reader.begin = 0;
        storage.reader.end = 0;
        storage.reader.atEnd = false;
    }
    storage.used = true;
    startListing(listing, fileOut, fOptions);

    // Lines out of large blocks of the descriptor, or else one record reader call a line.
    BlockReader *blocks = nullptr;
    int pendingStatus = recordOk; // a failure that the first read found
    if (readsInBlocks(fileIn)) {
        blocks = &storage.reader;
        storage.descriptor = fileno(fileIn);
        blocks->read = readDescriptor;
        blocks->source = &storage.descriptor;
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
            // Plain lines go straight from the block to the listing, but where every record
            // reaches the stream on its own.
            if (!everyRecord) {
                if (const int listed = takeLines(listing, *blocks); listed < 0) {
                    flushListing(listing.buffer); // a failed write shows at the close of the output
                    return listed;
                }
            }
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
// and so on, continuing the stream of bytes of the records before it, and lists them at the
// cursor, which stays open across the records of a run of plain lines.
template<LineMode mode>
TARNWICK_NOINLINE int listDataBytes(Listing &listing, WordCursor &cursor, const LineLayout &layout,
                                    uint32_t address, std::span<const uint8_t> data,
                                    PendingByte &pending) {
    const uint8_t *bytes = data.data();
    std::size_t left = data.size();
    const bool joinsPending = pending.held && left != 0;
    const std::size_t words = joinsPending ? 1 + (left - 1) / 2 : left / 2;
    if constexpr (mode == LineMode::labels) {
        // The words of a record follow each other: only its first word may start a run.
        const uint32_t first = joinsPending ? address - 1 : address;
        const bool startsRun =
            words != 0 && startsNewRun(first, first + 2 * static_cast<uint32_t>(words - 1));
        if (startsRun) {
            closeCursor(listing, cursor);
            const int retVal = writeOrgLine(listing, first);
            cursor = openCursor(listing);
            if (retVal < 0) {
                return retVal;
            }
        }
    }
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
        if (!awaitsSecondWord()) {
            const std::size_t run =
                listKeptRun<mode>(listing, cursor, layout, address, bytes, left / 2);
            bytes += 2 * run;
            left -= 2 * run;
            address += 2 * static_cast<uint32_t>(run);
            if (left < 2) {
                break;
            }
        }
        const _assembledInstruction word{address, wordAt(bytes)};
        const int listed =
            listFromCursor<mode>(listing, cursor, layout, word, {bytes + 2, left - 2});
        if (listed < 0) {
            retVal = listed;
            break;
        }
        const uint32_t taken = 2 * static_cast<uint32_t>(listed);
        bytes += taken;
        left -= taken;
        address += taken;
    }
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
    const LineLayout layout = listing.layout;
    WordCursor cursor = openCursor(listing);
    const int retVal = withLineMode(layout, [&]<LineMode mode>() {
        return listDataBytes<mode>(listing, cursor, layout, address, data, pending);
    });
    closeCursor(listing, cursor);
    return retVal;
}

// The most data bytes of consecutive plain records listed as one run.
constexpr std::size_t plainRunBytes = 1024;

// The plain data lines of a run, straight out of the block, for a driver whose listing need
// not reach the stream record by record: while the next lines are plain data lines, the data of
// consecutive records whose addresses follow each other, taken into one array (`takeRun`, as
// takePlainIHexRun and takePlainSRecordRun take them), are listed at a cursor kept open across
// them as one record's (listDataBytes). That equals listing each record as the driver's record
// step lists the record that next*Record gives for it, its plain twin: the bytes pair into the
// same words at the same addresses, waiting bytes included, the ".org" rule of a run is that of
// each record in turn, and the words reach the two-word state and the buffer in the same order.
// Any other line is left for that step. resultOk, or the code of the failure.
template<typename TakeRun>
TARNWICK_ALWAYS_INLINE int listPlainLines(Listing &listing, BlockReader &reader,
                                          PendingByte &pending, TakeRun takeRun) {
    const LineLayout layout = listing.layout;
    WordCursor cursor = openCursor(listing);
    std::array<uint8_t, plainRunRoom(plainRunBytes)> bytes;
    PlainRun run{bytes.data()};
    int retVal = resultOk;
    for (;;) {
        const bool more = takeRun(reader, run);
        if (run.size != 0) {
            retVal = withLineMode(layout, [&]<LineMode mode>() {
                return listDataBytes<mode>(listing, cursor, layout, run.address,
                                           {run.bytes, run.size}, pending);
            });
            run.size = 0;
        }
        if (!more || retVal != resultOk) {
            break;
        }
    }
    closeCursor(listing, cursor);
    return retVal;
}

// The most words of plain Atmel Generic lines listed as one run.
constexpr std::size_t genericRunWords = 1024;

// Plain Atmel Generic lines straight out of the block, for a driver whose listing need not reach
// the stream record by record: the words of consecutive lines whose word addresses follow each
// other (takePlainGenericRun) are listed as one run, as the words of a data record are
// (listDataBytes). That equals listing each line's word on its own (listOneWord, the record
// step, the plain twin): the ".org" rule of a run of words is that of each word in turn, and
// the words reach the two-word state and the buffer in the same order; a two-word instruction
// in two lines then joins as in a record. resultOk when the next line is not plain or not
// whole in the block, or the code of the failure.
int listPlainGenericLines(Listing &listing, BlockReader &reader) {
    const LineLayout layout = listing.layout;
    WordCursor cursor = openCursor(listing);
    PendingByte noByte; // whole words: no byte ever waits
    std::array<uint8_t, 2 * genericRunWords> bytes;
    int retVal = resultOk;
    uint32_t first = 0;
    while (retVal == resultOk) {
        const std::size_t words = takePlainGenericRun(reader, first, bytes.data(), genericRunWords);
        if (words == 0) {
            break;
        }
        // The lines hold word addresses.
        retVal = withLineMode(layout, [&]<LineMode mode>() {
            return listDataBytes<mode>(listing, cursor, layout, first << 1,
                                       {bytes.data(), 2 * words}, noByte);
        });
    }
    closeCursor(listing, cursor);
    return retVal;
}

} // namespace

int disassembleGenericFileWith(DriverStorage &storage, FILE *fileOut, FILE *fileIn,
                               _formattingOptions fOptions) {
    return disassembleRecords(
        storage, fileOut, fileIn, genericFormat, fOptions,
        [](Listing &listing, const AtmelGenericRecord &arec) {
            // The record holds a word address.
            return listOneWord(listing, {arec.address << 1, arec.data});
        },
        listPlainGenericLines);
}

int disassembleIHexFileWith(DriverStorage &storage, FILE *fileOut, FILE *fileIn,
                            _formattingOptions fOptions) {
    PendingByte pending;
    // Programs beyond 64 KiB name the upper part of their addresses in extended segment or
    // extended linear address records; each one replaces the base of the data records after it.
    uint32_t base = 0;
    const auto takeRecord = [&](Listing &listing, const IHexRecord &irec) -> int {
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
                                    {irec.data, static_cast<std::size_t>(irec.dataLen)}, pending);
    };
    const auto takeLines = [&](Listing &listing, BlockReader &reader) {
        return listPlainLines(listing, reader, pending,
                              [&](BlockReader &reader, PlainRun &run) TARNWICK_INLINE_LAMBDA {
                                  return takePlainIHexRun(reader, base, run, plainRunBytes);
                              });
    };
    return disassembleRecords(storage, fileOut, fileIn, ihexFormat, fOptions, takeRecord,
                              takeLines);
}

int disassembleSRecordFileWith(DriverStorage &storage, FILE *fileOut, FILE *fileIn,
                               _formattingOptions fOptions) {
    PendingByte pending;
    // S1, S2 and S3 carry data with 16, 24 and 32-bit addresses; the others describe it.
    const auto carriesData = [](const SRecord &srec) {
        return srec.type >= srecordData16 && srec.type <= srecordData32;
    };
    const auto takeRecord = [&](Listing &listing, const SRecord &srec) -> int {
        if (!carriesData(srec)) {
            return resultOk;
        }
        return disassembleDataBytes(listing, srec.address,
                                    {srec.data, static_cast<std::size_t>(srec.dataLen)}, pending);
    };
    const auto takeLines = [&](Listing &listing, BlockReader &reader) {
        return listPlainLines(listing, reader, pending,
                              [](BlockReader &reader, PlainRun &run) TARNWICK_INLINE_LAMBDA {
                                  return takePlainSRecordRun(reader, run, plainRunBytes);
                              });
    };
    return disassembleRecords(storage, fileOut, fileIn, srecordFormat, fOptions, takeRecord,
                              takeLines);
}

namespace {

// A driver call in storage of its own, from the heap in one allocation: a driver frame stays
// small, and the kept texts take memory only as they are made.
int inStorageOfItsOwn(int (*driver)(DriverStorage &, FILE *, FILE *, _formattingOptions),
                      FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    const DriverStorageHandle storage = newDriverStorage();
    if (storage == nullptr) {
        fputs(outOfMemoryMessage, stderr);
        return resultOutOfMemory;
    }
    return driver(*storage, fileOut, fileIn, fOptions);
}

} // namespace

int disassembleGenericFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    return inStorageOfItsOwn(disassembleGenericFileWith, fileOut, fileIn, fOptions);
}

int disassembleIHexFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    return inStorageOfItsOwn(disassembleIHexFileWith, fileOut, fileIn, fOptions);
}

int disassembleSRecordFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions) {
    return inStorageOfItsOwn(disassembleSRecordFileWith, fileOut, fileIn, fOptions);
}

} // namespace tarnwick
