#include "record_text.h"

#include <cstdlib>
#include <cstring>

#include "record_status.h"

namespace tarnwick::records {

int readRecordLine(std::span<char> buffer, std::FILE *in, std::size_t &length) {
    if (std::fgets(buffer.data(), static_cast<int>(buffer.size()), in) == nullptr) {
        return std::feof(in) ? recordEndOfFile : recordErrorFile;
    }
    length = std::strcspn(buffer.data(), "\r\n");
    // A CR with more text behind it in the same piece is a line end inside the line (CR-only
    // line ends): the text behind the cut would be passed over unseen, so the line is refused.
    if (buffer[length] == '\r' && buffer[length + std::strspn(&buffer[length], "\r\n")] != '\0') {
        return recordErrorInvalid;
    }
    buffer[length] = '\0';
    return length == 0 ? recordEmptyLine : recordOk;
}

long long convertHexFieldExactly(const char *field, std::size_t width) {
    // A copy of the field's own width, so that the conversion stops where the field ends.
    // strtoll rather than strtol: the same conversion, 64 bits wide wherever long is not.
    std::array<char, maxFieldWidth + 1> copy{};
    std::memcpy(copy.data(), field, width < maxFieldWidth ? width : maxFieldWidth);
    return std::strtoll(copy.data(), nullptr, 16);
}

} // namespace tarnwick::records
