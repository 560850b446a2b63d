/* Motorola S-Records: "STCC<address><data>SS" lines, types S0 to S9. */
#ifndef TARNWICK_SRECORD_H
#define TARNWICK_SRECORD_H

#include <stdint.h>
#include <stdio.h>

#include "record_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most data bytes a line can carry: its count byte (at most 0xFF) also covers the address
 * and the checksum, so S1 lines hold up to 252 bytes, S2 lines 251 and S3 lines 250. */
enum { SRECORD_MAX_DATA_LEN = 252 };

/* The record types S0 to S9, the values of SRecord.type. The number in a name is the width of
 * the type's address field in bits (S0 has 16, S4 32); the library tells the types apart by
 * that width alone. */
enum {
    srecordHeader = 0,
    srecordData16 = 1,
    srecordData24 = 2,
    srecordData32 = 3,
    srecordReserved = 4,
    srecordCount16 = 5, /* the address holds the number of data records before it */
    srecordCount24 = 6,
    srecordTermination32 = 7, /* closes S3 data; the address is the start address */
    srecordTermination24 = 8, /* closes S2 data */
    srecordTermination16 = 9  /* closes S1 data */
};

typedef struct {
    uint32_t address;
    uint8_t data[SRECORD_MAX_DATA_LEN];
    int dataLen;
    int type;
    uint8_t checksum;
} SRecord;

/* Hexadecimal digits of the address field, indexed by the record type 0-9. */
extern const int SRecord_Address_Lengths[10];

/* New_, Read_ and Write_ return a record status code. New_ refuses (recordErrorArguments), and
 * Write_ does not write (recordErrorInvalid), a type outside 0 to 9, an address wider than its
 * type's field, or a dataLen whose count would pass 0xFF: the address bytes, dataLen and the
 * checksum byte together. Read_ takes any line whose count and text agree, so headers (S0) of
 * any length too. A failed read may leave the fields that it reached before the failing test.
 * The writer writes the checksum computed from the fields, never the stored one. Print_ (to
 * standard output) and Checksum_ need a record whose type lies in 0 to 9 and dataLen in 0 to
 * SRECORD_MAX_DATA_LEN. */
int New_SRecord(int type, uint32_t address, const uint8_t *data, int dataLen, SRecord *srec);
int Read_SRecord(SRecord *srec, FILE *in);
int Write_SRecord(const SRecord *srec, FILE *out);
void Print_SRecord(const SRecord *srec);
uint8_t Checksum_SRecord(const SRecord *srec);

#ifdef __cplusplus
}
#endif

#endif
