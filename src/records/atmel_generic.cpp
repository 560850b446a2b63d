#include "atmel_generic.h"

#include <array>
#include <cstddef>

#include "record_lines.h"
#include "record_text.h"

using tarnwick::records::convertHexField;
using tarnwick::records::readRecordLine;

namespace {

// A valid line with CR LF is 13 characters and fits in one read; anything longer is taken in
// pieces of at most 15 characters.
constexpr std::size_t recordBuffSize = tarnwick::records::atmelGenericLineSize;
using namespace tarnwick::records::atmelGenericLine;
// The data field runs on to the end of the text: the longest piece the line buffer takes leaves
// it no wider than the widest field that convertHexField converts.
static_assert(recordBuffSize - 1 - dataPosition <= tarnwick::records::maxFieldWidth);

} // namespace

int New_AtmelGenericRecord(uint32_t address, uint16_t data, AtmelGenericRecord *genericRecord) {
    if (genericRecord == nullptr) {
        return recordErrorArguments;
    }
    genericRecord->address = address;
    genericRecord->data = data;
    return recordOk;
}

int Read_AtmelGenericRecord(AtmelGenericRecord *genericRecord, FILE *in) {
    if (genericRecord == nullptr || in == nullptr) {
        return recordErrorArguments;
    }
    std::array<char, recordBuffSize> recordBuff;
    std::size_t length = 0;
    const int status = readRecordLine(recordBuff, in, length);
    if (status != recordOk) {
        return status;
    }
    return tarnwick::records::parseAtmelGenericRecord(genericRecord, recordBuff.data(), length);
}

int tarnwick::records::parseAtmelGenericRecord(AtmelGenericRecord *genericRecord, const char *text,
                                               std::size_t length) {
    if (length < minimumTextLength || text[colonPosition] != ':') {
        return recordErrorInvalid;
    }
    // The colon ends the address; the data runs on to the end of the text, so digits beyond
    // the fourth still count, and only the low 16 bits of their value are kept.
    genericRecord->address = static_cast<uint32_t>(convertHexField(text, addressDigits));
    genericRecord->data =
        static_cast<uint16_t>(convertHexField(text + dataPosition, length - dataPosition));
    return recordOk;
}

int Write_AtmelGenericRecord(const AtmelGenericRecord *genericRecord, FILE *out) {
    if (genericRecord == nullptr || out == nullptr) {
        return recordErrorArguments;
    }
    if (std::fprintf(out, "%2.6X%c%2.4X\r\n", static_cast<unsigned>(genericRecord->address), ':',
                     static_cast<unsigned>(genericRecord->data)) < 0) {
        return recordErrorFile;
    }
    return recordOk;
}

void Print_AtmelGenericRecord(const AtmelGenericRecord *genericRecord) {
    std::printf("Atmel Generic Address: \t0x%2.6X\n",
                static_cast<unsigned>(genericRecord->address));
    std::printf("Atmel Generic Data: \t0x%2.4X\n", static_cast<unsigned>(genericRecord->data));
}
