// The values that travel between the drivers, the decoder and the listing printer.
#pragma once

#include <cstdint>

#include "avr_instructionset.h"

namespace tarnwick {

// Pipeline result codes: 0 is success, every failure is negative.
enum : int {
    resultOk = 0,
    resultDecodeError = -1,
    resultBadOperandType = -3,
    resultBadInput = -4,
    resultWriteError = -5,
    resultOutOfMemory = -6,
    resultIrrecoverable = -7,
};

// Bits of `_formattingOptions::options`.
enum : int32_t {
    formatAddressLabel = 0x01,
    formatAddress = 0x02,
    formatDestinationComment = 0x04,
    formatDataHex = 0x08,
    formatDataBinary = 0x10,
    formatDataDecimal = 0x20,
    formatOriginalOpcode = 0x40,
};

// One program word with its byte address.
struct _assembledInstruction {
    uint32_t address;
    uint16_t opcode;
};

struct _disassembledInstruction {
    uint32_t address; // of the first word, for a two-word instruction
    const _instructionInfo *instruction;
    int32_t operands[2]; // only the row's first numOperands are written
    const _disassembledInstruction *alternateInstruction;
};

struct _formattingOptions {
    int32_t options;
    char addressLabelPrefix[8];
    // The fewest digits of label addresses, ".org" values, long addresses and raw words: 3 in
    // every run of the program. The formatters take any width, as "%0*X" does, for the tests of
    // their other widths: the paths for a width above eight or below zero serve those alone.
    int32_t addressFieldWidth;
};

} // namespace tarnwick
