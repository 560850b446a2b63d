/* Atmel Generic records: one "AAAAAA:DDDD" line, a 24-bit address and a 16-bit word. */
#ifndef TARNWICK_ATMEL_GENERIC_H
#define TARNWICK_ATMEL_GENERIC_H

#include <stdint.h>
#include <stdio.h>

#include "record_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t address;
    uint16_t data;
} AtmelGenericRecord;

/* Every function but the printer returns a record status code. The reader takes at most 15
 * characters of a line per call (a longer line comes in pieces) and leaves the record unchanged
 * unless it returns recordOk. The printer writes to standard output. */
int New_AtmelGenericRecord(uint32_t address, uint16_t data, AtmelGenericRecord *genericRecord);
int Read_AtmelGenericRecord(AtmelGenericRecord *genericRecord, FILE *in);
int Write_AtmelGenericRecord(const AtmelGenericRecord *genericRecord, FILE *out);
void Print_AtmelGenericRecord(const AtmelGenericRecord *genericRecord);

#ifdef __cplusplus
}
#endif

#endif
