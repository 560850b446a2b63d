// The drivers: records of one format become program words, each decoded and printed in turn.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "disasm_types.h"

namespace tarnwick {

struct Listing;

// The per-word sink, one word to `fileOut`: the ".org" line of label mode, decoding, printing,
// and the message of any failure. The drivers list their words so in a listing of their own for
// the whole input, with the texts of the words seen kept; this one composes its line the plain
// way, as their sink does for a word without a kept text, and writes it to `fileOut` before it
// returns.
int disassembleAndPrint(FILE *fileOut, const _assembledInstruction &aInstruction,
                        _formattingOptions fOptions);

// The sink's work for one word in `listing`, without the ".org" line, which depends on the run
// of addresses: resultOk, or the code of the failure, which it reports.
int listWord(Listing &listing, const _assembledInstruction &aInstruction);

// Each lists the whole of `fileIn`, from where it stands, to `fileOut`. A stream with a
// descriptor that its caller made unbuffered before its first read (the program's own input) is
// read in large blocks through the descriptor, after the character that stdio may still hold
// from a push-back; every other stream is read line by line through stdio.
int disassembleGenericFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);
int disassembleIHexFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);
int disassembleSRecordFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);

// What a driver call works in: its listing, with the table of the words' kept texts (some
// 2.2 MB, touched only where texts are made), and its block reader.
struct DriverStorage;
struct DriverStorageFree {
    void operator()(DriverStorage *storage) const;
};
using DriverStorageHandle = std::unique_ptr<DriverStorage, DriverStorageFree>;

// Storage for driver calls; empty when memory is short.
DriverStorageHandle newDriverStorage();

// The drivers above in the caller's storage, for a caller that lists many inputs in one process
// (the fuzz targets): each of those takes storage of its own for every call, which under the
// sanitizers costs more than listing a small input. A call in storage that calls before used
// clears what they left, the index of the kept texts (128 KiB), and lists what a call in fresh
// storage lists.
int disassembleGenericFileWith(DriverStorage &storage, FILE *fileOut, FILE *fileIn,
                               _formattingOptions fOptions);
int disassembleIHexFileWith(DriverStorage &storage, FILE *fileOut, FILE *fileIn,
                            _formattingOptions fOptions);
int disassembleSRecordFileWith(DriverStorage &storage, FILE *fileOut, FILE *fileIn,
                               _formattingOptions fOptions);

// Back to the state of program start. Only tests and fuzz targets call this.
void resetSinkState();

} // namespace tarnwick
