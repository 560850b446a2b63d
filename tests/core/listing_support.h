// Runs program words through the decoder and the line printer, as the sink does, into a string.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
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

// An unbuffered stream into `text`, which takes `room` bytes and then fails every write with
// ENOSPC: each write the caller makes shows at once, and so does a full device.
inline constexpr std::size_t unlimitedRoom = std::numeric_limits<std::size_t>::max();

struct CapturedOutput {
    std::string text;
    std::size_t room = unlimitedRoom;
};

inline FILE *openCapturedOutput(CapturedOutput &output) {
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *data, std::size_t size) -> ssize_t {
        auto &o = *static_cast<CapturedOutput *>(cookie);
        const std::size_t taken = std::min(size, o.room - o.text.size());
        if (taken == 0) {
            errno = ENOSPC;
            return -1;
        }
        o.text.append(data, taken);
        return static_cast<ssize_t>(taken);
    };
    FILE *out = fopencookie(&output, "w", io);
    setvbuf(out, nullptr, _IONBF, 0);
    return out;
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
