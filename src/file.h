// The drivers: records of one format become program words, each decoded and printed in turn.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disasm_types.h"

namespace tarnwick {

// The plain reference of the per-word sink, one word straight to `fileOut` (the drivers list
// through a listing of their own): the ".org" line of label mode, decoding, printing, and the
// message of any failure.
int disassembleAndPrint(FILE *fileOut, const _assembledInstruction &aInstruction,
                        _formattingOptions fOptions);

// Each lists the whole of `fileIn`, from where it stands, to `fileOut`. A stream with a
// descriptor that its caller made unbuffered before its first read (the program's own input) is
// read in large blocks through the descriptor, after the character that stdio may still hold
// from a push-back; every other stream is read line by line through stdio.
int disassembleGenericFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);
int disassembleIHexFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);
int disassembleSRecordFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);

// Back to the state of program start. Only tests and fuzz targets call this.
void resetSinkState();

} // namespace tarnwick
