#include "format.h"

#include <cstring>
#include <string_view>

#include "avr_disasm.h"

namespace tarnwick {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Writes text into a fixed span of characters. With a stream behind it, a full span is written
// out and reused, so a line of any length gets through; without one, text that does not fit
// marks the cursor as failed and the caller checks once at the end.
struct TextCursor {
    char *begin;
    char *pos;
    char *end;
    FILE *sink = nullptr;
    bool failed = false;

    void put(char c) {
        if (pos == end && !spill()) {
            return;
        }
        *pos++ = c;
    }
    void append(std::string_view text) {
        for (char c : text) {
            put(c);
        }
    }
    void fill(char c, int64_t count) {
        for (; count > 0 && !failed; --count) {
            put(c);
        }
    }
    // Hands what is held to the stream; false once anything failed.
    bool flush() {
        const auto size = static_cast<std::size_t>(pos - begin);
        pos = begin;
        if (sink == nullptr || failed) {
            return !failed;
        }
        // The error indicator as well as the count: a stream may claim every byte it dropped.
        if (size != 0 && (fwrite(begin, 1, size, sink) != size || ferror(sink))) {
            failed = true;
        }
        return !failed;
    }

private:
    bool spill() {
        if (sink == nullptr) {
            failed = true;
        }
        return flush();
    }
};

int hexDigitCount(uint32_t value) {
    int digits = 1;
    while (value >>= 4) {
        ++digits;
    }
    return digits;
}

void appendHexDigits(TextCursor &text, uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        text.put(hexDigits[(value >> shift) & 0xF]);
    }
}

// "%0*X": at least `width` digits, zero-padded; a negative width pads with blanks on the right.
void appendHexField(TextCursor &text, uint32_t value, int32_t width) {
    const int digits = hexDigitCount(value);
    if (width >= 0) {
        text.fill('0', int64_t{width} - digits);
        appendHexDigits(text, value, digits);
    } else {
        appendHexDigits(text, value, digits);
        text.fill(' ', -int64_t{width} - digits);
    }
}

// "%d"
void appendDecimal(TextCursor &text, int32_t value) {
    char digits[10];
    int count = 0;
    uint32_t magnitude =
        value < 0 ? 0U - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        text.put('-');
    }
    while (count > 0) {
        text.put(digits[--count]);
    }
}

std::string_view labelPrefix(const _formattingOptions &fOptions) {
    return {fOptions.addressLabelPrefix,
            strnlen(fOptions.addressLabelPrefix, sizeof fOptions.addressLabelPrefix)};
}

uint32_t branchDestination(const _disassembledInstruction &dInstruction, int32_t offset) {
    return dInstruction.address + static_cast<uint32_t>(offset) + 2U;
}

void appendBranchTarget(TextCursor &text, const _disassembledInstruction &dInstruction,
                        int32_t offset, const _formattingOptions &fOptions) {
    if (fOptions.options & formatAddressLabel) {
        text.append(labelPrefix(fOptions));
        appendHexField(text, branchDestination(dInstruction, offset), fOptions.addressFieldWidth);
        return;
    }
    text.put('.');
    if (offset > 0) {
        text.put('+');
    }
    appendDecimal(text, offset);
}

void appendConstant(TextCursor &text, int32_t value, const _formattingOptions &fOptions) {
    if (fOptions.options & formatDataBinary) {
        text.append("0b");
        for (int bit = 7; bit >= 0; --bit) {
            text.put(((value >> bit) & 1) ? '1' : '0');
        }
    } else if (fOptions.options & formatDataDecimal) {
        appendDecimal(text, value);
    } else {
        text.append("0x");
        appendHexField(text, static_cast<uint32_t>(value), 2);
    }
}

void appendRegister(TextCursor &text, int32_t value) {
    text.put('R');
    appendDecimal(text, value);
}

