// The decoder: program words in input order become decoded instructions. It produces no text.
#pragma once

#include <array>
#include <cstdint>

#include "disasm_types.h"

namespace tarnwick {

// Position in a two-word instruction (call, jmp, two-word lds and sts).
enum : int32_t {
    longIdle = 0,
    longFirstWordSeen = 1,
    longSecondWordSeen = 2,
};

// The two-word state lives for the whole run. Only this module reads and changes it; the rest
// of the program asks the functions below.
extern int32_t AVR_Long_Instruction_State;
extern uint16_t AVR_Long_Instruction_Opcode;
extern uint32_t AVR_Long_Instruction_Data;

// Whether the last word decoded was the first word of a two-word instruction, so that the next
// word is its second word and no line is due yet.
inline bool awaitsSecondWord() {
    return AVR_Long_Instruction_State == longFirstWordSeen;
}

// Whether the word just decoded completed a two-word instruction, whose line shows both words.
// A word listed from its kept text is not decoded and leaves the state as it was: every reader
// decodes a word (or takes two at once) before it asks.
inline bool completedTwoWords() {
    return AVR_Long_Instruction_State == longSecondWordSeen;
}

// The first word of the two-word instruction under way or just completed.
inline uint16_t firstOfTwoWords() {
    return AVR_Long_Instruction_Opcode;
}

// The long operand of the two-word instruction just completed: a byte address for call and jmp,
// a data address for lds and sts.
inline uint32_t longOperand() {
    return AVR_Long_Instruction_Data;
}

// What a run of words listed from kept texts needs of the state, which it keeps in its locals
// for a whole record rather than storing it for every word: whether it may start (no first word
// awaits its second), and the state it leaves. A run that ends with a one-word instruction
// leaves the state idle, as decoding that word would; one that ends with a two-word instruction
// leaves it as disassembleTwoWords does, with its first word and its long operand.
inline void endRunWithOneWordInstruction() {
    AVR_Long_Instruction_State = longIdle;
}

inline void endRunWithTwoWords(uint16_t firstWord, uint32_t operand) {
    AVR_Long_Instruction_State = longSecondWordSeen;
    AVR_Long_Instruction_Opcode = firstWord;
    AVR_Long_Instruction_Data = operand;
}

// The part of a two-word instruction's long operand that its first word settles: the upper bits
// it holds, and whether the operand is a program word address, which the listing shows as a
// byte address.
struct LongOperandPart {
    uint32_t upperBits;
    bool programWordAddress;
};

// The part of the first word just decoded (decodeWord false), as disassembleInstruction and
// disassembleTwoWords take it.
LongOperandPart longOperandPartOf(const _disassembledInstruction &firstWord);

// The long operand that the part and the second word make, as disassembleInstruction and
// disassembleTwoWords join them.
constexpr uint32_t joinLongOperand(const LongOperandPart &part, uint16_t secondWord) {
    const uint32_t data = part.upperBits | secondWord;
    return part.programWordAddress ? data << 1 : data;
}

int disassembleInstruction(_disassembledInstruction *dInstruction,
                           const _assembledInstruction &aInstruction);

// The row and the normalised operands of the word on its own, at its address, leaving the
// two-word state alone. False for the first word of a two-word instruction, whose operand needs
// the word after it.
bool decodeWord(_disassembledInstruction &dInstruction, const _assembledInstruction &aInstruction);

// Both words of a two-word instruction at once, for a caller that has the second word at hand:
// with no first word awaiting its second and `firstWord` a first word (decodeWord false), leaves
// the state as disassembleInstruction does after the two words.
void disassembleTwoWords(const _assembledInstruction &firstWord, uint16_t secondWord);

// When the input ends after the first word of a two-word instruction, that word is no
// instruction of its own: fills `dInstruction` with it as the data word it is (".DW", at its
// address), leaves the state idle and returns true; returns false when no first word waits.
bool takeHeldFirstWord(_disassembledInstruction &dInstruction, _assembledInstruction &aInstruction);

// The plain reference of the match, a linear search of the table (the decoder takes the first
// match from `firstMatchIndex`): index of the first row from `offset` on that matches `opcode`;
// instructionSetSize if none.
int32_t lookupInstruction(uint16_t opcode, int32_t offset);

// The plain reference of an operand's gather (the decoder takes each field by the runs of its
// mask worked out at compile time): the bits of `data` under `mask`, packed from the lowest up.
uint16_t extractDataFromMask(uint16_t data, uint16_t mask);

int disassembleOperands(_disassembledInstruction *dInstruction);

// The first matching row of every 16-bit word, as lookupInstruction(word, 0) gives it.
extern const std::array<uint8_t, 65536> firstMatchIndex;

// Back to the state of program start. Only tests and fuzz targets call this.
void resetDecoderState();

} // namespace tarnwick
