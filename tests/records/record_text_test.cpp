// Field conversion: the fast path for plain digits and the general path must both give exactly
// what strtol in base 16 gives for a copy of the field.
#include "record_text.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace std::literals;
using tarnwick::records::convertHexField;

// The copy supplies the terminating NUL that strtol needs and a field inside a longer line lacks.
// Without it strtol would run on into the digits of the next field. A NUL within the field still
// ends the number early.
long strtolOfCopy(std::string_view field) {
    const std::string copy{field};
    return std::strtol(copy.c_str(), nullptr, 16);
}

struct FieldCase {
    std::string_view field;
    // Wider than 32 bits, so that FFFFFFFF stays 4294967295 instead of turning into -1.
    long long value;
};

// Conversion stops at the first character that does not fit: "12 4" gives 0x12, and "0x" gives 0
// because the zero alone is a number. The literals with a NUL are split in two, since "\012" would
// be one octal escape, a newline, and they carry the sv suffix because a plain literal would end
// at the NUL.
constexpr FieldCase fieldCases[] = {
    {"0", 0},
    {"9", 9},
    {"f", 15},
    {"F", 15},
    {"0C", 0x0C},
    {"cF", 0xCF},
    {"940C", 0x940C},
    {"FFFFFFFF", 0xFFFFFFFF},
    {"80000000", 0x80000000},
    {"-8000000", -0x8000000},
    {"-FFFFFFF", -0xFFFFFFF},
    {"0x1", 1},
    {"0X1F", 0x1F},
    {"0x", 0},
    {"0X", 0},
    {"0xg", 0},
    {"x1", 0},
    {" -1", -1},
    {"-1", -1},
    {"+F", 15},
    {"+-1", 0},
    {"--1", 0},
    {"-", 0},
    {"+", 0},
    {"  ", 0},
    {"\t7", 7},
    {"\n\v\f\r 7", 7},
    {" 0x7", 7},
    {"-0x10", -16},
    {"1g", 1},
    {"G1", 0},
    {"ZZZZ", 0},
    {"12 4", 0x12},
    {"", 0},
    {"1\0"
     "2"sv,
     1},
    {"\0"
     "12"sv,
     0},
};

TEST(FieldConversion, TrickyFieldsConvertAsStrtol) {
    for (const auto &[field, value] : fieldCases) {
        SCOPED_TRACE(testing::PrintToString(std::string{field}));
        EXPECT_EQ(convertHexField(field.data(), field.size()), value);
        // Checking against strtol as well as the table shows up a wrong table entry too.
        EXPECT_EQ(convertHexField(field.data(), field.size()), strtolOfCopy(field));
    }
}

TEST(FieldConversion, EveryOneAndTwoCharacterFieldConvertsAsStrtol) {
    // The counters are ints because a char could not reach 256 to end the loop. ASSERT stops at
    // the first mismatch instead of reporting up to 65536 of them.
    for (int first = 0; first < 256; ++first) {
        const std::array<char, 1> single{static_cast<char>(first)};
        ASSERT_EQ(convertHexField(single.data(), 1), strtolOfCopy({single.data(), 1})) << first;
        for (int second = 0; second < 256; ++second) {
            const std::array<char, 2> pair{static_cast<char>(first), static_cast<char>(second)};
            ASSERT_EQ(convertHexField(pair.data(), 2), strtolOfCopy({pair.data(), 2}))
                << first << ' ' << second;
        }
    }
}

TEST(FieldConversion, FourCharacterFieldsOfTrickyCharactersConvertAsStrtol) {
    constexpr std::string_view alphabet = "09aFgx X\t+-\0"sv;
    std::array<char, 4> field{};
    for (std::size_t combination = 0; combination < 12 * 12 * 12 * 12; ++combination) {
        // Reads the combination as a four-digit number in base 12, lowest digit first, each digit
        // picking one character. For example, 60 is 0 and then 5, which gives "0x00". The 12s must
        // equal the length of the alphabet, its NUL included.
        for (std::size_t i = 0, rest = combination; i < field.size(); ++i, rest /= 12) {
            field[i] = alphabet[rest % 12];
        }
        ASSERT_EQ(convertHexField(field.data(), 4), strtolOfCopy({field.data(), 4}))
            << testing::PrintToString(std::string{field.data(), 4});
    }
}

// Data bytes convert eight digits at a time where they are plain: any other character at any
// place of such a group must give the bytes that two-character fields give, one by one.
TEST(DataBytes, ConvertAsTheirTwoCharacterFieldsWhateverTheCharacters) {
    // Exactly 32 digits, four groups of eight, so each position within a group is tried in each
    // group.
    const std::string plain = "0123456789abcdefABCDEF0F1e2D3c4B";
    for (std::size_t place = 0; place < plain.size(); ++place) {
        for (int character = 0; character < 256; ++character) {
            std::string digits = plain;
            digits[place] = static_cast<char>(character);
            std::array<std::uint8_t, 16> bytes{};
            tarnwick::records::convertHexBytes(digits.data(), 16, bytes.data());
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // The cast keeps the low byte of a signed result: the field "-1" converts to -1
                // and must be stored as 0xFF.
                ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(convertHexField(&digits[2 * i], 2)))
                    << "character " << character << " at " << place << ", byte " << i;
            }
        }
    }
}

TEST(DataBytes, SumIsExactForAnyLength) {
    std::array<std::uint8_t, 40> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Falls by 7 from 255 and wraps below zero, so most values are large. The first two
        // already add up to 503, which a sum kept in eight bits would lose.
        bytes[i] = static_cast<std::uint8_t>(0xFF - 7 * i);
    }
    for (int count = 0; count <= static_cast<int>(bytes.size()); ++count) {
        unsigned expected = 0;
        for (int i = 0; i < count; ++i) {
            expected += bytes[static_cast<std::size_t>(i)];
        }
        EXPECT_EQ(tarnwick::records::sumOfBytes(bytes.data(), count), expected) << count;
    }
}

} // namespace
