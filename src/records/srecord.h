/* Motorola S-Records: "STCC<address><data>SS" lines, types S0 to S9. */
#ifndef TARNWICK_SRECORD_H
#define TARNWICK_SRECORD_H

#include <stdint.h>
#include <stdio.h>

#include "record_status.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SRECORD_MAX_DATA_LEN = 32 };

typedef struct {
    uint32_t address;
    uint8_t data[SRECORD_MAX_DATA_LEN];
    int dataLen;
    int type;
    uint8_t checksum;
} SRecord;

/* Hexadecimal digits of the address field, indexed by the record type 0-9. */
extern const int SRecord_Address_Lengths[10];

int New_SRecord(int type, uint32_t address, const uint8_t *data, int dataLen, SRecord *srec);
int Read_SRecord(SRecord *srec, FILE *in);
int Write_SRecord(const SRecord *srec, FILE *out);
void Print_SRecord(const SRecord *srec);
uint8_t Checksum_SRecord(const SRecord *srec);

#ifdef __cplusplus
}
#endif

#endif
