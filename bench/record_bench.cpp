// Record reading: whole streams of the records that real images hold, read one record a call as
// the listing does, from memory so that the figure is the parser's and not the disk's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "atmel_generic.h"
#include "ihex.h"
#include "srecord.h"

namespace {

constexpr int recordCount = 4096;

// Bytes of no pattern, the same on every run.
std::uint8_t nextByte(std::uint32_t &state) {
    state = state * 1664525U + 1013904223U;
    return static_cast<std::uint8_t>(state >> 24);
}

// The text that `write` gives through a memory stream.
template<typename Writer>
std::string writtenText(Writer write) {
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    write(out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// 16 data bytes a line, as the AVR toolchain writes Intel HEX8.
std::string ihexText() {
    return writtenText([](std::FILE *out) {
        std::uint32_t state = 1;
        IHexRecord record;
        for (int i = 0; i < recordCount; ++i) {
            std::uint8_t data[16];
            for (auto &byte : data) {
                byte = nextByte(state);
            }
            New_IHexRecord(0, static_cast<std::uint16_t>(i * 16), data, 16, &record);
            Write_IHexRecord(&record, out);
        }
    });
}

// S3 records of 32 data bytes.
std::string srecordText() {
    return writtenText([](std::FILE *out) {
        std::uint32_t state = 1;
        SRecord record;
        for (int i = 0; i < recordCount; ++i) {
            std::uint8_t data[32];
            for (auto &byte : data) {
                byte = nextByte(state);
            }
            New_SRecord(3, static_cast<std::uint32_t>(i * 32), data, 32, &record);
            Write_SRecord(&record, out);
        }
    });
}

// One word a line.
std::string atmelGenericText() {
    return writtenText([](std::FILE *out) {
        std::uint32_t state = 1;
        AtmelGenericRecord record;
        for (int i = 0; i < recordCount; ++i) {
            const auto word = static_cast<std::uint16_t>(nextByte(state) << 8 | nextByte(state));
            New_AtmelGenericRecord(static_cast<std::uint32_t>(i), word, &record);
            Write_AtmelGenericRecord(&record, out);
        }
    });
}

template<typename Record, int (*Read)(Record *, std::FILE *)>
void readAll(benchmark::State &state, std::string text, int wordsPerRecord) {
    Record record;
    for (auto _ : state) {
        std::FILE *in = fmemopen(text.data(), text.size(), "r");
        int records = 0;
        while (Read(&record, in) == recordOk) {
            benchmark::DoNotOptimize(record);
            ++records;
        }
        std::fclose(in);
        if (records != recordCount) {
            state.SkipWithError("a generated record did not read back");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * recordCount * wordsPerRecord);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel("items are program words");
}

void BM_Read_IHexRecord(benchmark::State &state) {
    readAll<IHexRecord, Read_IHexRecord>(state, ihexText(), 8);
}
BENCHMARK(BM_Read_IHexRecord);

void BM_Read_SRecord(benchmark::State &state) {
    readAll<SRecord, Read_SRecord>(state, srecordText(), 16);
}
BENCHMARK(BM_Read_SRecord);

void BM_Read_AtmelGenericRecord(benchmark::State &state) {
    readAll<AtmelGenericRecord, Read_AtmelGenericRecord>(state, atmelGenericText(), 1);
}
BENCHMARK(BM_Read_AtmelGenericRecord);

} // namespace
