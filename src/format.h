// The listing printer: one decoded instruction becomes one line of text.
#pragma once

#include <array>
#include <cstdio>
#include <string_view>

#include "disasm_types.h"

namespace tarnwick {

// Room for the longest operand text: a label of a 7-character prefix and 8 hexadecimal digits.
struct OperandText {
    std::array<char, 24> chars;
    std::size_t size;

    std::string_view view() const { return {chars.data(), size}; }
};

// The text of operand `operandNum` of `dInstruction`, written into `strOperand` (empty for the
// types that show nothing). resultBadOperandType for a type outside 0-25, with `strOperand`
// untouched; resultOutOfMemory for a text that would not fit.
int formatDisassembledOperand(OperandText &strOperand, int operandNum,
                              const _disassembledInstruction &dInstruction,
                              _formattingOptions fOptions);

// Writes the listing line of the word just decoded (nothing for the first word of a two-word
// instruction). resultWriteError when the output failed, or the formatter's failure code.
int printDisassembledInstruction(FILE *out, const _assembledInstruction &aInstruction,
                                 const _disassembledInstruction &dInstruction,
                                 _formattingOptions fOptions);

} // namespace tarnwick
