// The block reader gives, call by call, the statuses and records that the record readers give
// for the same bytes, however the bytes arrive; and it hands out the whole lines of a pipe as
// soon as they are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "block_reader.h"
#include "block_reading.h"
#include "record_lines.h"

namespace tarnwick {
namespace {

using namespace std::literals;
using fuzz::ReadFailure;
using fuzz::RecordFormat;

struct Case {
    const char *name;
    std::string bytes;
    ReadFailure failure{};
};

// Lines of every format, so that each case gives valid records in each.
const std::string validLines = ":020000000C945E\n:020002000808EC\nS10500000C945A\n"
                               "S1050002080866\n000000:940C\n000001:0000\n";

// The pieces one after another. Built by appending: g++ 12 takes `"text" + std::string(...)`,
// an insert at the front, for an overlapping copy (-Wrestrict) once it is inlined at -O3.
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string bytes;
    for (std::string_view piece : pieces) {
        bytes += piece;
    }
    return bytes;
}

// `lines` repeated until they pass the end of the first block by a few KiB.
std::string pastTheFirstBlock(const std::string &lines) {
    std::string bytes;
    while (bytes.size() < BlockReader::blockSize + 4000) {
        bytes += lines;
    }
    return bytes;
}

// `line` so placed that it begins `before` bytes ahead of the end of the first block.
std::string acrossTheBlockEnd(const std::string &line, std::size_t before) {
    std::string bytes = pastTheFirstBlock(validLines);
    bytes.resize(BlockReader::blockSize - before - 1);
    return bytes + "\n" + line + validLines;
}

// Valid lines of the lengths that are converted in one pass, with letters of both cases: an
// Intel HEX8 line of sixteen data bytes, S1 and S2 of sixteen, S3 of thirty-two.
constexpr std::string_view commonIHexLine = ":10A5c300"
                                            "0123456789abcdefABCDEF0a1B2c3D4e"
                                            "85";
constexpr std::string_view commonS1Line = "S113c3A5"
                                          "0123456789abcdefABCDEF0a1B2c3D4e"
                                          "81";
constexpr std::string_view commonS2Line = "S21401c3A5"
                                          "0123456789abcdefABCDEF0a1B2c3D4e"
                                          "7F";
constexpr std::string_view commonS3Line = "S3250102c3A5"
                                          "0123456789abcdefABCDEF0a1B2c3D4e"
                                          "fedcba9876543210FEDCBA9876543210"
                                          "FC";
// A line of no common length, converted in one pass with a last block over the one before it.
constexpr std::string_view unevenS1Line = "S114c3A5"
                                          "0123456789abcdefABCDEF0a1B2c3D4e5F"
                                          "21";

std::vector<Case> cases() {
    return {
        {"valid lines", validLines},
        {"overlong lines",
         joined({":", std::string(800, '0'), "\n000000:940C940C940C\n", validLines})},
        // A NUL ends the text; what follows it up to the line end is passed over.
        {"NUL bytes",
         std::string(
             ":020000000C945E\0 x\nS10500000C945A\0\n000000:940C\0 x\n\0\n:0200\0 0C945E\n"sv)},
        {"CR-only line ends", ":020000000C945E\r:020002000808EC\r000000:940C\r"},
        {"CR followed by blanks", ":020000000C945E\r \t\n000000:940C\r\r\n000001:0000\r x\n"},
        {"empty lines", "\n\n\r\n" + validLines + "\n"},
        {"lines of 766, 767 and 768 characters",
         joined({"S1", std::string(764, 'F'), "\n:", std::string(766, 'F'),
                 "\n:", std::string(767, 'F'), "\r\n"})},
        {"a partial last line", validLines + ":02000400"},
        {"a failure part-way through a line (EIO)", validLines, {20, EIO}},
        {"a failure part-way through a line (EAGAIN)", validLines, {50, EAGAIN}},
        {"a failure at a line start", validLines, {16, EIO}},
        {"a failure at the first read", validLines, {0, EAGAIN}},
        {"a failure at the end of the input", validLines, {validLines.size(), EIO}},
        // fgets hands out a full buffer without reading on.
        {"a failure right behind a full piece", std::string(767, 'x'), {767, EIO}},
        {"lines across the block end", pastTheFirstBlock(validLines)},
        {"an overlong line across the block end",
         acrossTheBlockEnd(std::string(900, '1') + "\n", 300)},
        {"a 767-character line across the block end",
         acrossTheBlockEnd(std::string(767, 'F') + "\n", 400)},
        {"a failure in the second block",
         pastTheFirstBlock(validLines),
         {BlockReader::blockSize + 1000, EIO}},
        // Lines that look like the plain form the drivers take straight from the block, and
        // are not quite: each must read as the record reader reads it.
        {"lines near the plain form",
         ":020000000c945e\n:020000000C945F\n:020000000C945E \n:020000000C945E\r \n"
         ":0200000G0C945E\n:02000000 C945E\n:02000000-1945E\n:FF00000000\n:00000001FF\r\r\n"
         "S10500000C945A junk\nS1050000 C945A\nS105000 0C945A\nSA0500000000FA\nS1030000FC\n"
         "S00600004844521B\r\n000000:940c\n000000 940C\n00000:940C\n000000:940C1\n"
         "0000-1:940C\n000000:-1\n000000:940C \n"
         // Each would pass for plain if one check of the direct path were missing or narrower:
         // a pair that is no byte in a field, the start code, a count that leaves no room for
         // the checksum, a type digit; and the checksum, read a byte late or over seven bits.
         "00000G:0000\n000000:94G0\n;020000000C945E\n:00000000AB00\n:020000000C94DE\n"
         "S:0500000000FA\nS10200FD\nS10500000C94DA\n"},
        // Lines whose checksum holds for one wrong reading of their digits (a character taken
        // for a digit, a pair's digits swapped, a letter's value, a byte saturated) or that
        // hold a pair that is no byte: sixteen digits are converted at a time, the rest pair by
        // pair. The swapped digits, saturated bytes and letters are valid lines.
        {"lines near the plain form, converted many digits at a time",
         ":080000000g00000000000000E8\n:08000000@00000000000000068\n"
         ":08000000/00000000000000008\n:08000000:00000000000000058\n"
         ":080000000`00000000000000EF\n:0800000000000000x100000077\n"
         "S3090g00000000000000E6\n:020000001G00FE\n:0200000000 1FE\n"
         ":080000001221000000000000C5\nS3090000000012210000C3\n"
         ":08000000FFFF000000000000FA\nS30900000000FFFF0000F8\n"
         ":10000000A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0F0\n"
         // Checksums that hold for a sum without the last byte converted many at a time, or
         // without the top bit of one converted alone.
         ":080000000000000000000001F8\n:0100000080FF\n"
         // The length of a common line, with a checksum that holds over a count of 17.
         ":110000000000000000000000000000000000000000EF\n"},
        // The count's not-a-pair mark is no count of 256: the plain parser reads an empty record.
        {"a count that is not two digits, and the digits of 256 bytes behind it",
         joined({":G0000000", std::string(512, '0'), "00\n"})},
        // More data bytes than a common record has, each byte its own.
        {"33 data bytes",
         ":21000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20CF\n"
         "S1240100000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20CA\n"},
        {"plain lines of every length",
         joined({":FF000000", std::string(510, 'A'), "AB\nS1FF0100", std::string(504, '0'),
                 "FF\nS2FF012345", std::string(502, '0'), "97\nS3FF00010000", std::string(500, '0'),
                 "FF\n:10000000000102030405060708090A0B0C0D0E0F78\n"})},
        // The common lines, converted in one pass, with every line end the reader may meet.
        {"common lines with every line end",
         joined({commonIHexLine, "\n",     commonIHexLine, "\r\n",  commonIHexLine, "\r",
                 commonIHexLine, "\r\r\n", commonIHexLine, " \n",   commonIHexLine, "0\n",
                 commonIHexLine, "\n",     commonS1Line,   "\r\n",  commonS1Line,   "x\n",
                 commonS3Line,   "\n",     commonS3Line,   "\r \n", commonS3Line,   "\r\n",
                 commonIHexLine, "\n",     commonS2Line,   "\n",    commonS2Line,   "\r\n",
                 commonS2Line,   "\r",     commonS2Line,   "0\n",   commonS1Line,   "\r",
                 commonS1Line,   "\n",     commonS3Line,   "\r",    commonS3Line,   "F\n"})},
        // As long as a common S-Record line, with a checksum that holds over the common line's
        // bytes too: another type whose address is narrower (S1 for S3, S0 for S2), or a count
        // one less with a zero byte behind the checksum, which the parser passes over.
        {"lines as long as the common S-Record lines, of another type or count",
         "S1251234404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F6061E3\n"
         "S01400006162636465666768696A6B6C6D6E6F7071F2\n"
         "S32400010200101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E1700\n"
         "S1120300202122232425262728292A2B2C2D2EA100\n"},
        {"a common Intel HEX8 line at the block's end, ending CR LF (1)",
         acrossTheBlockEnd(std::string(commonIHexLine) + "\r\n", 43)},
        {"a common Intel HEX8 line at the block's end, ending CR LF (2)",
         acrossTheBlockEnd(std::string(commonIHexLine) + "\r\n", 44)},
        {"a common Intel HEX8 line at the block's end, ending CR LF (3)",
         acrossTheBlockEnd(std::string(commonIHexLine) + "\r\n", 45)},
        {"a common S-Record line at the block's end",
         acrossTheBlockEnd(std::string(commonS3Line) + "\n", commonS3Line.size())},
        // The line end in the block, behind it or split by it, for each common S-Record line.
        {"common S-Record lines at the block's end, ending CR LF (1)",
         acrossTheBlockEnd(joined({commonS3Line, "\r\n", commonS1Line, "\r\n"}),
                           commonS3Line.size() + commonS1Line.size() + 2 + 1)},
        {"common S-Record lines at the block's end, ending CR LF (2)",
         acrossTheBlockEnd(joined({commonS1Line, "\r\n", commonS2Line, "\r\n"}),
                           commonS1Line.size() + commonS2Line.size() + 2)},
        {"common S-Record lines at the block's end, ending CR LF (3)",
         acrossTheBlockEnd(joined({commonS2Line, "\r\n", commonS3Line, "\r\n"}),
                           commonS2Line.size() + commonS3Line.size() + 2 + 2)},
        {"a common S2 line at the block's end",
         acrossTheBlockEnd(std::string(commonS2Line) + "\n", commonS2Line.size() - 1)},
        {"a plain line cut by the end of the input", ":020000000C945E"},
        {"a plain line cut by a failure", ":020000000C945E\n:02000000", {25, EIO}},
    };
}

TEST(BlockReader, GivesWhatTheRecordReadersGive) {
    // The comparison sees the records themselves.
    std::vector<int> statuses;
    for (const auto &reading : fuzz::readThroughBlocks(RecordFormat::ihex, validLines, {}, {})) {
        statuses.push_back(reading.status);
    }
    EXPECT_EQ(statuses,
              (std::vector<int>{recordOk, recordOk, recordErrorInvalid, recordErrorInvalid,
                                recordErrorInvalid, recordErrorInvalid, recordEndOfFile}));

    constexpr RecordFormat formats[] = {RecordFormat::atmelGeneric, RecordFormat::ihex,
                                        RecordFormat::srecord};
    // As much as the reader asks for, a byte at a time, and the sizes of a slow pipe.
    const std::vector<std::vector<std::size_t>> readSizes = {{}, {1}, {7, 100, 3}};
    for (const Case &c : cases()) {
        for (const RecordFormat format : formats) {
            const auto expected = fuzz::readThroughStream(format, c.bytes, c.failure);
            for (const auto &sizes : readSizes) {
                for (const auto path : {fuzz::BlockPath::pieces, fuzz::BlockPath::records}) {
                    SCOPED_TRACE(::testing::Message()
                                 << c.name << ", format " << static_cast<int>(format) << ", "
                                 << sizes.size() << " read sizes, "
                                 << (path == fuzz::BlockPath::records ? "records" : "pieces"));
                    const auto actual =
                        fuzz::readThroughBlocks(format, c.bytes, c.failure, sizes, path);
                    ASSERT_EQ(actual.size(), expected.size());
                    EXPECT_TRUE(fuzz::endsReading(actual.back().status));
                    for (std::size_t call = 0; call < actual.size(); ++call) {
                        ASSERT_EQ(fuzz::describe(actual[call]), fuzz::describe(expected[call]))
                            << "call " << call;
                    }
                }
            }
        }
    }
}

// A wrong reading of one digit of a line, or a wrong sum, shows only where the checksum holds
// for it: at each digit of the common lines (and of one line of the general path), a character at
// an edge of a class of digits or a letter of either case, with every value of the checksum (or,
// in the checksum, of the last data byte). The block reader's records equal the record reader's
// for each.
TEST(BlockReader, ReadsEveryDigitOfTheCommonLinesAsTheRecordReadersDo) {
    struct Shape {
        RecordFormat format;
        std::string_view line;
        std::size_t firstDigit; // the count's
    };
    const Shape shapes[] = {{RecordFormat::ihex, commonIHexLine, 1},
                            {RecordFormat::srecord, commonS1Line, 2},
                            {RecordFormat::srecord, commonS2Line, 2},
                            {RecordFormat::srecord, commonS3Line, 2},
                            {RecordFormat::srecord, unevenS1Line, 2}};
    constexpr std::string_view edges = "/:@G`gAf";
    constexpr char hexDigits[] = "0123456789ABCDEF";
    for (const Shape &shape : shapes) {
        const std::size_t checksumAt = shape.line.size() - 2;
        for (std::size_t position = shape.firstDigit; position < shape.line.size(); ++position) {
            const std::size_t freeByte = position < checksumAt ? checksumAt : checksumAt - 2;
            std::string bytes;
            for (const char edge : edges) {
                std::string line(shape.line);
                line[position] = edge;
                for (unsigned value = 0; value < 0x100; ++value) {
                    line[freeByte] = hexDigits[value >> 4];
                    line[freeByte + 1] = hexDigits[value & 0xF];
                    bytes += line;
                    bytes += '\n';
                }
            }
            SCOPED_TRACE(::testing::Message() << shape.line << ", digit " << position);
            const auto expected = fuzz::readThroughStream(shape.format, bytes, {});
            const auto actual =
                fuzz::readThroughBlocks(shape.format, bytes, {}, {}, fuzz::BlockPath::records);
            ASSERT_EQ(actual.size(), expected.size());
            for (std::size_t call = 0; call < actual.size(); ++call) {
                ASSERT_EQ(fuzz::describe(actual[call]), fuzz::describe(expected[call]))
                    << "call " << call;
            }
        }
    }
}

// The plain Atmel Generic line of a word address and a word, in upper case.
std::string genericLine(uint32_t address, uint16_t word, std::string_view lineEnd = "\n") {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string line;
    for (int shift = 20; shift >= 0; shift -= 4) {
        line += digits[address >> shift & 0xF];
    }
    line += ':';
    for (int shift = 12; shift >= 0; shift -= 4) {
        line += digits[word >> shift & 0xF];
    }
    return line += lineEnd;
}

// `count` lines from `address` on, each word its address's low half turned.
std::string genericLines(uint32_t address, std::size_t count, std::string_view lineEnd = "\n") {
    std::string lines;
    for (std::size_t line = 0; line < count; ++line, ++address) {
        lines += genericLine(address & 0xFFFFFF, static_cast<uint16_t>(~address * 0x9E37), lineEnd);
    }
    return lines;
}

std::string lowerCase(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

struct GenericRun {
    uint32_t first;
    std::vector<uint8_t> bytes;
    std::size_t begin; // where the reader stands after it
    bool operator==(const GenericRun &) const = default;
};

std::ostream &operator<<(std::ostream &out, const GenericRun &run) {
    out << "{first " << run.first << ", " << run.bytes.size() / 2 << " words, begin " << run.begin
        << "}";
    return out;
}

// The runs of the reader's lines, each of at most `most` words, as the run takes them, or line
// by line: each line that takePlainGenericLine takes joins the run while its address follows.
std::vector<GenericRun> genericRuns(BlockReader &reader, std::size_t most, bool lineByLine) {
    std::vector<GenericRun> runs;
    for (;;) {
        GenericRun run{0, std::vector<uint8_t>(2 * most), 0};
        std::size_t words = 0;
        if (lineByLine) {
            AtmelGenericRecord record;
            while (words < most) {
                const std::size_t begin = reader.begin;
                if (!takePlainGenericLine(reader, record)) {
                    break;
                }
                if (words != 0 && record.address != run.first + words) {
                    reader.begin = begin;
                    break;
                }
                if (words == 0) {
                    run.first = record.address;
                }
                run.bytes[2 * words] = static_cast<uint8_t>(record.data);
                run.bytes[2 * words + 1] = static_cast<uint8_t>(record.data >> 8);
                ++words;
            }
        } else {
            words = takePlainGenericRun(reader, run.first, run.bytes.data(), most);
        }
        if (words == 0) {
            return runs;
        }
        run.bytes.resize(2 * words);
        run.begin = reader.begin;
        runs.push_back(run);
    }
}

// Takes `text` into the block as a read would leave it: from `at` on, with the last `cut` bytes
// beyond its end (there, but not read), and the bytes behind it, as far as any reading of a
// line could reach, `stale`.
void fillBlock(BlockReader &reader, std::string_view text, std::size_t at, std::size_t cut,
               char stale) {
    const auto from = reader.block.begin() + static_cast<long>(at);
    std::fill(from, std::min(from + static_cast<long>(text.size()) + 64, reader.block.end()),
              stale);
    std::copy(text.begin(), text.end(), from);
    reader.begin = at;
    reader.end = at + text.size() - cut;
    reader.atEnd = true;
}

struct GenericRunCase {
    const char *name;
    std::string bytes;
    // The case is read whole and cut short by up to this many bytes.
    std::size_t longestCut = 0;
};

std::vector<GenericRunCase> genericRunCases() {
    // Cut short by up to a load and a byte more.
    constexpr std::size_t cuts = 17;
    std::vector<GenericRunCase> cases = {
        {"lines that follow", genericLines(0x1234, 40), cuts},
        {"lines with CR LF", genericLines(0x1234, 40, "\r\n"), cuts},
        {"line ends that change",
         joined({genericLines(0x10, 20), genericLines(0x24, 20, "\r\n"), genericLines(0x38, 20)}),
         cuts},
        {"lines in lower case among upper case",
         joined({genericLines(0xAB0, 20), "000ac4:Beef\n000AC5:beef\n", genericLines(0xAC6, 20)})},
        // The low byte, every digit and the highest address carry.
        {"addresses that carry",
         joined({genericLines(0xF0, 40), genericLines(0x0FFFF0, 40), genericLines(0xFFFFE0, 40)})},
        {"a run over the highest address", genericLines(0xFFFFF0, 40), cuts},
        {"addresses that go back", joined({genericLines(0x40, 20), genericLines(0x40, 20),
                                           genericLines(0x20, 20), genericLines(0x5F, 20)})},
        {"a long run", genericLines(0x7F, 700)},
        // Runs of lines whose low address pairs are not in the digits the number writers write,
        // taken a line at a time between the groups of eight; a group that ends where the
        // leading digits change.
        {"a run in lower case", lowerCase(genericLines(0x1A3, 300))},
        {"a run in lower case among upper case",
         joined({genericLines(0x2A0, 12), lowerCase(genericLines(0x2AC, 21)),
                 genericLines(0x2C1, 30)})},
        {"a group up to a change of the leading digits", genericLines(0x2F7, 30)},
        {"lines with something after them",
         joined({genericLines(0x300, 20), "000314:1234 \n", genericLines(0x315, 20),
                 "000329:1234\r\r\n", genericLines(0x32A, 20), "00033E:12345\n",
                 genericLines(0x33F, 20), "000353:1234\r", genericLines(0x354, 20), "000368:123\n",
                 genericLines(0x369, 20), "\n", genericLines(0x37E, 20),
                 std::string_view("000392:1234\0\n", 13), genericLines(0x393, 20)}),
         cuts},
    };
    // Each digit, the colon and the line end of a line in a run, in turn: characters at the
    // edges of the digits' classes, digits of both cases, and line ends'. The last line's are
    // cut short as well.
    constexpr std::string_view characters("/:@G`g09AFaf;\r\n \0", 17);
    for (const std::string_view lineEnd : {"\n", "\r\n"}) {
        const std::string lines = genericLines(0x1FFE, 40, lineEnd);
        const std::size_t lineLength = genericLine(0, 0, lineEnd).size();
        for (std::size_t position = 0; position < lineLength; ++position) {
            for (const char c : characters) {
                // A line taken alone, the first and the last of a group of eight.
                for (const std::size_t line : {1, 10, 17, 39}) {
                    std::string bytes = lines;
                    bytes[line * lineLength + position] = c;
                    cases.push_back({"a character changed", bytes, line == 39 ? cuts : 0});
                }
            }
        }
    }
    // An address one ahead of the run's and one behind, at each of its digits and each value of
    // its last digit.
    for (uint32_t address = 0x123450; address < 0x123460; ++address) {
        for (const uint32_t step : {1U, 0x10U, 0x100U, 0x1000U, 0x10000U, 0x100000U}) {
            for (const uint32_t other : {address + step, address - step}) {
                cases.push_back(
                    {"an address that jumps",
                     joined({genericLines(address - 20, 20), genericLine(other & 0xFFFFFF, 0x940C),
                             genericLines(address + 1, 20)})});
            }
        }
    }
    return cases;
}

TEST(BlockReader, GenericRunTakesTheLinesTakenOneByOne) {
    const auto lineByLine = std::make_unique<BlockReader>();
    const auto asRun = std::make_unique<BlockReader>();
    for (const GenericRunCase &c : genericRunCases()) {
        // At the block's start, the bytes behind its end those of the lines themselves or line
        // ends, which a reading past the end would take for a line's; and so that the last byte
        // is the block's last.
        for (std::size_t cut = 0; cut <= c.longestCut; ++cut) {
            for (const bool atBlockEnd : {false, true}) {
                const std::size_t at = atBlockEnd ? BlockReader::blockSize - c.bytes.size() : 0;
                for (const std::size_t most : {1, 3, 128}) {
                    fillBlock(*lineByLine, c.bytes, at, cut, '\n');
                    fillBlock(*asRun, c.bytes, at, cut, '\n');
                    ASSERT_EQ(genericRuns(*asRun, most, false),
                              genericRuns(*lineByLine, most, true))
                        << c.name << ", " << cut << " bytes cut, "
                        << (atBlockEnd ? "at the block's end" : "at its start") << ", runs of "
                        << most;
                }
            }
        }
    }
}

// A plain record line in upper case, its count and checksum worked out: Intel HEX8 of a type, or
// S-Record of a type whose address is as wide as `addressBytes` says.
std::string recordLine(RecordFormat format, int type, uint32_t address,
                       const std::vector<uint8_t> &data, std::string_view lineEnd = "\n") {
    constexpr char digits[] = "0123456789ABCDEF";
    std::vector<uint8_t> bytes;
    std::string line;
    if (format == RecordFormat::ihex) {
        bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                 static_cast<uint8_t>(address), static_cast<uint8_t>(type)};
        line = ":";
    } else {
        const int addressBytes = type == 0 || type == 1 || type == 5 || type == 9 ? 2
                                 : type == 2 || type == 8                         ? 3
                                                                                  : 4;
        bytes.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
        for (int i = addressBytes; i-- > 0;) {
            bytes.push_back(static_cast<uint8_t>(address >> 8 * i));
        }
        line = "S" + std::to_string(type);
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const uint8_t byte : bytes) {
        sum += byte;
    }
    bytes.push_back(static_cast<uint8_t>(format == RecordFormat::ihex ? -sum : ~sum));
    for (const uint8_t byte : bytes) {
        line += digits[byte >> 4];
        line += digits[byte & 0xF];
    }
    return line += lineEnd;
}

// `lines` data lines of `length` bytes each from `address` on, the bytes counting on from it.
std::string dataLines(RecordFormat format, int type, uint32_t address, std::size_t lines,
                      std::size_t length, std::string_view lineEnd = "\n") {
    std::string text;
    for (std::size_t line = 0; line < lines; ++line) {
        std::vector<uint8_t> data(length);
        for (std::size_t i = 0; i < length; ++i) {
            data[i] = static_cast<uint8_t>((address + i) * 0x9D);
        }
        text += recordLine(format, type, address, data, lineEnd);
        address += static_cast<uint32_t>(length);
    }
    return text;
}

using fuzz::dataRuns;

struct DataRunCase {
    const char *name;
    RecordFormat format;
    std::string bytes;
};

std::vector<DataRunCase> dataRunCases() {
    constexpr auto ihex = RecordFormat::ihex;
    constexpr auto srecord = RecordFormat::srecord;
    const std::string endOfFile = recordLine(ihex, ihexEndOfFile, 0, {});
    return {
        {"common lines that follow", ihex, dataLines(ihex, ihexData, 0x1230, 90, 16)},
        {"common lines with CR LF", ihex, dataLines(ihex, ihexData, 0x1230, 90, 16, "\r\n")},
        {"lines of every kind of length", ihex,
         joined({dataLines(ihex, ihexData, 0x100, 3, 16), dataLines(ihex, ihexData, 0x130, 2, 8),
                 dataLines(ihex, ihexData, 0x140, 2, 0), dataLines(ihex, ihexData, 0x140, 2, 33),
                 dataLines(ihex, ihexData, 0x182, 3, 255), dataLines(ihex, ihexData, 0x47F, 3, 1),
                 dataLines(ihex, ihexData, 0x482, 3, 16)})},
        {"lines that do not follow", ihex,
         joined({dataLines(ihex, ihexData, 0x200, 5, 16), dataLines(ihex, ihexData, 0x251, 5, 16),
                 dataLines(ihex, ihexData, 0x200, 5, 16), dataLines(ihex, ihexData, 0x2A0, 1, 0),
                 dataLines(ihex, ihexData, 0x2B0, 5, 16), dataLines(ihex, ihexData, 0x2FF, 1, 0),
                 dataLines(ihex, ihexData, 0x300, 5, 16)})},
        {"addresses that pass 0xFFFF", ihex, dataLines(ihex, ihexData, 0xFFC0, 8, 16)},
        {"records of other types", ihex,
         joined({dataLines(ihex, ihexData, 0xFFC0, 4, 16),
                 recordLine(ihex, ihexExtendedLinearAddress, 0, {0x00, 0x01}),
                 dataLines(ihex, ihexData, 0x0000, 4, 16),
                 recordLine(ihex, ihexStartLinearAddress, 0, {0, 0, 0, 0}),
                 dataLines(ihex, ihexData, 0x0040, 4, 16), endOfFile})},
        {"a type that is data in another format", ihex,
         joined({dataLines(ihex, ihexData, 0x10, 2, 16), dataLines(ihex, 0x10, 0x30, 2, 16),
                 dataLines(ihex, ihexData, 0x50, 2, 16)})},
        {"lines not plain", ihex,
         joined({dataLines(ihex, ihexData, 0x10, 2, 16), ":10003000", std::string(32, '0'), "00\n",
                 dataLines(ihex, ihexData, 0x40, 2, 16),
                 lowerCase(dataLines(ihex, ihexData, 0x60, 2, 16)),
                 dataLines(ihex, ihexData, 0x80, 2, 16), ":1000A0000G", std::string(30, '0'),
                 "00\n", dataLines(ihex, ihexData, 0xB0, 2, 16)})},
        {"S1, S2 and S3 lines that follow", srecord,
         joined({dataLines(srecord, srecordData16, 0xFF00, 8, 16),
                 dataLines(srecord, srecordData24, 0x10000, 8, 16),
                 dataLines(srecord, srecordData32, 0x10080, 40, 32),
                 dataLines(srecord, srecordData16, 0x10580, 2, 16)})},
        {"S-Record lines of every kind of length", srecord,
         joined({dataLines(srecord, srecordData32, 0x100, 3, 32),
                 dataLines(srecord, srecordData32, 0x160, 2, 16),
                 dataLines(srecord, srecordData16, 0x180, 2, 0),
                 dataLines(srecord, srecordData24, 0x180, 2, 250),
                 dataLines(srecord, srecordData16, 0x374, 3, 17, "\r\n")})},
        {"S-Record lines that do not follow, and others", srecord,
         joined({recordLine(srecord, 0, 0, {'h', 'd', 'r'}),
                 dataLines(srecord, srecordData32, 0x1000, 3, 32),
                 dataLines(srecord, srecordData32, 0x1000, 3, 32), recordLine(srecord, 5, 6, {}),
                 dataLines(srecord, srecordData32, 0x1060, 3, 32),
                 dataLines(srecord, srecordData32, 0xFFFFFFA0, 4, 32),
                 lowerCase(dataLines(srecord, srecordData32, 0x2000, 3, 32)),
                 dataLines(srecord, srecordData32, 0x2060, 3, 32),
                 recordLine(srecord, 7, 0x2000, {})})},
    };
}

TEST(BlockReader, DataRunTakesTheLinesTakenOneByOne) {
    const auto lineByLine = std::make_unique<BlockReader>();
    const auto asRun = std::make_unique<BlockReader>();
    for (const DataRunCase &c : dataRunCases()) {
        // Cut short by up to a common S3 line and its line end, at the block's start and so that
        // its last byte is the block's last; runs that end at every line or hold many.
        for (std::size_t cut = 0; cut <= 80; ++cut) {
            for (const bool atBlockEnd : {false, true}) {
                const std::size_t at = atBlockEnd ? BlockReader::blockSize - c.bytes.size() : 0;
                for (const std::size_t most : {1, 40, 1024}) {
                    for (const uint32_t base : {0U, 0x10000U, 0xFFFF0000U}) {
                        fillBlock(*lineByLine, c.bytes, at, cut, '\n');
                        fillBlock(*asRun, c.bytes, at, cut, '\n');
                        ASSERT_EQ(dataRuns(*asRun, c.format, base, most, false),
                                  dataRuns(*lineByLine, c.format, base, most, true))
                            << c.name << ", " << cut << " bytes cut, "
                            << (atBlockEnd ? "at the block's end" : "at its start") << ", runs of "
                            << most << ", base " << base;
                    }
                }
            }
        }
    }
}

TEST(BlockReader, GivesTheWholeLinesOfAPipeBeforeItsWriterGoesOn) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // A read that would wait fails instead: a reader that waited to fill its block fails here
    // rather than hanging.
    ASSERT_EQ(fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK), 0);
    const auto reader = std::make_unique<BlockReader>();
    reader->read = [](void *source, char *bytes, std::size_t size) -> long {
        return ::read(*static_cast<int *>(source), bytes, size);
    };
    reader->source = &pipeEnds[0];
    const auto write = [&](std::string_view bytes) {
        ASSERT_EQ(::write(pipeEnds[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    };
    char *text = nullptr;
    std::size_t length = 0;
    const auto nextLine = [&] {
        const int status = nextRecordLine(*reader, records::ihexLineSize, text, length);
        return status == recordOk ? std::string(text, length) : std::to_string(status);
    };
    const std::string needsInput = std::to_string(lineNeedsInput);

    write(":020000000C945E\n:020002000808EC\n:0200");
    EXPECT_EQ(nextLine(), needsInput);
    ASSERT_EQ(readBlock(*reader), recordOk);
    EXPECT_EQ(nextLine(), ":020000000C945E");
    EXPECT_EQ(nextLine(), ":020002000808EC");
    EXPECT_EQ(nextLine(), needsInput);

    write("04000000FA\n");
    ASSERT_EQ(close(pipeEnds[1]), 0);
    ASSERT_EQ(readBlock(*reader), recordOk);
    EXPECT_EQ(nextLine(), ":020004000000FA");
    EXPECT_EQ(nextLine(), needsInput);
    ASSERT_EQ(readBlock(*reader), recordOk);
    EXPECT_EQ(nextLine(), std::to_string(recordEndOfFile));
    EXPECT_EQ(nextLine(), std::to_string(recordEndOfFile));
    close(pipeEnds[0]);
}

} // namespace
} // namespace tarnwick
