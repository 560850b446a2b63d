#include "avr_disasm.h"

#include <bit>
#include <cstddef>
#include <utility>

namespace tarnwick {

int32_t AVR_Long_Instruction_State = longIdle;
uint16_t AVR_Long_Instruction_Opcode = 0;
uint32_t AVR_Long_Instruction_Data = 0;

namespace {

// The decoded first word of the two-word instruction under way.
_disassembledInstruction dLongInstruction = {};

// Takes the masked bits a run of adjacent bits at a time: the table's fields have at most three.
constexpr uint16_t gatherBits(uint16_t data, uint16_t mask) {
    uint32_t result = 0;
    uint32_t remaining = mask;
    for (unsigned filled = 0; remaining != 0;) {
        const unsigned low = std::countr_zero(remaining);
        const unsigned length = std::countr_one(remaining >> low);
        const uint32_t run = (1U << length) - 1U;
        result |= ((uint32_t{data} >> low) & run) << filled;
        filled += length;
        remaining &= ~(run << low);
    }
    return static_cast<uint16_t>(result);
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

constexpr bool hasLongAddress(const _instructionInfo &row) {
    for (int slot = 0; slot < row.numOperands; ++slot) {
        if (row.operandTypes[slot] == operandLongAddress) {
            return true;
        }
    }
    return false;
}

// Every normalisation is ((field ^ flip) - bias) * scale + offset: flipping and removing the
// sign bit sign-extends a two's-complement field, flipping all eight bits complements a byte.
struct Normalisation {
    int32_t flip = 0;
    int32_t bias = 0;
    int32_t scale = 1;
    int32_t offset = 0;

    constexpr int32_t apply(int32_t field) const {
        return ((field ^ flip) - bias) * scale + offset;
    }
    constexpr bool operator==(const Normalisation &) const = default;
};

constexpr Normalisation normalisationOf(int32_t operandType) {
    switch (operandType) {
    case operandRegisterFrom16:
        return {.offset = 16};
    case operandRegisterEven:
        return {.scale = 2};
    case operandRegisterPairFrom24:
        return {.scale = 2, .offset = 24};
    case operandBranchOffset: // 7-bit count of words
        return {.flip = 0x40, .bias = 0x40, .scale = 2};
    case operandRelativeOffset: // 12-bit count of words
        return {.flip = 0x800, .bias = 0x800, .scale = 2};
    case operandComplementedData:
        return {.flip = 0xFF};
    default:
        return {};
    }
}

// How the hot path takes one operand out of a word: the field's runs of adjacent mask bits
// (three at most in the table), each shifted down into place, then its normalisation.
struct SlotDecoding {
    std::array<uint16_t, 3> runMasks{};
    std::array<uint8_t, 3> runShifts{};
    std::array<uint8_t, 3> runTargets{};
    Normalisation normalisation;

    constexpr int32_t decode(uint32_t word) const {
        const uint32_t field = ((word >> runShifts[0]) & runMasks[0]) << runTargets[0] |
                               ((word >> runShifts[1]) & runMasks[1]) << runTargets[1] |
                               ((word >> runShifts[2]) & runMasks[2]) << runTargets[2];
        return normalisation.apply(static_cast<int32_t>(field));
    }
    constexpr bool operator==(const SlotDecoding &) const = default;
};

struct RowDecoding {
    std::array<SlotDecoding, 2> slots{};
    bool longAddress = false;
    constexpr bool operator==(const RowDecoding &) const = default;
};

constexpr SlotDecoding slotDecodingOf(uint16_t mask, int32_t operandType) {
    SlotDecoding slot;
    uint32_t remaining = mask;
    unsigned filled = 0;
    for (std::size_t run = 0; remaining != 0 && run < slot.runMasks.size(); ++run) {
        const unsigned low = std::countr_zero(remaining);
        const unsigned length = std::countr_one(remaining >> low);
        const uint32_t bits = (1U << length) - 1U;
        slot.runMasks[run] = static_cast<uint16_t>(bits);
        slot.runShifts[run] = static_cast<uint8_t>(low);
        slot.runTargets[run] = static_cast<uint8_t>(filled);
        filled += length;
        remaining &= ~(bits << low);
    }
    slot.normalisation = normalisationOf(operandType);
    return slot;
}

constexpr std::array<RowDecoding, instructionSetSize> buildRowDecodings() {
    std::array<RowDecoding, instructionSetSize> rows{};
    for (int row = 0; row < instructionSetSize; ++row) {
        const _instructionInfo &info = instructionSet[row];
        for (int slot = 0; slot < 2; ++slot) {
            rows[row].slots[slot] =
                slotDecodingOf(info.operandMasks[slot], info.operandTypes[slot]);
        }
        rows[row].longAddress = hasLongAddress(info);
    }
    return rows;
}

constexpr std::array<RowDecoding, instructionSetSize> rowDecodings = buildRowDecodings();

// The hot path must take every field exactly as the bit gather does.
constexpr bool rowDecodingsAgreeWithGather() {
    for (int row = 0; row < instructionSetSize; ++row) {
        for (int slot = 0; slot < 2; ++slot) {
            const uint16_t mask = instructionSet[row].operandMasks[slot];
            const SlotDecoding plain{rowDecodings[row].slots[slot].runMasks,
                                     rowDecodings[row].slots[slot].runShifts,
                                     rowDecodings[row].slots[slot].runTargets, Normalisation{}};
            for (uint32_t probe : {0x0000U, 0xFFFFU, 0xAAAAU, 0x5555U, 0x1234U, 0xFEDCU}) {
                if (plain.decode(probe) != gatherBits(static_cast<uint16_t>(probe), mask)) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(rowDecodingsAgreeWithGather(), "a field has more runs than the decoder takes");

// What decodeWord takes out of a word of `row`: its row decoding with every slot beyond the
// row's operands (a ghost register, or none) decoding to 0. Many rows share one.
constexpr RowDecoding wordDecodingOf(int row) {
    RowDecoding decoding = rowDecodings[row];
    for (int slot = instructionSet[row].numOperands; slot < 2; ++slot) {
        decoding.slots[slot] = SlotDecoding{};
    }
    return decoding;
}

constexpr std::size_t wordDecodingCount() {
    std::size_t count = 0;
    for (int row = 0; row < instructionSetSize; ++row) {
        bool seen = false;
        for (int before = 0; before < row && !seen; ++before) {
            seen = wordDecodingOf(before) == wordDecodingOf(row);
        }
        count += seen ? 0 : 1;
    }
    return count;
}

// The word decodings that the rows share, each once, and which of them each row takes.
struct WordDecodings {
    std::array<RowDecoding, wordDecodingCount()> shared{};
    std::array<uint8_t, instructionSetSize> ofRow{};
};

constexpr WordDecodings buildWordDecodings() {
    WordDecodings decodings;
    std::size_t count = 0;
    for (int row = 0; row < instructionSetSize; ++row) {
        std::size_t kind = 0;
        while (kind < count && !(decodings.shared[kind] == wordDecodingOf(row))) {
            ++kind;
        }
        if (kind == count) {
            decodings.shared[count++] = wordDecodingOf(row);
        }
        decodings.ofRow[row] = static_cast<uint8_t>(kind);
    }
    return decodings;
}

constexpr WordDecodings wordDecodings = buildWordDecodings();

// The operands of a word of the rows that share decoding `kind`, as the row's RowDecoding takes
// them (and so extractDataFromMask and disassembleOperands, the plain twin), by code made for
// that decoding alone: its shifts, masks and normalisations are constants, and a run or slot
// that takes no bits takes no work. True unless the row's operand needs a second word.
template<std::size_t kind>
bool decodeOperandsOf(uint32_t word, int32_t (&operands)[2]) {
    constexpr RowDecoding decoding = wordDecodings.shared[kind];
    operands[0] = decoding.slots[0].decode(word);
    operands[1] = decoding.slots[1].decode(word);
    return !decoding.longAddress;
}

using OperandDecoder = bool (*)(uint32_t, int32_t (&)[2]);

template<std::size_t... kinds>
constexpr std::array<OperandDecoder, sizeof...(kinds)>
operandDecodersOf(std::index_sequence<kinds...>) {
    return {&decodeOperandsOf<kinds>...};
}

constexpr std::array<OperandDecoder, wordDecodings.shared.size()> operandDecoders =
    operandDecodersOf(std::make_index_sequence<wordDecodings.shared.size()>{});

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
        value = normalisationOf(row.operandTypes[slot]).apply(value);
    }
    return 0;
}

namespace {

// The upper bits of a two-word instruction's long operand, which its first word holds.
uint32_t upperAddressBits(const _disassembledInstruction &firstWord) {
    const _instructionInfo &row = *firstWord.instruction;
    uint32_t bits = 0;
    for (int slot = 0; slot < row.numOperands; ++slot) {
        if (row.operandTypes[slot] == operandLongAddress) {
            bits = static_cast<uint32_t>(firstWord.operands[slot]) << 16;
        }
    }
    return bits;
}

} // namespace

LongOperandPart longOperandPartOf(const _disassembledInstruction &firstWord) {
    return {upperAddressBits(firstWord), holdsProgramWordAddress(*firstWord.instruction)};
}

bool decodeWord(_disassembledInstruction &dInstruction, const _assembledInstruction &aInstruction) {
    const uint16_t word = aInstruction.opcode;
    const uint8_t rowIndex = firstMatchIndex[word];
    dInstruction.address = aInstruction.address;
    dInstruction.instruction = &instructionSet[rowIndex];
    dInstruction.alternateInstruction = nullptr;
    // The fields are taken and normalised in one step, as disassembleOperands would; a slot
    // beyond the row's operands (a ghost register, or none) gives 0.
    return operandDecoders[wordDecodings.ofRow[rowIndex]](word, dInstruction.operands);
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

    if (decodeWord(*dInstruction, aInstruction)) {
        AVR_Long_Instruction_State = longIdle;
        return resultOk;
    }
    // The first word of a two-word instruction: its field holds the upper address bits.
    AVR_Long_Instruction_State = longFirstWordSeen;
    AVR_Long_Instruction_Data = upperAddressBits(*dInstruction);
    dLongInstruction = *dInstruction;
    AVR_Long_Instruction_Opcode = word;
    return resultOk;
}

void disassembleTwoWords(const _assembledInstruction &firstWord, uint16_t secondWord) {
    decodeWord(dLongInstruction, firstWord);
    uint32_t data = upperAddressBits(dLongInstruction) | secondWord;
    if (holdsProgramWordAddress(*dLongInstruction.instruction)) {
        data <<= 1;
    }
    AVR_Long_Instruction_State = longSecondWordSeen;
    AVR_Long_Instruction_Opcode = firstWord.opcode;
    AVR_Long_Instruction_Data = data;
}

bool takeHeldFirstWord(_disassembledInstruction &dInstruction,
                       _assembledInstruction &aInstruction) {
    if (AVR_Long_Instruction_State != longFirstWordSeen) {
        return false;
    }
    constexpr int dataWordRow = instructionSetSize - 1;
    static_assert(instructionSet[dataWordRow].operandTypes[0] == operandRawWord);
    aInstruction = {dLongInstruction.address, AVR_Long_Instruction_Opcode};
    dInstruction = {};
    dInstruction.address = aInstruction.address;
    dInstruction.instruction = &instructionSet[dataWordRow];
    dInstruction.operands[0] = aInstruction.opcode;
    AVR_Long_Instruction_State = longIdle;
    AVR_Long_Instruction_Data = 0;
    return true;
}

void resetDecoderState() {
    AVR_Long_Instruction_State = longIdle;
    dLongInstruction = {};
    AVR_Long_Instruction_Opcode = 0;
    AVR_Long_Instruction_Data = 0;
}

} // namespace tarnwick
