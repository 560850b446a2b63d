// The listing printer: one decoded instruction becomes one line of text.
#pragma once

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "disasm_types.h"
#include "line_layout.h"

namespace tarnwick {

// Room for the longest operand text: a label of an 8-character prefix and 16 hexadecimal digits
// (the widest address field the listing supports in full; 3 in every run of the program).
struct OperandText {
    std::array<char, 32> chars;
    std::size_t size;

    std::string_view view() const { return {chars.data(), size}; }
};

// The plain reference of one operand's text (the listing itself composes its lines in place):
// the text of operand `operandNum` of `dInstruction`, written into `strOperand` (empty for the
// types that show nothing). resultBadOperandType for a type outside 0-25, with `strOperand`
// untouched; resultOutOfMemory for a text that would not fit.
int formatDisassembledOperand(OperandText &strOperand, int operandNum,
                              const _disassembledInstruction &dInstruction,
                              _formattingOptions fOptions);

// The line of the word just decoded, composed the plain way and handed to `out` in one write
// (the drivers compose theirs in a listing); nothing for the first word of a two-word
// instruction. resultWriteError when the output failed, or the formatter's code.
int printDisassembledInstruction(FILE *out, const _assembledInstruction &aInstruction,
                                 const _disassembledInstruction &dInstruction,
                                 _formattingOptions fOptions);

// The pieces that the listing and its kept texts compose lines from.

// The room that any operand text, and any line, needs under `fOptions`, slack included.
std::size_t operandRoom(const _formattingOptions &fOptions);
std::size_t lineRoom(const _formattingOptions &fOptions);

// The first operand that is a relative branch, jump or call target, or -1.
int branchOperandOf(const _instructionInfo &row);

// Writes the mnemonic, a blank and the first `shownOperands` operands with their separators (and
// the separator before the next operand, if the row has one) at `line`, and moves it past them.
// On a bad operand type the text stops after the separator before that operand.
int writeInstructionText(char *&line, const _disassembledInstruction &dInstruction,
                         const _formattingOptions &fOptions, int shownOperands);

// Writes the text of operand `operandNum` at `line` and moves it past it; resultBadOperandType
// for a type outside 0-25, with nothing written.
int writeOperandText(char *&line, const _disassembledInstruction &dInstruction,
                     const _formattingOptions &fOptions, int operandNum);

// The plain composition of a line: writes the whole listing line at `line` (room: lineRoom) and
// moves it past the text, for the word just decoded when that is not the first word of a
// two-word instruction. `layout` is that of `fOptions`; `lastAddress` holds the address field of
// the line before, if there is one (else AddressText{}).
int writeInstructionLine(char *&line, const LineLayout &layout, AddressText &lastAddress,
                         const _assembledInstruction &aInstruction,
                         const _disassembledInstruction &dInstruction,
                         const _formattingOptions &fOptions);

// Writes all of `text` to `out`. The error indicator is tested as well as the count: a stream
// may claim bytes it dropped.
bool writeAll(FILE *out, const char *text, std::size_t size);

} // namespace tarnwick
