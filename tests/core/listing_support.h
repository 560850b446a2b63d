// Runs program words through the decoder and the line printer, as the sink does, into a string.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avr_disasm.h"
#include "format.h"

namespace tarnwick::testing {

inline constexpr int32_t defaultOptions = formatAddress | formatDestinationComment | formatDataHex;

inline _formattingOptions makeOptions(int32_t bits, const char *prefix = "L_") {
    _formattingOptions fOptions{};
    fOptions.options = bits;
    std::memcpy(fOptions.addressLabelPrefix, prefix,
                strnlen(prefix, sizeof fOptions.addressLabelPrefix - 1));
    fOptions.addressFieldWidth = 3;
    return fOptions;
}

struct Word {
    uint32_t address;
    uint16_t opcode;
};

// The listing of `words` from a fresh decoder state; every call must succeed.
inline std::string listWords(const std::vector<Word> &words, const _formattingOptions &fOptions) {
    resetDecoderState();
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    for (const Word &word : words) {
        const _assembledInstruction aInstruction{word.address, word.opcode};
        _disassembledInstruction dInstruction{};
        if (disassembleInstruction(&dInstruction, aInstruction) != resultOk ||
            printDisassembledInstruction(out, aInstruction, dInstruction, fOptions) != resultOk) {
            fclose(out);
            std::free(text);
            return "<failure>";
        }
    }
    fclose(out);
    std::string listing(text, size);
    std::free(text);
    return listing;
}

} // namespace tarnwick::testing
