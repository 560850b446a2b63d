// The drivers: records of one format become program words, each decoded and printed in turn.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disasm_types.h"

namespace tarnwick {

// In label mode, the byte address of the last word handed to the sink. Until the first word
// there is none, and that word always gets an ".org" line.
extern uint32_t currentAddress;
extern bool currentAddressKnown;

int disassembleAndPrint(FILE *fileOut, const _assembledInstruction &aInstruction,
                        _formattingOptions fOptions);

int disassembleGenericFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);
int disassembleIHexFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);
int disassembleSRecordFile(FILE *fileOut, FILE *fileIn, _formattingOptions fOptions);

// Back to the state of program start. Only tests and fuzz targets call this.
void resetSinkState();

} // namespace tarnwick