// The operand's text; false when its type is unknown.
bool appendOperand(TextCursor &text, int operandNum, const _disassembledInstruction &dInstruction,
                   const _formattingOptions &fOptions) {
    const int32_t value = dInstruction.operands[operandNum];
    switch (dInstruction.instruction->operandTypes[operandNum]) {
    case operandNone:
    case operandGhostRegister:
        return true;
    case operandRegister:
    case operandRegisterFrom16:
    case operandRegisterEven:
    case operandRegisterPairFrom24:
        appendRegister(text, value);
        return true;
    case operandBranchOffset:
    case operandRelativeOffset:
        appendBranchTarget(text, dInstruction, value, fOptions);
        return true;
    case operandLongAddress:
        text.append("0x");
        appendHexField(text, AVR_Long_Instruction_Data, fOptions.addressFieldWidth);
        return true;
    case operandIoRegister:
        text.put('$');
        appendHexField(text, static_cast<uint32_t>(value), 2);
        return true;
    case operandData:
    case operandComplementedData:
        appendConstant(text, value, fOptions);
        return true;
    case operandDesRound:
        text.append("0x");
        appendHexField(text, static_cast<uint32_t>(value), 2);
        return true;
    case operandBitNumber:
        appendDecimal(text, value);
        return true;
    case operandRawWord:
        text.append("0x");
        appendHexField(text, static_cast<uint32_t>(value), fOptions.addressFieldWidth);
        return true;
    case operandX:
        text.append("X");
        return true;
    case operandXPostIncrement:
        text.append("X+");
        return true;
    case operandXPreDecrement:
        text.append("-X");
        return true;
    case operandY:
        text.append("Y");
        return true;
    case operandYPostIncrement:
        text.append("Y+");
        return true;
    case operandYPreDecrement:
        text.append("-Y");
        return true;
    case operandYDisplacement:
        text.append("Y+");
        appendDecimal(text, value);
        return true;
    case operandZ:
        text.append("Z");
        return true;
    case operandZPostIncrement:
        text.append("Z+");
        return true;
    case operandZPreDecrement:
        text.append("-Z");
        return true;
    case operandZDisplacement:
        text.append("Z+");
        appendDecimal(text, value);
        return true;
    default:
        return false;
    }
}

} // namespace

int formatDisassembledOperand(OperandText &strOperand, int operandNum,
                              const _disassembledInstruction &dInstruction,
                              _formattingOptions fOptions) {
    const int32_t type = dInstruction.instruction->operandTypes[operandNum];
    if (static_cast<uint32_t>(type) >= operandTypeCount) {
        return resultBadOperandType;
    }
    OperandText text;
    char *const begin = text.chars.data();
    TextCursor cursor{begin, begin, begin + text.chars.size() - 1}; // room for the NUL
    appendOperand(cursor, operandNum, dInstruction, fOptions);
    if (cursor.failed) {
        return resultOutOfMemory;
    }
    *cursor.pos = '\0';
    text.size = static_cast<std::size_t>(cursor.pos - begin);
    strOperand = text;
    return resultOk;
}

int printDisassembledInstruction(FILE *out, const _assembledInstruction &aInstruction,
                                 const _disassembledInstruction &dInstruction,
                                 _formattingOptions fOptions) {
    if (AVR_Long_Instruction_State == longFirstWordSeen) {
        return resultOk; // the line comes with the second word
    }
    // The line is assembled here and handed to the stream in one write.
    char buffer[160];
    TextCursor line{buffer, buffer, buffer + sizeof buffer, out};
    const int32_t options = fOptions.options;

    if (options & formatAddressLabel) {
        line.append(labelPrefix(fOptions));
        appendHexField(line, dInstruction.address, fOptions.addressFieldWidth);
        line.append(": ");
    } else if (options & formatAddress) {
        const int digits = hexDigitCount(dInstruction.address);
        line.fill(' ', 4 - digits);
        appendHexDigits(line, dInstruction.address, digits);
        line.append(":\t");
    }

    if ((options & formatOriginalOpcode) && !(options & formatAddressLabel)) {
        if (AVR_Long_Instruction_State == longSecondWordSeen) {
            appendHexDigits(line, AVR_Long_Instruction_Opcode >> 8, 2);
            line.put(' ');
            appendHexDigits(line, AVR_Long_Instruction_Opcode & 0xFFU, 2);
            line.put(' ');
            appendHexDigits(line, aInstruction.opcode >> 8, 2);
            line.put(' ');
            appendHexDigits(line, aInstruction.opcode & 0xFFU, 2);
            line.put('\t');
        } else {
            appendHexDigits(line, aInstruction.opcode >> 8, 2);
            line.put(' ');
            appendHexDigits(line, aInstruction.opcode & 0xFFU, 2);
            line.append("\t\t");
        }
    }

    const _instructionInfo &row = *dInstruction.instruction;
    line.append(row.mnemonic);
    line.put(' ');

    for (int operandNum = 0; operandNum < row.numOperands; ++operandNum) {
        if (operandNum > 0) {
            line.append(", ");
        }
        OperandText operand;
        const int result = formatDisassembledOperand(operand, operandNum, dInstruction, fOptions);
        if (result < 0) {
            line.flush(); // what came before the failed operand stays written
            return result;
        }
        line.append(operand.view());
    }

    if (options & formatDestinationComment) {
        for (int operandNum = 0; operandNum < row.numOperands; ++operandNum) {
            const int32_t type = row.operandTypes[operandNum];
            if (type == operandBranchOffset || type == operandRelativeOffset) {
                const uint32_t destination =
                    branchDestination(dInstruction, dInstruction.operands[operandNum]);
                line.append(" \t; 0x");
                appendHexDigits(line, destination, hexDigitCount(destination));
                break;
            }
        }
    }
    line.put('\n');
    return line.flush() ? resultOk : resultWriteError;
}

} // namespace tarnwick
