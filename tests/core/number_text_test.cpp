// The hexadecimal writers that lines are made of, against printf: every digit count, a letter
// and a digit at each edge (9 and A, F and 0) in every position, fields of every width, and the
// bytes each writer may store beyond its digits and no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "line_layout.h"
#include "number_text.h"

namespace tarnwick {
namespace {

// Values whose digits show a wrong count, a wrong letter, a digit in the wrong place or a byte
// of the value lost: each digit alone at each place (0 to F, so 9 and A and F side by side with
// zeros), all sixteen digits rotated through the places, and the edges of the count.
std::vector<uint32_t> testValues() {
    std::vector<uint32_t> values = {
        0,          1,          9,          0xA,        0xF,        0x10,      0x99,
        0x9A,       0xA9,       0xFF,       0x100,      0xFFF,      0x1000,    0xFFFF,
        0x10000,    0xFFFFF,    0x100000,   0xFFFFFF,   0x1000000,  0xFFFFFFF, 0x10000000,
        0x7FFFFFFF, 0x80000000, 0x9999999A, 0xA9999999, 0xFFFFFFFE, 0xFFFFFFFF};
    for (uint32_t place = 0; place < 8; ++place) {
        for (uint32_t digit = 1; digit < 16; ++digit) {
            values.push_back(digit << (4 * place));
        }
    }
    for (const uint32_t digits : {0x01234567U, 0x89ABCDEFU}) {
        for (uint32_t turn = 0; turn < 32; turn += 4) {
            const uint32_t turned = turn == 0 ? digits : digits << turn | digits >> (32 - turn);
            values.push_back(turned);
            values.push_back(turned >> turn); // fewer digits
        }
    }
    return values;
}

std::string printed(const char *format, int width, uint32_t value) {
    char text[64];
    const int size = std::snprintf(text, sizeof text, format, width, static_cast<unsigned>(value));
    return std::string(text, static_cast<std::size_t>(size));
}

// A writer's text at a position inside a buffer of marks: what it wrote up to the position it
// returned, and whether it stored nothing before the position nor more than `room` bytes from it.
struct Written {
    std::string text;
    bool withinRoom;
};

constexpr char mark = '#';
constexpr std::size_t before = 16;

template<typename Write>
Written writeInMarks(std::size_t room, Write write) {
    std::array<char, 96> buffer{};
    buffer.fill(mark);
    char *const at = buffer.data() + before;
    const char *const end = write(at);
    Written written{std::string(static_cast<const char *>(at), end), true};
    for (std::size_t index = 0; index < buffer.size(); ++index) {
        const bool stored = index < before || index >= before + room;
        if (stored && buffer[index] != mark) {
            written.withinRoom = false;
        }
    }
    return written;
}

TEST(HexDigits, DestinationDigitsAsPrintfWritesThemInEightBytes) {
    for (const uint32_t value : testValues()) {
        SCOPED_TRACE(printed("%0*X", 8, value));
        const Written written =
            writeInMarks(8, [&](char *out) { return writeDestinationDigits(out, value); });
        EXPECT_EQ(written.text, printed("%*X", 0, value));
        EXPECT_TRUE(written.withinRoom);
        EXPECT_EQ(hexDigitCount(value), static_cast<int>(written.text.size()));
    }
}

TEST(HexDigits, FieldOfEveryWidthAsPrintfWritesIt) {
    for (const uint32_t value : testValues()) {
        for (int width = -11; width <= 12; ++width) {
            SCOPED_TRACE(printed("%0*X", 8, value) + " at width " + std::to_string(width));
            // Eight bytes, or the width's own when it is wider.
            const std::size_t room = static_cast<std::size_t>(std::max(8, std::abs(width)));
            const Written written =
                writeInMarks(room, [&](char *out) { return writeHexField(out, value, width); });
            EXPECT_EQ(written.text, printed("%0*X", width, value));
            EXPECT_TRUE(written.withinRoom);
        }
    }
}

// The eight digits of the SSE2 path and of its scalar twin, which only other machines list by.
TEST(HexDigits, EightDigitsOfBothWaysAsPrintfWritesThem) {
    for (const uint32_t value : testValues()) {
        SCOPED_TRACE(printed("%0*X", 8, value));
        const std::string expected = printed("%0*X", 8, value);
        char stored[8];
        storeEightHexDigits(stored, value);
        EXPECT_EQ(std::string(stored, sizeof stored), expected);
        const uint64_t scalar = hexDigitBytes(value);
        copyBytes(stored, &scalar, sizeof stored);
        EXPECT_EQ(std::string(stored, sizeof stored), expected);
    }
}

} // namespace
} // namespace tarnwick
