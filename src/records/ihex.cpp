/*
 * Converts between one line of Intel HEX8 text and an IHexRecord. Reading takes a line from the
 * stream, cuts off its line end and hands the text to the parser, which fills the record and then
 * compares the line's checksum with one computed from the filled fields. Building and writing call
 * the same computation, so the checksum rule lives in one place.
 */
#include "ihex.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "record_lines.h"
#include "record_text.h"

using tarnwick::records::convertHexBytes;
using tarnwick::records::convertHexField;
using tarnwick::records::readRecordLine;

namespace {

constexpr std::size_t recordBuffSize = tarnwick::records::ihexLineSize;

using namespace tarnwick::records::ihexLine;
using tarnwick::records::checksumDigits;

} // namespace

uint8_t Checksum_IHexRecord(const IHexRecord *ihexRecord) {
    // Only the low byte of the sum counts, so the address goes in whole for its low byte and
    // shifted for its high byte. One data byte 0x56 at 0x1234, type 0, sums to 0x129D, and the
    // checksum is 0x63.
    unsigned sum = static_cast<unsigned>(ihexRecord->dataLen) +
                   static_cast<unsigned>(ihexRecord->type) + ihexRecord->address +
                   (ihexRecord->address >> 8);
    sum += tarnwick::records::sumOfBytes(ihexRecord->data, ihexRecord->dataLen);
    // All bytes of a valid line, the checksum included, add up to 0 modulo 256.
    return static_cast<uint8_t>(0U - sum);
}

int New_IHexRecord(int type, uint16_t address, const uint8_t *data, int dataLen,
                   IHexRecord *ihexRecord) {
    if (dataLen < 0 || dataLen > IHEX_MAX_DATA_LEN || ihexRecord == nullptr) {
        return recordErrorArguments;
    }
    ihexRecord->type = type;
    ihexRecord->address = address;
    // With a length of 0, `data` may be null, since nothing is copied; array bytes past the length
    // keep what they held.
    if (dataLen > 0) {
        std::memcpy(ihexRecord->data, data, static_cast<std::size_t>(dataLen));
    }
    ihexRecord->dataLen = dataLen;
    // Comes last, because it is computed from the fields stored above.
    ihexRecord->checksum = Checksum_IHexRecord(ihexRecord);
    return recordOk;
}

int Read_IHexRecord(IHexRecord *ihexRecord, FILE *in) {
    if (ihexRecord == nullptr || in == nullptr) {
        return recordErrorArguments;
    }
    std::array<char, recordBuffSize> recordBuff;
    std::size_t length = 0;
    const int status = readRecordLine(recordBuff, in, length);
    // An empty line or the end of the input returns here, before the record is touched.
    if (status != recordOk) {
        return status;
    }
    return tarnwick::records::parseIHexRecord(ihexRecord, recordBuff.data(), length);
}

int tarnwick::records::parseIHexRecord(IHexRecord *ihexRecord, const char *text,
                                       std::size_t length) {
    if (length < minimumTextLength || text[0] != ':') {
        return recordErrorInvalid;
    }
    // A negative count has to be refused before the length sum below: as an unsigned number, -1
    // would wrap and ask for just 9 characters. A count of 2 asks for 9 + 4 + 2 = 15; text beyond
    // that is ignored.
    const int dataCount = static_cast<int>(convertHexField(text + countPosition, countDigits));
    ihexRecord->address =
        static_cast<uint16_t>(convertHexField(text + addressPosition, addressDigits));
    ihexRecord->type = static_cast<int>(convertHexField(text + typePosition, typeDigits));
    // Two digits per data byte and the checksum behind the data.
    if (dataCount < 0 ||
        length < dataPosition + 2 * static_cast<std::size_t>(dataCount) + checksumDigits) {
        return recordErrorInvalid;
    }
    const char *digits = text + dataPosition;
    // Two hexadecimal digits give at most 255, so the bytes fit the array.
    convertHexBytes(digits, dataCount, ihexRecord->data);
    digits += 2 * dataCount;
    // Must be set before the checksum is computed, which sums as many bytes as it says.
    ihexRecord->dataLen = dataCount;
    ihexRecord->checksum = static_cast<uint8_t>(convertHexField(digits, checksumDigits));
    if (ihexRecord->checksum != Checksum_IHexRecord(ihexRecord)) {
        return recordErrorInvalid;
    }
    return recordOk;
}

int Write_IHexRecord(const IHexRecord *ihexRecord, FILE *out) {
    if (ihexRecord == nullptr || out == nullptr) {
        return recordErrorArguments;
    }
    // A negative count cannot be written as one either.
    if (ihexRecord->dataLen < 0 || ihexRecord->dataLen > IHEX_MAX_DATA_LEN) {
        return recordErrorInvalid;
    }
    // The type is not tested: one outside 0-255 is written with all its digits.
    if (std::fprintf(out, "%c%2.2X%2.4X%2.2X", ':', static_cast<unsigned>(ihexRecord->dataLen),
                     static_cast<unsigned>(ihexRecord->address),
                     static_cast<unsigned>(ihexRecord->type)) < 0) {
        return recordErrorFile;
    }
    // A failure from here on leaves the start of the line already handed to the stream.
    for (int i = 0; i < ihexRecord->dataLen; ++i) {
        if (std::fprintf(out, "%2.2X", static_cast<unsigned>(ihexRecord->data[i])) < 0) {
            return recordErrorFile;
        }
    }
    if (std::fprintf(out, "%2.2X\r\n", static_cast<unsigned>(Checksum_IHexRecord(ihexRecord))) <
        0) {
        return recordErrorFile;
    }
    return recordOk;
}

void Print_IHexRecord(const IHexRecord *ihexRecord) {
    std::printf("Intel HEX8 Record Type: \t%d\n", ihexRecord->type);
    std::printf("Intel HEX8 Record Address: \t0x%2.4X\n",
                static_cast<unsigned>(ihexRecord->address));
    std::printf("Intel HEX8 Record Data: \t{");
    for (int i = 0; i < ihexRecord->dataLen; ++i) {
        // The comma follows every byte but the last; a record without data prints "{}".
        std::printf(i + 1 < ihexRecord->dataLen ? "0x%02X, " : "0x%02X",
                    static_cast<unsigned>(ihexRecord->data[i]));
    }
    std::printf("}\n");
    std::printf("Intel HEX8 Record Checksum: \t0x%2.2X\n",
                static_cast<unsigned>(ihexRecord->checksum));
}
