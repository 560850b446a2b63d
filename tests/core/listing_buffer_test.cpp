// The listing's buffer on its way to a file: after what stdio already holds, in as few write
// calls as stdio would take or fewer, and a failed write left on the stream's error indicator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "listing_buffer.h"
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

} // namespace
} // namespace tarnwick
