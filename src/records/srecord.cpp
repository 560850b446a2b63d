#include "srecord.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "record_lines.h"
#include "record_text.h"

using tarnwick::records::convertHexBytes;
using tarnwick::records::convertHexField;
using tarnwick::records::readRecordLine;

const int SRecord_Address_Lengths[10] = {4, 4, 6, 8, 8, 4, 6, 8, 6, 4};

namespace {

constexpr std::size_t recordBuffSize = tarnwick::records::srecordLineSize;
constexpr std::size_t addressBuffSize = 9;

using namespace tarnwick::records::srecordLine;
using tarnwick::records::checksumDigits;
constexpr int maxDataDigits = 2 * SRECORD_MAX_DATA_LEN;
constexpr int maxCount = 0xFF;

bool isValidType(int type) {
    return type >= 0 && type <= 9;
}

// The count byte covers the address bytes, the data bytes and the checksum byte, so the widest
// address leaves the least room for data: 252 bytes in S1, 251 in S2, 250 in S3.
int maxDataLen(int type) {
    return maxCount - SRecord_Address_Lengths[type] / 2 - 1;
}

// Compared with the room, not added to the other bytes: any int is a length to test, and the
// sum could pass INT_MAX.
bool dataLenFitsCount(int type, int dataLen) {
    return dataLen >= 0 && dataLen <= maxDataLen(type);
}

// Whether the address has bits above its type's address field, which the line cannot carry.
bool addressExceedsField(int type, uint32_t address) {
    const int addressBits = 4 * SRecord_Address_Lengths[type];
    return addressBits < 32 && (address >> addressBits) != 0;
}

} // namespace

uint8_t Checksum_SRecord(const SRecord *srec) {
    // Unsigned, so that no dataLen overflows it: only the count's low byte counts.
    const unsigned fieldDataCount = static_cast<unsigned>(SRecord_Address_Lengths[srec->type] / 2) +
                                    static_cast<unsigned>(srec->dataLen) + 1U;
    // All four address bytes count; above the type's field they are zero in a valid record.
    unsigned sum = fieldDataCount + (srec->address & 0xFF) + (srec->address >> 8 & 0xFF) +
                   (srec->address >> 16 & 0xFF) + (srec->address >> 24);
    sum += tarnwick::records::sumOfBytes(srec->data, srec->dataLen);
    return static_cast<uint8_t>(~sum);
}

int New_SRecord(int type, uint32_t address, const uint8_t *data, int dataLen, SRecord *srec) {
    // A type outside the table, or an address its type cannot carry, would give a record that
    // no line reads back as.
    if (srec == nullptr || !isValidType(type) || !dataLenFitsCount(type, dataLen) ||
        addressExceedsField(type, address)) {
        return recordErrorArguments;
    }
    srec->type = type;
    srec->address = address;
    if (dataLen > 0) {
        std::memcpy(srec->data, data, static_cast<std::size_t>(dataLen));
    }
    srec->dataLen = dataLen;
    srec->checksum = Checksum_SRecord(srec);
    return recordOk;
}

int Read_SRecord(SRecord *srec, FILE *in) {
    if (srec == nullptr || in == nullptr) {
        return recordErrorArguments;
    }
    std::array<char, recordBuffSize> recordBuff;
    std::size_t length = 0;
    const int status = readRecordLine(recordBuff, in, length);
    if (status != recordOk) {
        return status;
    }
    return tarnwick::records::parseSRecord(srec, recordBuff.data(), length);
}

int tarnwick::records::parseSRecord(SRecord *srec, const char *text, std::size_t length) {
    if (length < minimumTextLength || text[0] != 'S') {
        return recordErrorInvalid;
    }
    srec->type = static_cast<int>(convertHexField(text + typePosition, typeDigits));
    // In a three-character line the count field is one digit and the terminating NUL.
    const int fieldDataCount = static_cast<int>(convertHexField(text + countPosition, countDigits));
    if (!isValidType(srec->type)) {
        return recordErrorInvalid;
    }
    const int asciiAddressLen = SRecord_Address_Lengths[srec->type];
    const auto addressWidth = static_cast<std::size_t>(asciiAddressLen);
    if (length < addressPosition + addressWidth) {
        return recordErrorInvalid;
    }
    srec->address = static_cast<uint32_t>(convertHexField(text + addressPosition, addressWidth));
    // The count covers the address bytes, the data bytes and the checksum byte.
    const int asciiDataLen = 2 * fieldDataCount - asciiAddressLen - int{checksumDigits};
    if (asciiDataLen < 0 || asciiDataLen > maxDataDigits ||
        length < addressPosition + addressWidth + static_cast<std::size_t>(asciiDataLen) +
                     checksumDigits) {
        return recordErrorInvalid;
    }
    const char *digits = text + addressPosition + addressWidth;
    convertHexBytes(digits, asciiDataLen / 2, srec->data);
    digits += asciiDataLen;
    srec->dataLen = asciiDataLen / 2;
    srec->checksum = static_cast<uint8_t>(convertHexField(digits, checksumDigits));
    if (srec->checksum != Checksum_SRecord(srec)) {
        return recordErrorInvalid;
    }
    return recordOk;
}

int Write_SRecord(const SRecord *srec, FILE *out) {
    if (srec == nullptr || out == nullptr) {
        return recordErrorArguments;
    }
    // Nothing is written that would not read back: a negative length, a count beyond one byte or
    // an address wider than the type's field is refused as well.
    if (!isValidType(srec->type) || !dataLenFitsCount(srec->type, srec->dataLen) ||
        addressExceedsField(srec->type, srec->address)) {
        return recordErrorInvalid;
    }
    const int asciiAddressLen = SRecord_Address_Lengths[srec->type];
    const int fieldDataCount = asciiAddressLen / 2 + srec->dataLen + 1;
    const int asciiAddressOffset = 8 - asciiAddressLen;
    if (std::fprintf(out, "%c%1.1X%2.2X", 'S', static_cast<unsigned>(srec->type),
                     static_cast<unsigned>(fieldDataCount)) < 0) {
        return recordErrorFile;
    }
    std::array<char, addressBuffSize> strAddress{};
    std::snprintf(strAddress.data(), strAddress.size(), "%2.8X",
                  static_cast<unsigned>(srec->address));
    if (std::fprintf(out, "%s", strAddress.data() + asciiAddressOffset) < 0) {
        return recordErrorFile;
    }
    for (int i = 0; i < srec->dataLen; ++i) {
        if (std::fprintf(out, "%2.2X", static_cast<unsigned>(srec->data[i])) < 0) {
            return recordErrorFile;
        }
    }
    if (std::fprintf(out, "%2.2X\r\n", static_cast<unsigned>(Checksum_SRecord(srec))) < 0) {
        return recordErrorFile;
    }
    return recordOk;
}

void Print_SRecord(const SRecord *srec) {
    std::printf("S-Record Type: \t\tS%d\n", srec->type);
    std::printf("S-Record Address: \t0x%2.8X\n", static_cast<unsigned>(srec->address));
    std::printf("S-Record Data: \t\t{");
    for (int i = 0; i < srec->dataLen; ++i) {
        std::printf(i + 1 < srec->dataLen ? "0x%02X, " : "0x%02X",
                    static_cast<unsigned>(srec->data[i]));
    }
    std::printf("}\n");
    std::printf("S-Record Checksum: \t0x%2.2X\n", static_cast<unsigned>(srec->checksum));
}
