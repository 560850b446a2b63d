/* ihex2srec: converts an Intel HEX8 program image to Motorola S-records, with the record
 * library of Tarnwick.
 *
 *   ihex2srec INPUT.hex [OUTPUT.srec]      (INPUT "-" is standard input; OUTPUT defaults to
 *                                           standard output)
 *
 * Extended segment (type 2) and extended linear (type 4) address records set the base of the
 * data records that follow, as tarnwick applies them; like tarnwick, the converter reads on
 * past the end-of-file record. The whole file gets one S-record type, the narrowest whose
 * address field holds the highest data address and the start address of a type 3 or 5 record
 * (S1, S2 or S3), with its termination record (S9, S8 or S7), which carries the start address;
 * an S0 header names the input. Each data record becomes one S-record, or several where it
 * holds more bytes than the chosen type carries, so that the output keeps the records as the
 * input's producer cut them.
 *
 * Built against an installed copy:
 *   cc -std=c11 ihex2srec.c $(pkg-config --cflags --libs tarnwick) -o ihex2srec
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <tarnwick/ihex.h>
#include <tarnwick/srecord.h>

/* What the first pass learns of the image, for the second pass to write it. */
typedef struct {
    uint32_t highestAddress; /* of any data byte */
    uint32_t startAddress;   /* from a start address record, or 0 */
    int hasData;
} Image;

/* The reading of one input, pass after pass: its records and where their data belong. */
typedef struct {
    FILE *in;
    const char *name;
    long line;
    uint32_t base;
} Reader;

static const char *program = "ihex2srec";

static int invalidLine(const Reader *reader, const char *why) {
    fprintf(stderr, "%s: %s: line %ld: %s\n", program, reader->name, reader->line, why);
    return -1;
}

/* The next record of the input: 1 with a record in *record, 0 at the end of the input, -1
 * after a message on an invalid line or a read error. Address records are applied here, so
 * the base is that of the data records that follow. */
static int nextRecord(Reader *reader, IHexRecord *record) {
    for (;;) {
        const int status = Read_IHexRecord(record, reader->in);
        if (status == recordEndOfFile)
            return 0;
        reader->line++;
        if (status == recordEmptyLine)
            continue;
        if (status == recordErrorFile) {
            fprintf(stderr, "%s: %s: line %ld: ", program, reader->name, reader->line);
            perror("read error");
            return -1;
        }
        if (status != recordOk)
            return invalidLine(reader, "not a valid Intel HEX8 record");
        if (record->type == ihexExtendedSegmentAddress ||
            record->type == ihexExtendedLinearAddress) {
            if (record->dataLen != 2)
                return invalidLine(reader, "an extended address record needs 2 data bytes");
            const uint32_t value = (uint32_t)record->data[0] << 8 | record->data[1];
            reader->base = record->type == ihexExtendedSegmentAddress ? value << 4 : value << 16;
        }
        return 1;
    }
}

/* The address of the record's first data byte. No data record may run past the last byte
 * of a 32-bit address, which no S-record could carry. */
static int dataAddress(const Reader *reader, const IHexRecord *record, uint32_t *address) {
    const uint64_t first = (uint64_t)reader->base + record->address;
    /* The failure returns -1 itself, not invalidLine's value: with fortified stdio calls gcc
     * 12 no longer sees through invalidLine, and warns that *address may be left unset. */
    if (first + (uint64_t)record->dataLen > UINT64_C(0x100000000)) {
        invalidLine(reader, "data beyond address 0xFFFFFFFF");
        return -1;
    }
    *address = (uint32_t)first;
    return 0;
}

/* The first pass: every line checked, the highest data address and the start address. */
static int survey(Reader *reader, Image *image) {
    IHexRecord record;
    int status;
    while ((status = nextRecord(reader, &record)) == 1) {
        uint32_t address;
        if (record.type == ihexData && record.dataLen > 0) {
            if (dataAddress(reader, &record, &address) < 0)
                return -1;
            const uint32_t last = address + (uint32_t)record.dataLen - 1;
            if (!image->hasData || last > image->highestAddress)
                image->highestAddress = last;
            image->hasData = 1;
        } else if (record.dataLen == 4 && (record.type == ihexStartSegmentAddress ||
                                           record.type == ihexStartLinearAddress)) {
            /* Start records of another length are passed over, as tarnwick passes them. */
            const uint32_t high = (uint32_t)record.data[0] << 8 | record.data[1];
            const uint32_t low = (uint32_t)record.data[2] << 8 | record.data[3];
            image->startAddress =
                record.type == ihexStartSegmentAddress ? (high << 4) + low : high << 16 | low;
        }
    }
    return status;
}

