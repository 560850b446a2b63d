// The listing's buffer on its way to a file: after what stdio already holds, in as few write
// calls as stdio would take or fewer, and a failed write left on the stream's error indicator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "avr_disasm.h"
#include "file.h"
#include "listing_buffer.h"
#include "listing_support.h"
#include "run_tarnwick.h"

namespace tarnwick {
namespace {

// The write(2) calls this process has made so far, or -1 where the system does not count them.
long writeCallsSoFar() {
    return testing::procField("/proc/self/io", "syscw:");
}

std::string contentOf(FILE *file) {
    std::string text;
    std::rewind(file);
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        text += static_cast<char>(c);
    }
    return text;
}

// Lines of the listing's form, `size` bytes in all.
std::string listingText(std::size_t size) {
    std::string text;
    for (unsigned line = 0; text.size() < size; ++line) {
        text += "  " + std::to_string(line) + ":\tnop\n";
    }
    text.resize(size - 1);
    return text + "\n";
}

struct HandOverCase {
    const char *name;
    bool settled;     // the stream's buffering, by a first write
    std::string held; // what the stream holds before the listing's text comes: a ".org" line
    std::size_t size; // of the listing's text
    long writeCalls;  // that handing it over takes
};

// A file's stream buffers 4 KiB.
const HandOverCase handOverCases[] = {
    {"ABufferFullAfterAnOrgLine", true, "\n.org 0x400\n", 65000, 2},
    {"ABufferFullAlone", true, "", 65000, 1},
    {"TwoOfStdioBuffers", true, "\n.org 0x400\n", 8192, 2},
    // Less than two of stdio's buffers: stdio merges them as before.
    {"ARecordAfterAnOrgLine", true, "\n.org 0x400\n", 600, 0},
    {"JustUnderTwoOfStdioBuffers", true, "", 8191, 1},
    // The first text goes through stdio, which settles the buffering of a terminal by it: the
    // drivers then ask the stream whether it shows every record.
    {"TheFirstText", false, "", 600, 0},
};

void PrintTo(const HandOverCase &testCase, std::ostream *os) {
    *os << testCase.name;
}

class HandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, ReachesTheFileInOrderInFewWrites) {
    const HandOverCase &handOver = GetParam();
    if (writeCallsSoFar() < 0) {
        GTEST_SKIP() << "the system does not count write calls in /proc/self/io";
    }
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const std::string first = handOver.settled ? "   0:\tnop\n" : "";
    if (handOver.settled) {
        std::fputs(first.c_str(), out);
        ASSERT_EQ(std::fflush(out), 0);
    }
    std::fputs(handOver.held.c_str(), out);

