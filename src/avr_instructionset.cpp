/*
 * Proves at compile time that the instruction table keeps the rules the decoder relies on, so a
 * bad row stops the build and nothing runs later.
 */
#include "avr_instructionset.h"

#include <bit>
#include <string_view>

namespace tarnwick {
namespace {

// These rows print one register but match only when both register fields agree: 0x2455 has 5 in
// each, so it is clr, not eor.
constexpr bool isGhostAlias(std::string_view mnemonic) {
    return mnemonic == "clr" || mnemonic == "lsl" || mnemonic == "rol" || mnemonic == "tst";
}

// What every row must hold for the decoder's first-match search and the index built from it.
constexpr bool rowIsWellFormed(const _instructionInfo &row) {
    const uint16_t fieldBits = row.operandMasks[0] | row.operandMasks[1];
    // A word is compared after its field bits are cleared, so a pattern bit inside a field could
    // never match.
    if ((row.opcodeMask & fieldBits) != 0 || (row.operandMasks[0] & row.operandMasks[1]) != 0) {
        return false;
    }
    if (row.numOperands < 0 || row.numOperands > 2) {
        return false;
    }
    for (int slot = 0; slot < 2; ++slot) {
        const int32_t type = row.operandTypes[slot];
        if (type < operandNone || type >= operandTypeCount) {
            return false;
        }
        const bool ghost = slot == 1 && row.numOperands == 1 && isGhostAlias(row.mnemonic);
        if (ghost) {
            // 0x020F is the second register's five-bit field: bit 9 above bits 3 to 0.
            if (type != operandGhostRegister || row.operandMasks[slot] != 0x020F) {
                return false;
            }
        } else if (slot >= row.numOperands) {
            if (type != operandNone || row.operandMasks[slot] != 0) {
                return false;
            }
        } else if (type == operandNone || type == operandGhostRegister) {
            return false;
        }
    }
    // Six characters and the NUL fill `mnemonic[7]`.
    return std::string_view(row.mnemonic).size() <= 6;
}

constexpr bool allRowsWellFormed() {
    for (const auto &row : instructionSet) {
        if (!rowIsWellFormed(row)) {
            return false;
        }
    }
    return true;
}

static_assert(instructionSet.size() == 145);
static_assert(allRowsWellFormed(), "a row has pattern bits inside its fields, overlapping fields, "
                                   "or a misplaced empty or ghost slot");
// Clearing all sixteen bits leaves 0, which equals the pattern, so every search ends on a row.
static_assert(std::string_view(instructionSet.back().mnemonic) == ".DW" &&
                  instructionSet.back().opcodeMask == 0x0000 &&
                  instructionSet.back().operandMasks[0] == 0xFFFF,
              "the last row must match every word");

} // namespace
} // namespace tarnwick