/* S1, S2 or S3: the narrowest data record type whose address field holds the address. */
static int dataTypeFor(uint32_t address) {
    if (address <= 0xFFFF)
        return srecordData16;
    return address <= 0xFFFFFF ? srecordData24 : srecordData32;
}

/* S9, S8 or S7: the termination record of S1, S2 or S3 data, with an address as wide. */
static int terminationTypeFor(int dataType) {
    if (dataType == srecordData16)
        return srecordTermination16;
    return dataType == srecordData24 ? srecordTermination24 : srecordTermination32;
}

static int writeRecord(int type, uint32_t address, const uint8_t *data, int dataLen, FILE *out) {
    SRecord srec;
    int status = New_SRecord(type, address, data, dataLen, &srec);
    if (status == recordOk)
        status = Write_SRecord(&srec, out);
    if (status != recordOk) {
        fprintf(stderr, "%s: cannot write an S%d record at 0x%08lX: %s\n", program, type,
                (unsigned long)address, Describe_RecordStatus(status));
        return -1;
    }
    return 0;
}

/* The second pass: the header, the data records and the termination record. */
static int convert(Reader *reader, const Image *image, const char *header, FILE *out) {
    uint32_t highest = image->highestAddress;
    if (image->startAddress > highest)
        highest = image->startAddress;
    const int type = dataTypeFor(highest);
    /* Records need not hold all that the count byte allows, but they may: what is left of
     * 255 bytes after the address and the checksum, as far as the library's record holds. */
    int capacity = 0xFF - SRecord_Address_Lengths[type] / 2 - 1;
    if (capacity > SRECORD_MAX_DATA_LEN)
        capacity = SRECORD_MAX_DATA_LEN;

    /* The header: as much of the text as one record holds. */
    size_t headerLength = strlen(header);
    if (headerLength > (size_t)capacity)
        headerLength = (size_t)capacity;
    if (writeRecord(srecordHeader, 0, (const uint8_t *)header, (int)headerLength, out) < 0)
        return -1;

    IHexRecord record;
    int status;
    while ((status = nextRecord(reader, &record)) == 1) {
        if (record.type != ihexData)
            continue;
        uint32_t address;
        if (dataAddress(reader, &record, &address) < 0)
            return -1;
        for (int offset = 0; offset < record.dataLen; offset += capacity) {
            const int left = record.dataLen - offset;
            if (writeRecord(type, address + (uint32_t)offset, record.data + offset,
                            left < capacity ? left : capacity, out) < 0)
                return -1;
        }
    }
    if (status < 0)
        return -1;
    return writeRecord(terminationTypeFor(type), image->startAddress, NULL, 0, out);
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s INPUT.hex [OUTPUT.srec]\n", program);
        return 1;
    }
    Reader reader = {NULL, argv[1], 0, 0};
    /* The header names the input file; standard input has no name to give. */
    const char *header = argv[1];
    if (strcmp(argv[1], "-") == 0) {
        reader.name = "standard input";
        header = "";
        /* Standard input is read twice, so it is kept in a temporary file first. */
        reader.in = tmpfile();
        if (!reader.in) {
            perror("ihex2srec: tmpfile");
            return 1;
        }
        char block[4096];
        size_t got;
        while ((got = fread(block, 1, sizeof block, stdin)) > 0) {
            if (fwrite(block, 1, got, reader.in) != got) {
                perror("ihex2srec: tmpfile");
                return 1;
            }
        }
        if (ferror(stdin)) {
            perror("ihex2srec: standard input");
            return 1;
        }
    } else if (!(reader.in = fopen(argv[1], "r"))) {
        fprintf(stderr, "%s: ", program);
        perror(argv[1]);
        return 1;
    }

    Image image = {0, 0, 0};
    rewind(reader.in);
    if (survey(&reader, &image) < 0)
        return 1;

    FILE *out = stdout;
    if (argc == 3 && !(out = fopen(argv[2], "w"))) {
        fprintf(stderr, "%s: ", program);
        perror(argv[2]);
        return 1;
    }
    rewind(reader.in);
    reader.line = 0;
    reader.base = 0;
    int failed = convert(&reader, &image, header, out) < 0;
    if (fclose(out) != 0 && !failed) {
        fprintf(stderr, "%s: ", program);
        perror(argc == 3 ? argv[2] : "standard output");
        failed = 1;
    }
    fclose(reader.in);
    return failed ? 1 : 0;
}
