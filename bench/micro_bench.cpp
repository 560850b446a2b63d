// Per-word costs of the listing's hot path: decoding, line formatting, record reading.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "avr_disasm.h"
#include "format.h"

namespace tarnwick {
namespace {

// A realistic instruction mix: every word that is some instruction's first match, in order.
std::vector<uint16_t> sampleWords() {
    std::vector<uint16_t> words;
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        words.push_back(static_cast<uint16_t>(word));
    }
    return words;
}

_formattingOptions optionsFor(int32_t bits) {
    _formattingOptions fOptions{};
    fOptions.options = bits;
    std::strcpy(fOptions.addressLabelPrefix, "L_");
    fOptions.addressFieldWidth = 3;
    return fOptions;
}

void BM_Decode(benchmark::State &state) {
    const auto words = sampleWords();
    resetDecoderState();
    _disassembledInstruction d{};
    for (auto _ : state) {
        uint32_t address = 0;
        for (uint16_t word : words) {
            disassembleInstruction(&d, {address, word});
            benchmark::DoNotOptimize(d);
            address += 2;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_Decode);

// The public printer alone: one write to the stream per line.
void BM_DecodeAndPrint(benchmark::State &state) {
    const auto words = sampleWords();
    const _formattingOptions fOptions = optionsFor(static_cast<int32_t>(state.range(0)));
    FILE *out = std::fopen("/dev/null", "w");
    std::vector<char> buffer(1 << 16);
    setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    resetDecoderState();
    _disassembledInstruction d{};
    for (auto _ : state) {
        uint32_t address = 0;
        for (uint16_t word : words) {
            const _assembledInstruction a{address, word};
            disassembleInstruction(&d, a);
            printDisassembledInstruction(out, a, d, fOptions);
            address += 2;
        }
    }
    std::fclose(out);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_DecodeAndPrint)
    ->Arg(formatAddress | formatDestinationComment | formatDataHex)
    ->Arg(formatAddress | formatDestinationComment | formatDataBinary | formatOriginalOpcode)
    ->Arg(formatAddressLabel | formatDestinationComment | formatDataHex);

// The drivers' path: lines assembled in a listing buffer, with kept texts, written in large
// writes. The words are every word in turn, so kept texts help little here.
void BM_DecodeAndList(benchmark::State &state) {
    const auto words = sampleWords();
    const _formattingOptions fOptions = optionsFor(static_cast<int32_t>(state.range(0)));
    FILE *out = std::fopen("/dev/null", "w");
    ListingCache cache;
    ListingBuffer listing(out, &cache);
    resetDecoderState();
    _disassembledInstruction d{};
    for (auto _ : state) {
        uint32_t address = 0;
        for (uint16_t word : words) {
            const _assembledInstruction a{address, word};
            disassembleInstruction(&d, a);
            printDisassembledInstruction(listing, a, d, fOptions);
            address += 2;
        }
        flushListing(listing);
    }
    std::fclose(out);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_DecodeAndList)
    ->Arg(formatAddress | formatDestinationComment | formatDataHex)
    ->Arg(formatAddress | formatDestinationComment | formatDataBinary | formatOriginalOpcode)
    ->Arg(formatAddressLabel | formatDestinationComment | formatDataHex);

} // namespace
} // namespace tarnwick
