#include "format.h"

#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "avr_disasm.h"

// The hot path of a line is inlined into it; the rare paths are kept out of its way.
#if defined(__GNUC__)
#define TARNWICK_ALWAYS_INLINE [[gnu::always_inline]] inline
#define TARNWICK_NOINLINE [[gnu::noinline]]
#else
#define TARNWICK_ALWAYS_INLINE inline
#define TARNWICK_NOINLINE
#endif

namespace tarnwick {
namespace {

// Every piece of a line is written by a function that takes the write position and returns the
// position after its text, so that the position stays in a register. The caller provides room:
// see lineRoom().

// "00" to "FF": two digits per entry.
constexpr std::array<char, 512> hexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (int value = 0; value < 256; ++value) {
        pairs[2 * value] = digits[value >> 4];
        pairs[2 * value + 1] = digits[value & 0xF];
    }
    return pairs;
}();

char *writeText(char *out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// A mnemonic is at most six characters and its NUL in a field of seven: all seven are copied
// and the position moves past the characters alone.
char *writeMnemonic(char *out, const char (&mnemonic)[7]) {
    std::memcpy(out, mnemonic, sizeof mnemonic);
    uint64_t bytes = 0;
    std::memcpy(&bytes, mnemonic, sizeof mnemonic);
    constexpr uint64_t lowBits = 0x0101010101010101U;
    const uint64_t zeroBytes = (bytes - lowBits) & ~bytes & (lowBits << 7);
    const int firstZero = std::endian::native == std::endian::little ? std::countr_zero(zeroBytes)
                                                                     : std::countl_zero(zeroBytes);
    return out + firstZero / 8;
}

int hexDigitCount(uint32_t value) {
    return value == 0 ? 1 : (std::bit_width(value) + 3) / 4;
}

char *writeFill(char *out, char c, int64_t count) {
    if (count <= 0) {
        return out;
    }
    std::memset(out, c, static_cast<std::size_t>(count));
    return out + count;
}

// The eight hexadecimal digits of `value` as the bytes of a 64-bit number in the order they are
// read when it is stored. Each nibble is spread into a byte of its own, the lowest nibble in the
// lowest byte, and all eight become digits at once.
uint64_t hexDigitBytes(uint32_t value) {
    uint64_t nibbles = value;
    nibbles = (nibbles | nibbles << 16) & 0x0000FFFF0000FFFFU;
    nibbles = (nibbles | nibbles << 8) & 0x00FF00FF00FF00FFU;
    nibbles = (nibbles | nibbles << 4) & 0x0F0F0F0F0F0F0F0FU;
    // A nibble above 9 carries into bit 4 once 6 is added; its digit moves on from '9' to 'A'.
    const uint64_t letters = ((nibbles + 0x0606060606060606U) >> 4) & 0x0101010101010101U;
    const uint64_t digits = nibbles + 0x3030303030303030U + letters * ('A' - '9' - 1);
    if constexpr (std::endian::native == std::endian::big) {
        return digits; // the highest byte, the highest digit, is stored first
    }
#if defined(__GNUC__)
    return __builtin_bswap64(digits);
#else
    uint64_t reversed = 0;
    for (int byte = 0; byte < 8; ++byte) {
        reversed |= ((digits >> (8 * byte)) & 0xFF) << (8 * (7 - byte));
    }
    return reversed;
#endif
}

// Exactly `digits` digits of `value`, the highest first: digits above the value's own are
// zeros, which is how fields are padded. Up to eight digits are stored as one 64-bit word, so
// the caller's room must cover eight bytes.
char *writeHexDigits(char *out, uint32_t value, int digits) {
    assert(digits >= 1); // no shift by 64 below
    if (digits > 8) {
        out = writeFill(out, '0', digits - 8);
        digits = 8;
    }
    uint64_t text = hexDigitBytes(value);
    // Drop the leading digits that are not wanted: those stored first.
    if constexpr (std::endian::native == std::endian::big) {
        text <<= 8 * (8 - digits);
    } else {
        text >>= 8 * (8 - digits);
    }
    std::memcpy(out, &text, sizeof text);
    return out + digits;
}

char *writeHexByte(char *out, uint32_t value) {
    std::memcpy(out, &hexPairs[2 * (value & 0xFF)], 2);
    return out + 2;
}

// "%0*X": at least `width` digits, zero-padded; a negative width pads with blanks on the right.
char *writeHexField(char *out, uint32_t value, int32_t width) {
    const int digits = hexDigitCount(value);
    if (width >= 0) {
        return writeHexDigits(out, value, digits > width ? digits : width);
    }
    out = writeHexDigits(out, value, digits);
    return writeFill(out, ' ', -int64_t{width} - digits);
}

// "%4X": right-aligned in four columns with blanks, or as wide as the value needs.
TARNWICK_ALWAYS_INLINE char *writeHexRightAligned4(char *out, uint32_t value) {
    if (value > 0xFFFF) {
        return writeHexDigits(out, value, hexDigitCount(value));
    }
    // Four digits, with the leading zeros but the last one turned into blanks.
    char digits[4];
    std::memcpy(digits, &hexPairs[2 * (value >> 8)], 2);
    std::memcpy(digits + 2, &hexPairs[2 * (value & 0xFF)], 2);
    out[0] = value < 0x1000 ? ' ' : digits[0];
    out[1] = value < 0x100 ? ' ' : digits[1];
    out[2] = value < 0x10 ? ' ' : digits[2];
    out[3] = digits[3];
    return out + 4;
}

// "%d". Most values (registers, bit numbers, displacements) have one or two digits.
char *writeDecimal(char *out, int32_t value) {
    if (value < 0) {
        *out++ = '-';
    }
    uint32_t magnitude =
        value < 0 ? 0U - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (magnitude < 10) {
        *out++ = static_cast<char>('0' + magnitude);
        return out;
    }
    if (magnitude < 100) {
        out[0] = static_cast<char>('0' + magnitude / 10);
        out[1] = static_cast<char>('0' + magnitude % 10);
        return out + 2;
    }
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

std::string_view labelPrefix(const _formattingOptions &fOptions) {
    return {fOptions.addressLabelPrefix,
            strnlen(fOptions.addressLabelPrefix, sizeof fOptions.addressLabelPrefix)};
}

uint32_t branchDestination(const _disassembledInstruction &dInstruction, int32_t offset) {
    return dInstruction.address + static_cast<uint32_t>(offset) + 2U;
}

char *writeBranchTarget(char *out, const _disassembledInstruction &dInstruction, int32_t offset,
                        const _formattingOptions &fOptions) {
    if (fOptions.options & formatAddressLabel) {
        out = writeText(out, labelPrefix(fOptions));
        return writeHexField(out, branchDestination(dInstruction, offset),
                             fOptions.addressFieldWidth);
    }
    *out++ = '.';
    if (offset > 0) {
        *out++ = '+';
    }
    return writeDecimal(out, offset);
}

char *writeConstant(char *out, int32_t value, const _formattingOptions &fOptions) {
    if (fOptions.options & formatDataBinary) {
        out = writeText(out, "0b");
        for (int bit = 7; bit >= 0; --bit) {
            *out++ = ((value >> bit) & 1) ? '1' : '0';
        }
        return out;
    }
    if (fOptions.options & formatDataDecimal) {
        return writeDecimal(out, value);
    }
    out = writeText(out, "0x");
    return writeHexField(out, static_cast<uint32_t>(value), 2);
}

bool isKnownOperandType(int32_t type) {
    return static_cast<uint32_t>(type) < operandTypeCount;
}

// The text of one operand of a known type; nothing for the empty and ghost slots.
char *writeOperand(char *out, int operandNum, const _disassembledInstruction &dInstruction,
                   const _formattingOptions &fOptions) {
    const int32_t value = dInstruction.operands[operandNum];
    switch (dInstruction.instruction->operandTypes[operandNum]) {
    case operandRegister:
    case operandRegisterFrom16:
    case operandRegisterEven:
    case operandRegisterPairFrom24:
        *out++ = 'R';
        return writeDecimal(out, value);
    case operandBranchOffset:
    case operandRelativeOffset:
        return writeBranchTarget(out, dInstruction, value, fOptions);
    case operandLongAddress: // the whole address, joined from both words
        out = writeText(out, "0x");
        return writeHexField(out, AVR_Long_Instruction_Data, fOptions.addressFieldWidth);
    case operandIoRegister:
        *out++ = '$';
        return writeHexField(out, static_cast<uint32_t>(value), 2);
    case operandData:
    case operandComplementedData:
        return writeConstant(out, value, fOptions);
    case operandDesRound:
        out = writeText(out, "0x");
        return writeHexField(out, static_cast<uint32_t>(value), 2);
    case operandBitNumber:
        return writeDecimal(out, value);
    case operandRawWord:
        out = writeText(out, "0x");
        return writeHexField(out, static_cast<uint32_t>(value), fOptions.addressFieldWidth);
    case operandX:
        return writeText(out, "X");
    case operandXPostIncrement:
        return writeText(out, "X+");
    case operandXPreDecrement:
        return writeText(out, "-X");
    case operandY:
        return writeText(out, "Y");
    case operandYPostIncrement:
        return writeText(out, "Y+");
    case operandYPreDecrement:
        return writeText(out, "-Y");
    case operandYDisplacement:
        out = writeText(out, "Y+");
        return writeDecimal(out, value);
    case operandZ:
        return writeText(out, "Z");
    case operandZPostIncrement:
        return writeText(out, "Z+");
    case operandZPreDecrement:
        return writeText(out, "-Z");
    case operandZDisplacement:
        out = writeText(out, "Z+");
        return writeDecimal(out, value);
    default: // operandNone, operandGhostRegister: no text
        return out;
    }
}

// Room for any operand text and for any line: the fixed parts, with at most two fields of
// `addressFieldWidth` digits (the label and one operand) and two label prefixes, and the slack
// of the writers that store whole words: eight bytes of digits, a mnemonic's seven, a kept
// text's 46.
std::size_t operandRoom(const _formattingOptions &fOptions) {
    const int64_t width = fOptions.addressFieldWidth;
    return 40 + static_cast<std::size_t>(width < 0 ? -width : width);
}

std::size_t lineRoom(const _formattingOptions &fOptions) {
    return 120 + 2 * operandRoom(fOptions);
}

// The first operand that is a relative branch, jump or call target, or -1.
int branchOperandOf(const _instructionInfo &row) {
    for (int operandNum = 0; operandNum < row.numOperands; ++operandNum) {
        const int32_t type = row.operandTypes[operandNum];
        if (type == operandBranchOffset || type == operandRelativeOffset) {
            return operandNum;
        }
    }
    return -1;
}

// Writes the mnemonic and the operands anew, and keeps their text in `entry` when there is one
// and the text depends on the row, the operands and the options alone (not on a branch target
// shown as a label). Sets `branchOperand` to the operand that is a branch target, or -1.
TARNWICK_NOINLINE int writeMnemonicAndOperandsAnew(char *&line, int &branchOperand,
                                                   const _disassembledInstruction &dInstruction,
                                                   const _formattingOptions &fOptions,
                                                   ListingCache::Text *entry) {
    const _instructionInfo &row = *dInstruction.instruction;
    if (entry != nullptr) {
        entry->instruction = nullptr; // empty until it holds this text, if it ever does
    }
    branchOperand = branchOperandOf(row);
    char *out = line;
    out = writeMnemonic(out, row.mnemonic);
    *out++ = ' ';
    for (int operandNum = 0; operandNum < row.numOperands; ++operandNum) {
        if (operandNum > 0) {
            out = writeText(out, ", ");
        }
        if (!isKnownOperandType(row.operandTypes[operandNum])) {
            line = out;
            return resultBadOperandType;
        }
        out = writeOperand(out, operandNum, dInstruction, fOptions);
    }
    const auto size = static_cast<std::size_t>(out - line);
    const bool labelTarget = (fOptions.options & formatAddressLabel) && branchOperand >= 0;
    if (entry != nullptr && !labelTarget && size <= sizeof entry->text) {
        entry->instruction = &row;
        entry->operands[0] = dInstruction.operands[0];
        entry->operands[1] = dInstruction.operands[1];
        entry->size = static_cast<uint8_t>(size);
        entry->branchOperand = static_cast<int8_t>(branchOperand);
        std::memcpy(entry->text, line, size);
    }
    line = out;
    return resultOk;
}

// As above, from `cache` when it holds the text. The text of a two-word instruction (its long
// address) is always made anew.
TARNWICK_ALWAYS_INLINE int writeMnemonicAndOperands(char *&line, int &branchOperand,
                                                    const _disassembledInstruction &dInstruction,
                                                    const _formattingOptions &fOptions,
                                                    ListingCache *cache) {
    if (cache == nullptr || AVR_Long_Instruction_State != longIdle) {
        return writeMnemonicAndOperandsAnew(line, branchOperand, dInstruction, fOptions, nullptr);
    }
    const _instructionInfo *row = dInstruction.instruction;
    const auto hash = (static_cast<uint32_t>(dInstruction.operands[0]) * 0x9E3779B1U) ^
                      (static_cast<uint32_t>(dInstruction.operands[1]) * 0x85EBCA77U) ^
                      (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(row) >> 3) * 0xC2B2AE35U);
    const std::size_t index = (hash >> 16) % ListingCache::size;
    ListingCache::Text &entry = cache->texts[index];
    uint64_t &filled = cache->filled[index / 64];
    const uint64_t bit = uint64_t{1} << (index % 64);
    if ((filled & bit) == 0 || entry.instruction != row ||
        entry.operands[0] != dInstruction.operands[0] ||
        entry.operands[1] != dInstruction.operands[1]) {
        filled |= bit; // from now on the entry's instruction says what it holds
        return writeMnemonicAndOperandsAnew(line, branchOperand, dInstruction, fOptions, &entry);
    }
    std::memcpy(line, entry.text, sizeof entry.text);
    line += entry.size;
    branchOperand = entry.branchOperand;
    return resultOk;
}

// Writes the line at `line` and moves it past the text. On a bad operand type the line stops
// after the separator before that operand, and the code is returned. Inlined into both of its
// callers: the call would cost about as much as the line.
TARNWICK_ALWAYS_INLINE int writeInstructionLine(char *&line,
                                                const _assembledInstruction &aInstruction,
                                                const _disassembledInstruction &dInstruction,
                                                const _formattingOptions &fOptions,
                                                ListingCache *cache = nullptr) {
    char *out = line;
    const int32_t options = fOptions.options;
    if (options & formatAddressLabel) {
        out = writeText(out, labelPrefix(fOptions));
        out = writeHexField(out, dInstruction.address, fOptions.addressFieldWidth);
        out = writeText(out, ": ");
    } else if (options & formatAddress) {
        out = writeHexRightAligned4(out, dInstruction.address);
        out = writeText(out, ":\t");
    }

    if ((options & formatOriginalOpcode) && !(options & formatAddressLabel)) {
        const bool twoWords = AVR_Long_Instruction_State == longSecondWordSeen;
        if (twoWords) {
            out = writeHexByte(out, AVR_Long_Instruction_Opcode >> 8);
            *out++ = ' ';
            out = writeHexByte(out, AVR_Long_Instruction_Opcode);
            *out++ = ' ';
        }
        out = writeHexByte(out, aInstruction.opcode >> 8);
        *out++ = ' ';
        out = writeHexByte(out, aInstruction.opcode);
        out = writeText(out, twoWords ? "\t" : "\t\t");
    }

    int branchOperand = -1;
    if (const int result =
            writeMnemonicAndOperands(out, branchOperand, dInstruction, fOptions, cache);
        result < 0) {
        line = out;
        return result;
    }

    if ((options & formatDestinationComment) && branchOperand >= 0) {
        const uint32_t destination =
            branchDestination(dInstruction, dInstruction.operands[branchOperand]);
        out = writeText(out, " \t; 0x");
        out = writeHexDigits(out, destination, hexDigitCount(destination));
    }
    *out++ = '\n';
    line = out;
    return resultOk;
}

bool sameOptions(const _formattingOptions &a, const _formattingOptions &b) {
    return a.options == b.options && a.addressFieldWidth == b.addressFieldWidth &&
           std::memcmp(a.addressLabelPrefix, b.addressLabelPrefix, sizeof a.addressLabelPrefix) ==
               0;
}

// Writes all of `text` to `out`. The error indicator is tested as well as the count: a stream
// may claim bytes it dropped.
bool writeAll(FILE *out, const char *text, std::size_t size) {
    return size == 0 || (fwrite(text, 1, size, out) == size && !ferror(out));
}

} // namespace

int formatDisassembledOperand(OperandText &strOperand, int operandNum,
                              const _disassembledInstruction &dInstruction,
                              _formattingOptions fOptions) {
    const int32_t type = dInstruction.instruction->operandTypes[operandNum];
    if (!isKnownOperandType(type)) {
        return resultBadOperandType;
    }
    // Only an address field can make a text longer than any buffer here; one at least as wide
    // as the text's room never fits.
    const bool showsAddressField =
        type == operandLongAddress || type == operandRawWord ||
        ((type == operandBranchOffset || type == operandRelativeOffset) &&
         (fOptions.options & formatAddressLabel));
    const int64_t width = fOptions.addressFieldWidth;
    if (showsAddressField && (width < 0 ? -width : width) >= int64_t{sizeof strOperand.chars}) {
        return resultOutOfMemory;
    }
    char scratch[2 * sizeof strOperand.chars + 64];
    const auto size = static_cast<std::size_t>(
        writeOperand(scratch, operandNum, dInstruction, fOptions) - scratch);
    if (size >= strOperand.chars.size()) {
        return resultOutOfMemory;
    }
    std::memcpy(strOperand.chars.data(), scratch, size);
    strOperand.chars[size] = '\0';
    strOperand.size = size;
    return resultOk;
}

int printDisassembledInstruction(FILE *out, const _assembledInstruction &aInstruction,
                                 const _disassembledInstruction &dInstruction,
                                 _formattingOptions fOptions) {
    if (AVR_Long_Instruction_State == longFirstWordSeen) {
        return resultOk; // the line comes with the second word
    }
    // The line is assembled here and handed to the stream in one write.
    char local[512];
    const std::size_t room = lineRoom(fOptions);
    char *const line = room <= sizeof local ? local : static_cast<char *>(std::malloc(room));
    if (line == nullptr) {
        return resultOutOfMemory;
    }
    char *end = line;
    const int result = writeInstructionLine(end, aInstruction, dInstruction, fOptions);
    // What came before an operand that failed stays written, too.
    const bool written = writeAll(out, line, static_cast<std::size_t>(end - line));
    if (line != local) {
        std::free(line);
    }
    if (result < 0) {
        return result;
    }
    return written ? resultOk : resultWriteError;
}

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
    ListingCache *cache = listing.cache;
    if (cache != nullptr && listing.linesBeforeCache > 0) {
        --listing.linesBeforeCache;
        cache = nullptr;
    }
    if (cache != nullptr && !sameOptions(cache->options, fOptions)) {
        cache->filled.fill(0);
        cache->options = fOptions;
    }
    char *end = listing.text.data() + listing.used;
    const int result = writeInstructionLine(end, aInstruction, dInstruction, fOptions, cache);
    listing.used = static_cast<std::size_t>(end - listing.text.data());
    return result;
}

} // namespace tarnwick
