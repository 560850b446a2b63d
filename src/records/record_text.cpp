#include "record_text.h"

#include <cstdlib>
#include <cstring>

#include "record_status.h"

namespace tarnwick::records {

int readRecordLine(std::span<char> buffer, std::FILE *in, std::size_t &length) {
    // A read that fails part-way through a line (a non-blocking stream whose writer is slow)
    // hands back what arrived with the error indicator set: that is a failed read, not a line.
    if (std::fgets(buffer.data(), static_cast<int>(buffer.size()), in) == nullptr ||
        std::ferror(in)) {
        return std::ferror(in) || !std::feof(in) ? recordErrorFile : recordEndOfFile;
    }
    return cutRecordLine(buffer.data(), length);
}

int cutRecordLine(char *piece, std::size_t &length) {
    length = std::strcspn(piece, "\r\n");
    // A CR with more record text behind it in the same piece is a line end inside the line
    // (CR-only line ends): the text behind the cut would be passed over unseen, so the line is
    // refused. Blanks, tabs and more CRs before the line end are no such text.
    if (piece[length] == '\r' && piece[length + std::strspn(&piece[length], "\r \t\n")] != '\0') {
        return recordErrorInvalid;
    }
    piece[length] = '\0';
    return length == 0 ? recordEmptyLine : recordOk;
}

// Built at compile time, in this file alone: the evaluation takes more steps than compilers
// allow by default.
constexpr std::array<std::uint16_t, 65536> hexPairValues = [] {
    std::array<std::uint16_t, 65536> values{};
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            const std::uint8_t high = hexDigitValues[first];
            const std::uint8_t low = hexDigitValues[second];
            values[first | second << 8] = ((high | low) & notHexDigit) != 0
                                              ? notHexPair
                                              : static_cast<std::uint16_t>(high << 4 | low);
        }
    }
    return values;
}();

long long convertHexFieldExactly(const char *field, std::size_t width) {
    // A copy of the field's own width, so that the conversion stops where the field ends.
    // strtoll rather than strtol: the same conversion, 64 bits wide wherever long is not.
    std::array<char, maxFieldWidth + 1> copy{};
    std::memcpy(copy.data(), field, width < maxFieldWidth ? width : maxFieldWidth);
    return std::strtoll(copy.data(), nullptr, 16);
}

} // namespace tarnwick::records
