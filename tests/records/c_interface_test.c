/* The record headers compile as C11, and the library links into a C program. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "atmel_generic.h"
#include "ihex.h"
#include "record_status.h"
#include "srecord.h"

/* Static storage starts at zero; expect adds to it and main makes the exit status from it. */
static int failures;

static void expect(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const uint8_t data[2] = {0x0C, 0x94};
    AtmelGenericRecord generic;
    IHexRecord ihex;
    SRecord srec;
    FILE *stream = tmpfile();
    if (stream == NULL) {
        fprintf(stderr, "no temporary file\n");
        return 1;
    }

    expect(New_AtmelGenericRecord(0x2A, 0xCFFF, &generic) == recordOk, "New_AtmelGenericRecord");
    expect(New_IHexRecord(ihexData, 0, data, 2, &ihex) == recordOk, "New_IHexRecord");
    /* Count 02 + data 0C + 94 = A2, and 0x100 - 0xA2 = 0x5E. The S-Record below has the same data,
       but its count is 05 and its sum A5 is only inverted, which gives 5A. */
    expect(Checksum_IHexRecord(&ihex) == 0x5E, "Checksum_IHexRecord");
    expect(New_SRecord(srecordData16, 0, data, 2, &srec) == recordOk, "New_SRecord");
    expect(Checksum_SRecord(&srec) == 0x5A, "Checksum_SRecord");
    expect(SRecord_Address_Lengths[3] == 8, "SRecord_Address_Lengths");

    /* Three formats share one stream. Each reader takes one line of its own format, so the reads
       below must keep the order of these writes. */
    expect(Write_AtmelGenericRecord(&generic, stream) == recordOk, "Write_AtmelGenericRecord");
    expect(Write_IHexRecord(&ihex, stream) == recordOk, "Write_IHexRecord");
    expect(Write_SRecord(&srec, stream) == recordOk, "Write_SRecord");
    /* C requires a repositioning call between writing to a stream and reading from it; this one
       also returns to the first line. */
    rewind(stream);
    expect(Read_AtmelGenericRecord(&generic, stream) == recordOk && generic.data == 0xCFFF,
           "Read_AtmelGenericRecord");
    expect(Read_IHexRecord(&ihex, stream) == recordOk && ihex.dataLen == 2 && ihex.type == ihexData,
           "Read_IHexRecord");
    expect(Read_SRecord(&srec, stream) == recordOk && srec.data[1] == 0x94 &&
               srec.type == srecordData16,
           "Read_SRecord");
    /* Three lines were written and three read, so a fourth read must find the end. */
    expect(Read_SRecord(&srec, stream) == recordEndOfFile, "recordEndOfFile");
    expect(strcmp(Describe_RecordStatus(recordEndOfFile), "end of file") == 0,
           "Describe_RecordStatus");
    fclose(stream);
    return failures == 0 ? 0 : 1;
}
