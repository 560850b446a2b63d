// Per-word costs of the listing's hot path: decoding, line formatting, record reading.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "avr_disasm.h"
#include "file.h"
#include "format.h"
#include "word_texts.h"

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

// The drivers' path: lines composed in the run's listing from the texts kept for each word,
// written in large writes. After the first pass every word finds its text.
void BM_List(benchmark::State &state) {
    const auto words = sampleWords();
    const _formattingOptions fOptions = optionsFor(static_cast<int32_t>(state.range(0)));
    FILE *out = std::fopen("/dev/null", "w");
    const ListingStorage listing = newListing(out, fOptions);
    resetDecoderState();
    for (auto _ : state) {
        uint32_t address = 0;
        for (uint16_t word : words) {
            listWord(*listing, {address, word});
            address += 2;
        }
        flushListing(listing->buffer);
    }
    std::fclose(out);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_List)
    ->Arg(formatAddress | formatDestinationComment | formatDataHex)
    ->Arg(formatAddress | formatDestinationComment | formatDataBinary | formatOriginalOpcode)
    ->Arg(formatAddressLabel | formatDestinationComment | formatDataHex);

} // namespace
} // namespace tarnwick
