// The AVR instruction set as one constant table of bit patterns, searched first match first.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick {

// What an operand slot of a table row holds; the values are shared by decoder and formatter.
enum : int32_t {
    operandNone = 0,
    operandGhostRegister = 1, // a second register field that must equal the first; matching only
    operandRegister = 2,
    operandRegisterFrom16 = 3,
    operandRegisterEven = 4,
    operandRegisterPairFrom24 = 5,
    operandBranchOffset = 6,
    operandRelativeOffset = 7,
    operandLongAddress = 8,
    operandIoRegister = 9,
    operandData = 10,
    operandDesRound = 11,
    operandComplementedData = 12,
    operandBitNumber = 13,
    operandRawWord = 14,
    operandX = 15,
    operandXPostIncrement = 16,
    operandXPreDecrement = 17,
    operandY = 18,
    operandYPostIncrement = 19,
    operandYPreDecrement = 20,
    operandYDisplacement = 21,
    operandZ = 22,
    operandZPostIncrement = 23,
    operandZPreDecrement = 24,
    operandZDisplacement = 25,
};

inline constexpr int32_t operandTypeCount = 26;

// One instruction pattern. `opcodeMask` is the value a word must have once the bits of both
// operand fields are cleared: a pattern to compare with, not a mask to apply.
struct _instructionInfo {
    char mnemonic[7];
    uint16_t opcodeMask;
    int32_t numOperands;
    uint16_t operandMasks[2];
    int32_t operandTypes[2];
};

inline constexpr int instructionSetSize = 145;

extern const std::array<_instructionInfo, instructionSetSize> instructionSet;

} // namespace tarnwick
