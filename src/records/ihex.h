/* Intel HEX8 records: ":CCAAAATT<data>SS" lines with 16-bit addresses. */
#ifndef TARNWICK_IHEX_H
#define TARNWICK_IHEX_H

#include <stdint.h>
#include <stdio.h>

#include "record_status.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { IHEX_MAX_DATA_LEN = 255 };

/* The record types, the values of IHexRecord.type that the format defines. The library gives
 * them no meaning: every type is read, written and checked alike. */
enum {
    ihexData = 0,
    ihexEndOfFile = 1,
    ihexExtendedSegmentAddress = 2, /* its value times 16 is the base of the data after it */
    ihexStartSegmentAddress = 3,
    ihexExtendedLinearAddress = 4, /* its value times 65536 is the base of the data after it */
    ihexStartLinearAddress = 5
};

typedef struct {
    uint16_t address;
    uint8_t data[IHEX_MAX_DATA_LEN + 1];
    int dataLen;
    int type;
    uint8_t checksum;
} IHexRecord;

/* New_, Read_ and Write_ return a record status code. A failed read may leave the fields that
 * it reached before the failing test. The writer writes the checksum computed from the fields,
 * never the stored one. Print_ (to standard output) and Checksum_ need a record whose dataLen
 * lies in 0 to 255. */
int New_IHexRecord(int type, uint16_t address, const uint8_t *data, int dataLen,
                   IHexRecord *ihexRecord);
int Read_IHexRecord(IHexRecord *ihexRecord, FILE *in);
int Write_IHexRecord(const IHexRecord *ihexRecord, FILE *out);
void Print_IHexRecord(const IHexRecord *ihexRecord);
uint8_t Checksum_IHexRecord(const IHexRecord *ihexRecord);

#ifdef __cplusplus
}
#endif

#endif
