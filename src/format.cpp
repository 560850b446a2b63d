// Operand texts and listing lines, composed from the decoded instruction and the options.
#include "format.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "avr_disasm.h"
#include "number_text.h"

namespace tarnwick {
namespace {

char *writeBranchTarget(char *out, const _disassembledInstruction &dInstruction, int32_t offset,
                        const _formattingOptions &fOptions) {
    if (fOptions.options & formatAddressLabel) {
        return writeTargetLabel(out, labelPrefix(fOptions),
                                branchDestination(dInstruction.address, offset),
                                fOptions.addressFieldWidth);
    }
    *out++ = '.';
    if (offset > 0) {
        *out++ = '+';
    }
    return writeDecimal(out, offset);
}

// A byte's value (0 to 255): the decoder gives no other.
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
    return writeHexPair(out, static_cast<uint32_t>(value));
}

bool isKnownOperandType(int32_t type) {
    return static_cast<uint32_t>(type) < operandTypeCount;
}

char *writeRegister(char *out, int32_t value) {
    *out++ = 'R';
    return writeDecimal(out, value);
}

char *writeIoRegister(char *out, int32_t value) {
    *out++ = '$'; // six bits
    return writeHexPair(out, static_cast<uint32_t>(value));
}

// The text of an operand of the types that writeOperandInline leaves to a call: all but the
// commonest.
TARNWICK_NOINLINE char *writeOtherOperand(char *out, int operandNum,
                                          const _disassembledInstruction &dInstruction,
                                          const _formattingOptions &fOptions) {
    const int32_t value = dInstruction.operands[operandNum];
    switch (dInstruction.instruction->operandTypes[operandNum]) {
    case operandBranchOffset:
    case operandRelativeOffset:
        return writeBranchTarget(out, dInstruction, value, fOptions);
    case operandLongAddress: // the whole address, joined from both words
        out = writeText(out, "0x");
        return writeHexField(out, longOperand(), fOptions.addressFieldWidth);
    case operandDesRound: // four bits
        out = writeText(out, "0x");
        return writeHexPair(out, static_cast<uint32_t>(value));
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

// The text of one operand of a known type; nothing for the empty and ghost slots. The commonest
// types are written in place, where a call per operand cost as much as their text.
// `type` and `value` are those of the operand, which the caller may hold in locals.
TARNWICK_ALWAYS_INLINE char *writeOperandInline(char *out, int32_t type, int32_t value,
                                                int operandNum,
                                                const _disassembledInstruction &dInstruction,
                                                const _formattingOptions &fOptions) {
    switch (type) {
    case operandRegister:
    case operandRegisterFrom16:
    case operandRegisterEven:
    case operandRegisterPairFrom24:
        return writeRegister(out, value);
    case operandIoRegister:
        return writeIoRegister(out, value);
    case operandData:
    case operandComplementedData:
        return writeConstant(out, value, fOptions);
    default:
        return writeOtherOperand(out, operandNum, dInstruction, fOptions);
    }
}

// writeOperandInline out of line, for the callers off the kept texts' path.
TARNWICK_NOINLINE char *writeOperand(char *out, int operandNum,
                                     const _disassembledInstruction &dInstruction,
                                     const _formattingOptions &fOptions) {
    return writeOperandInline(out, dInstruction.instruction->operandTypes[operandNum],
                              dInstruction.operands[operandNum], operandNum, dInstruction,
                              fOptions);
}

} // namespace

// Room for any operand text and for any line: the fixed parts, with at most two fields of
// `addressFieldWidth` digits (the label and one operand) and two label prefixes, and the slack
// of the writers that store whole words: eight bytes of digits, a mnemonic's seven, a kept
// text's copy.
std::size_t operandRoom(const _formattingOptions &fOptions) {
    const int64_t width = fOptions.addressFieldWidth;
    return 40 + static_cast<std::size_t>(width < 0 ? -width : width);
}

std::size_t lineRoom(const _formattingOptions &fOptions) {
    return 120 + 2 * operandRoom(fOptions);
}

int branchOperandOf(const _instructionInfo &row) {
    for (int operandNum = 0; operandNum < row.numOperands; ++operandNum) {
        const int32_t type = row.operandTypes[operandNum];
        if (type == operandBranchOffset || type == operandRelativeOffset) {
            return operandNum;
        }
    }
    return -1;
}

int writeInstructionText(char *&line, const _disassembledInstruction &dInstruction,
                         const _formattingOptions &fOptions, int shownOperands) {
    // The row's counts, types and the operands in locals, which the text's stores cannot reach.
    const _instructionInfo &row = *dInstruction.instruction;
    const int32_t numOperands = row.numOperands;
    const std::array<int32_t, 2> types = {row.operandTypes[0], row.operandTypes[1]};
    const std::array<int32_t, 2> values = {dInstruction.operands[0], dInstruction.operands[1]};
    char *out = writeMnemonic(line, row.mnemonic);
    *out++ = ' ';
    for (int operandNum = 0; operandNum < numOperands; ++operandNum) {
        if (operandNum > 0) {
            out = writeText(out, ", ");
        }
        if (operandNum >= shownOperands) {
            break;
        }
        const int32_t type = types[static_cast<std::size_t>(operandNum)];
        if (!isKnownOperandType(type)) {
            line = out;
            return resultBadOperandType;
        }
        out = writeOperandInline(out, type, values[static_cast<std::size_t>(operandNum)],
                                 operandNum, dInstruction, fOptions);
    }
    line = out;
    return resultOk;
}

int writeOperandText(char *&line, const _disassembledInstruction &dInstruction,
                     const _formattingOptions &fOptions, int operandNum) {
    if (!isKnownOperandType(dInstruction.instruction->operandTypes[operandNum])) {
        return resultBadOperandType;
    }
    line = writeOperand(line, operandNum, dInstruction, fOptions);
    return resultOk;
}

int writeInstructionLine(char *&line, const LineLayout &layout, AddressText &lastAddress,
                         const _assembledInstruction &aInstruction,
                         const _disassembledInstruction &dInstruction,
                         const _formattingOptions &fOptions) {
    // The second word of a two-word instruction shows behind its first.
    const uint16_t opcodes[2] = {firstOfTwoWords(), aInstruction.opcode};
    const std::span<const uint16_t> shown =
        completedTwoWords() ? std::span(opcodes) : std::span(opcodes).last(1);
    char *out = writeLineStart<LineMode::settledByLayout>(line, layout, lastAddress,
                                                          dInstruction.address, shown);

    const int result =
        writeInstructionText(out, dInstruction, fOptions, dInstruction.instruction->numOperands);
    if (result < 0) {
        line = out;
        return result;
    }

    const int branchOperand = branchOperandOf(*dInstruction.instruction);
    if (layout.comments && branchOperand >= 0) {
        out = writeDestinationComment(
            out, branchDestination(dInstruction.address, dInstruction.operands[branchOperand]));
    }
    *out++ = '\n';
    line = out;
    return resultOk;
}

bool writeAll(FILE *out, const char *text, std::size_t size) {
    return size == 0 || (fwrite(text, 1, size, out) == size && !ferror(out));
}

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
    if (awaitsSecondWord()) {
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
    const LineLayout layout = lineLayoutOf(fOptions);
    AddressText noLineBefore{};
    const int result =
        writeInstructionLine(end, layout, noLineBefore, aInstruction, dInstruction, fOptions);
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

} // namespace tarnwick
