#include "avr_disasm.h"

#include <bit>

namespace tarnwick {

int32_t AVR_Long_Instruction_State = longIdle;
_disassembledInstruction dLongInstruction = {};
uint16_t AVR_Long_Instruction_Opcode = 0;
uint32_t AVR_Long_Instruction_Data = 0;

namespace {

constexpr uint16_t gatherBits(uint16_t data, uint16_t mask) {
    uint16_t result = 0;
    for (unsigned bit = 0; mask != 0; ++bit) {
        const unsigned lowest = std::countr_zero(mask);
        result |= static_cast<uint16_t>(((data >> lowest) & 1U) << bit);
        mask &= static_cast<uint16_t>(mask - 1);
    }
    return result;
}

constexpr bool rowMatches(const _instructionInfo &row, uint16_t opcode) {
    uint16_t opcodeSearch = opcode;
    bool ghostRegisterConfirmed = true;
    for (int slot = 0; slot < 2; ++slot) {
        if (row.operandTypes[slot] == operandGhostRegister &&
            gatherBits(opcode, row.operandMasks[slot]) != gatherBits(opcode, row.operandMasks[0])) {
            ghostRegisterConfirmed = false;
        }
        opcodeSearch &= static_cast<uint16_t>(~row.operandMasks[slot]);
    }
    return ghostRegisterConfirmed && opcodeSearch == row.opcodeMask;
}

// Rows are laid down from the last to the first, so an earlier row overwrites a later one and
// every word ends up with its first match. Each row visits only the words its fields allow,
// which keeps the whole build well inside the compiler's constant-evaluation budget.
constexpr std::array<uint8_t, 65536> buildFirstMatchIndex() {
    std::array<uint8_t, 65536> index{};
    for (int row = instructionSetSize - 1; row >= 0; --row) {
        const _instructionInfo &info = instructionSet[row];
        const uint16_t fieldBits = info.operandMasks[0] | info.operandMasks[1];
        const bool hasGhost = info.operandTypes[0] == operandGhostRegister ||
                              info.operandTypes[1] == operandGhostRegister;
        uint16_t fields = 0;
        do {
            const auto word = static_cast<uint16_t>(info.opcodeMask | fields);
            if (!hasGhost || rowMatches(info, word)) {
                index[word] = static_cast<uint8_t>(row);
            }
            fields = static_cast<uint16_t>((fields - fieldBits) & fieldBits);
        } while (fields != 0);
    }
    return index;
}

// call and jmp carry the upper bits of a program word address in their first word; the two-word
// lds and sts carry a data address in the second word alone.
constexpr bool holdsProgramWordAddress(const _instructionInfo &row) {
    for (int slot = 0; slot < row.numOperands; ++slot) {
        if (row.operandTypes[slot] == operandLongAddress) {
            return row.operandMasks[slot] != 0;
        }
    }
    return false;
}

// A count of words in two's complement, as a byte displacement.
constexpr int32_t signedWordsToBytes(int32_t field, int32_t bits) {
    const int32_t half = 1 << (bits - 1);
    return (field >= half ? field - 2 * half : field) * 2;
}

} // namespace

constexpr std::array<uint8_t, 65536> firstMatchIndex = buildFirstMatchIndex();

uint16_t extractDataFromMask(uint16_t data, uint16_t mask) {
    return gatherBits(data, mask);
}

int32_t lookupInstruction(uint16_t opcode, int32_t offset) {
    for (int32_t instructionIndex = offset < 0 ? 0 : offset; instructionIndex < instructionSetSize;
         ++instructionIndex) {
        if (rowMatches(instructionSet[instructionIndex], opcode)) {
            return instructionIndex;
        }
    }
    return instructionSetSize;
}

int disassembleOperands(_disassembledInstruction *dInstruction) {
    if (dInstruction == nullptr || dInstruction->instruction == nullptr) {
        return -1;
    }
    const _instructionInfo &row = *dInstruction->instruction;
    for (int slot = 0; slot < row.numOperands; ++slot) {
        int32_t &value = dInstruction->operands[slot];
        switch (row.operandTypes[slot]) {
        case operandRegisterFrom16:
            value += 16;
            break;
        case operandRegisterEven:
            value *= 2;
            break;
        case operandRegisterPairFrom24:
            value = value * 2 + 24;
            break;
        case operandBranchOffset:
            value = signedWordsToBytes(value, 7);
            break;
        case operandRelativeOffset:
            value = signedWordsToBytes(value, 12);
            break;
        case operandComplementedData:
            value = ~value & 0xFF;
            break;
        default:
            break;
        }
    }
    return 0;
}

int disassembleInstruction(_disassembledInstruction *dInstruction,
                           const _assembledInstruction &aInstruction) {
    if (dInstruction == nullptr) {
        return resultDecodeError;
    }
    const uint16_t word = aInstruction.opcode;

    if (AVR_Long_Instruction_State == longFirstWordSeen) {
        // Whatever word follows a first word is its second word: the low 16 bits of the operand.
        AVR_Long_Instruction_State = longSecondWordSeen;
        AVR_Long_Instruction_Data |= word;
        *dInstruction = dLongInstruction;
        if (holdsProgramWordAddress(*dInstruction->instruction)) {
            AVR_Long_Instruction_Data <<= 1; // the listing shows byte addresses
        }
        return resultOk;
    }

    AVR_Long_Instruction_State = longIdle;
    const _instructionInfo &row = instructionSet[firstMatchIndex[word]];
    dInstruction->address = aInstruction.address;
    dInstruction->instruction = &row;
    dInstruction->alternateInstruction = nullptr;
    for (int slot = 0; slot < row.numOperands; ++slot) {
        const uint16_t field = gatherBits(word, row.operandMasks[slot]);
        dInstruction->operands[slot] = field;
        if (row.operandTypes[slot] == operandLongAddress) {
            AVR_Long_Instruction_State = longFirstWordSeen;
            AVR_Long_Instruction_Data = static_cast<uint32_t>(field) << 16;
        }
    }
    if (disassembleOperands(dInstruction) < 0) {
        return resultDecodeError;
    }
    if (AVR_Long_Instruction_State == longFirstWordSeen) {
        dLongInstruction = *dInstruction;
        AVR_Long_Instruction_Opcode = word;
    }
    return resultOk;
}

void resetDecoderState() {
    AVR_Long_Instruction_State = longIdle;
    dLongInstruction = {};
    AVR_Long_Instruction_Opcode = 0;
    AVR_Long_Instruction_Data = 0;
}

} // namespace tarnwick