    static ListingBuffer listing; // too large for the stack of every platform
    listing.out = out;
    listing.failed = false;
    const std::string text = listingText(handOver.size);
    text.copy(listing.text.data(), text.size());
    listing.used = text.size();
    const long before = writeCallsSoFar();
    EXPECT_TRUE(flushListing(listing));
    EXPECT_EQ(writeCallsSoFar() - before, handOver.writeCalls);
    EXPECT_EQ(listing.used, 0U);
    EXPECT_EQ(contentOf(out), first + handOver.held + text);
    std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandOver, ::testing::ValuesIn(handOverCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A write that fails past stdio shows on the stream as one through it does: the program checks
// the stream when it closes the output, where the driver does not report the failure itself.
TEST(HandOver, AFailedWriteSetsTheStreamsErrorIndicator) {
    FILE *out = std::fopen("/dev/full", "w");
    if (out == nullptr) {
        GTEST_SKIP() << "no /dev/full";
    }
    std::setvbuf(out, nullptr, _IOFBF, 4096);
    std::fputs("   0:\tnop\n", out);
    std::fflush(out); // fails, and settles the buffering
    std::clearerr(out);

    static ListingBuffer listing;
    listing.out = out;
    listing.failed = false;
    const std::string text = listingText(65000);
    text.copy(listing.text.data(), text.size());
    listing.used = text.size();
    EXPECT_FALSE(flushListing(listing));
    EXPECT_TRUE(listing.failed);
    EXPECT_NE(std::ferror(out), 0);
    std::fclose(out);
}

// A long listing fills a room that grows from the first to the whole buffer and no further, and
// reaches the file whole and in order.
TEST(HandOver, TheRoomGrowsWithTheListingUpToTheBuffer) {
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    static ListingBuffer listing;
    startListingBuffer(listing, out);
    const std::string text = listingText(listing.text.size());
    std::string expected;
    std::vector<std::size_t> rooms;
    // On past where the room would double beyond the buffer.
    while (expected.size() < (piecesOfARoom + 2) * listing.text.size()) {
        ASSERT_LE(listing.room, listing.text.size());
        if (rooms.empty() || rooms.back() != listing.room) {
            rooms.push_back(listing.room);
        }
        text.copy(listing.text.data(), listing.room);
        listing.used = listing.room;
        expected.append(text, 0, listing.room);
        ASSERT_TRUE(flushListing(listing));
    }
    EXPECT_EQ(rooms.front(), firstListingRoom);
    EXPECT_EQ(rooms.back(), listing.text.size());
    EXPECT_TRUE(std::is_sorted(rooms.begin(), rooms.end()));
    EXPECT_TRUE(contentOf(out) == expected);
    std::fclose(out);
}

// Intel HEX8 data records of 16 bytes in runs of `records` each, a gap before every run but the
// first: in label mode, an ".org" line between runs, held by stdio while the listing's text
// after it waits in the buffer.
std::string runsOfRecords(std::initializer_list<unsigned> runs) {
    std::string image;
    unsigned address = 0;
    for (const unsigned records : runs) {
        for (unsigned record = 0; record < records; ++record, address += 16) {
            unsigned sum = 16 + (address >> 8 & 0xFF) + (address & 0xFF);
            char line[48];
            char *end = line + std::snprintf(line, sizeof line, ":10%04X00", address & 0xFFFF);
            for (unsigned i = 0; i < 16; ++i) {
                const unsigned byte = (address / 16 * 7 + i * 29) & 0xFF;
                sum += byte;
                end += std::snprintf(end, 3, "%02X", byte);
            }
            std::snprintf(end, 4, "%02X\n", (0x100 - sum % 0x100) % 0x100);
            image += line;
        }
        address += 0x100;
    }
    return image + ":00000001FF\n";
}

// The text around where two listings part, for a failure's message: a listing of this size is
// too long to show whole.
std::string whereTheyPart(const std::string &actual, const std::string &expected) {
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    const std::size_t from = at < 40 ? 0 : at - 40;
    return "they part at byte " + std::to_string(at) + ":\n  \"" + actual.substr(from, 80) +
           "\"\nwhere it should be\n  \"" + expected.substr(from, 80) + "\"";
}

struct DriverListing {
    std::string listing;
    std::string messages;
    int result;
};

// The driver's listing of `image`, read in blocks, to `out`.
DriverListing listTo(FILE *out, const std::string &image, const _formattingOptions &fOptions) {
    FILE *in = std::tmpfile();
    std::fwrite(image.data(), 1, image.size(), in);
    std::rewind(in);
    setvbuf(in, nullptr, _IONBF, 0);
    resetDecoderState();
    resetSinkState();
    ::testing::internal::CaptureStderr();
    const int result = disassembleIHexFile(out, in, fOptions);
    std::fflush(out);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    std::fclose(in);
    return {{}, messages, result};
}

struct DriverCase {
    const char *name;
    int32_t options;
    std::string image;
};

const DriverCase driverCases[] = {
    // Runs whose listings are less than two stdio buffers, more, and more than the program's.
    {"LabelRuns", formatAddressLabel | testing::defaultOptions,
     runsOfRecords({1, 40, 3, 300, 2, 2500, 1, 90})},
    {"AddressesAndBytes", formatAddress | formatOriginalOpcode | formatDataHex,
     runsOfRecords({2500, 1, 300})},
};

void PrintTo(const DriverCase &testCase, std::ostream *os) {
    *os << testCase.name;
}

class DriverToAFile : public ::testing::TestWithParam<DriverCase> {};

// The listing to a file, much of it past stdio, is the listing to a stream of memory, all of it
// through stdio.
TEST_P(DriverToAFile, ListsAsToAStreamWithoutADescriptor) {
    const DriverCase &driverCase = GetParam();
    const _formattingOptions fOptions = testing::makeOptions(driverCase.options);

    char *memoryText = nullptr;
    std::size_t memorySize = 0;
    FILE *memory = open_memstream(&memoryText, &memorySize);
    ASSERT_NE(memory, nullptr);
    DriverListing expected = listTo(memory, driverCase.image, fOptions);
    std::fclose(memory);
    expected.listing.assign(memoryText, memorySize);
    std::free(memoryText);

    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    DriverListing actual = listTo(file, driverCase.image, fOptions);
    actual.listing = contentOf(file);
    std::fclose(file);

    ASSERT_GT(expected.listing.size(), 2U * 65536);
    EXPECT_TRUE(actual.listing == expected.listing)
        << whereTheyPart(actual.listing, expected.listing);
    EXPECT_EQ(actual.messages, expected.messages);
    EXPECT_EQ(actual.result, expected.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverToAFile, ::testing::ValuesIn(driverCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tarnwick
