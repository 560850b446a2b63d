// The drivers: records of one format become program words, each decoded and printed in turn.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disasm_types.h"

namespace tarnwick {

int disassembleAndPrint(FILE *fileOut, const _assembledInstruction &aInstruction,
                        _formattingOptions fOptions);

int disassembleGenericFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);
int disassembleIHexFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);
int disassembleSRecordFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);

// Back to the state of program start. Only tests and fuzz targets call this.
void resetSinkState();

} // namespace tarnwick
