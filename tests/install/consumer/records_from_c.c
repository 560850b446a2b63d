/* A C user of the installed record library: records written, read back and compared. */
#include <stdio.h>
#include <string.h>

#include <tarnwick/atmel_generic.h>
#include <tarnwick/ihex.h>

/* Failed checks are counted, not fatal, so later checks still run; main turns the total into the
   exit status. */
static int failures;

static void expect(int holds, const char *what) {
    if (!holds) {
        fprintf(stderr, "records_from_c: %s\n", what);
        failures++;
    }
}

/* The stream's first line, the stream left at its start for the reader. */
static void first_line(FILE *stream, char *line, int size) {
    /* The stream was just written, and C requires a repositioning call before an update stream may
       be read. */
    rewind(stream);
    /* With nothing to read, an empty string keeps the caller's strcmp defined and makes it report
       a mismatch. */
    if (!fgets(line, size, stream))
        line[0] = '\0';
    rewind(stream);
}

static void ihex_round_trip(FILE *stream) {
    static const uint8_t jmp[] = {0x0C, 0x94};
    IHexRecord written, read;
    char line[64];

    expect(New_IHexRecord(ihexData, 0x0000, jmp, 2, &written) == recordOk, "New_IHexRecord");
    /* The bytes 02, 00, 00, 00, 0C and 94 sum to 0xA2, whose two's complement is 0x5E. */
    expect(Checksum_IHexRecord(&written) == 0x5E, "Checksum_IHexRecord");
    expect(Write_IHexRecord(&written, stream) == recordOk, "Write_IHexRecord");
    first_line(stream, line, sizeof line);
    /* Count 02, address 0000, type 00, data 0C94, checksum 5E. tmpfile opens in binary mode, so
       the CR LF pair is compared untranslated. */
    expect(strcmp(line, ":020000000C945E\r\n") == 0, "the Intel HEX8 line");
    expect(Read_IHexRecord(&read, stream) == recordOk, "Read_IHexRecord");
    expect(read.type == ihexData && read.address == 0 && read.dataLen == 2 &&
               memcmp(read.data, jmp, sizeof jmp) == 0 && read.checksum == 0x5E,
           "the Intel HEX8 record read back");
    /* The single record has been consumed, so this second read must report the end. */
    expect(Read_IHexRecord(&read, stream) == recordEndOfFile, "the end of the Intel HEX8 stream");
    expect(strcmp(Describe_RecordStatus(recordErrorInvalid), "not a valid record") == 0,
           "Describe_RecordStatus");
}

static void generic_round_trip(FILE *stream) {
    AtmelGenericRecord written, read;
    char line[64];

    expect(New_AtmelGenericRecord(0x2A, 0xCFFF, &written) == recordOk, "New_AtmelGenericRecord");
    expect(Write_AtmelGenericRecord(&written, stream) == recordOk, "Write_AtmelGenericRecord");
    first_line(stream, line, sizeof line);
    expect(strcmp(line, "00002A:CFFF\r\n") == 0, "the Atmel Generic line");
    expect(Read_AtmelGenericRecord(&read, stream) == recordOk, "Read_AtmelGenericRecord");
    expect(read.address == 0x2A && read.data == 0xCFFF, "the Atmel Generic record read back");
    /* No record is left either, yet the null pointer must decide the status, not the end of the
       stream. */
    expect(Read_AtmelGenericRecord(NULL, stream) == recordErrorArguments, "an absent record");
}

int main(void) {
    FILE *ihex = tmpfile();
    FILE *generic = tmpfile();
    if (!ihex || !generic) {
        perror("records_from_c: tmpfile");
        return 1;
    }
    ihex_round_trip(ihex);
    generic_round_trip(generic);
    fclose(ihex);
    fclose(generic);
    return failures ? 1 : 0;
}
