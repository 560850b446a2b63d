// The bundled example in its three formats, and what becomes of a listing that cannot be written.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "run_tarnwick.h"

namespace tarnwick::testing {
namespace {

const std::string examples = TARNWICK_SOURCE_DIR "/examples/";
const std::string golden = TARNWICK_SOURCE_DIR "/tests/cli/golden/";

class ExampleImage : public ::testing::TestWithParam<const char *> {};

// The three images hold the same words at the same addresses, so they give one listing.
TEST_P(ExampleImage, GivesTheReviewedListing) {
    const Outcome outcome = runTarnwick({examples + GetParam()});
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, readFile(golden + "blink.lst"));
}

TEST_P(ExampleImage, GivesTheReviewedLabelledListing) {
    const Outcome outcome = runTarnwick({"-l", "L_", examples + GetParam()});
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, readFile(golden + "blink-labels.lst"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ExampleImage,
                         ::testing::Values("blink.hex", "blink.srec", "blink.generic"),
                         [](const auto &info) {
                             const std::string name = info.param;
                             return name.substr(name.find('.') + 1);
                         });

const std::string writeError = "Error writing formatted disassembly to file!\n";

// A listing small enough to wait in the stream's buffer fails only when the output is closed.
TEST(FullDevice, SmallListingFailsAtClose) {
    const Outcome outcome = runTarnwick({"-o", "/dev/full", examples + "blink.hex"});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, writeError);
    EXPECT_EQ(outcome.status, 1);
}

TEST(FullDevice, StandardOutputFailsAtClose) {
    const Outcome outcome = runTarnwick({examples + "blink.srec"}, {}, OutputTo::deviceFull);
    EXPECT_EQ(outcome.err, writeError);
    EXPECT_EQ(outcome.status, 1);
}

// A long listing fails while it is written; the failure is reported once, where it is seen.
TEST(FullDevice, LongListingFailsOnceWhileWriting) {
    std::string image;
    for (int word = 0; word < 20000; ++word) {
        image += "000000:0000\n";
    }
    const Outcome outcome = runTarnwick({"-o", "/dev/full", "-"}, image);
    EXPECT_EQ(outcome.err, writeError);
    EXPECT_EQ(outcome.status, 1);
}

// The same with the data lines of the other formats, which are listed in runs of many lines:
// after the run whose listing failed, nothing more is listed and nothing more reported.
TEST(FullDevice, LongListingOfDataLinesFailsOnceWhileWriting) {
    constexpr char digits[] = "0123456789ABCDEF";
    const auto pair = [&](unsigned byte) {
        return std::string{digits[byte >> 4 & 0xF], digits[byte & 0xF]};
    };
    for (const bool ihex : {true, false}) {
        std::string image;
        for (unsigned address = 0; address < 0x10000; address += 16) {
            const unsigned sum = (ihex ? 0x10 : 0x13) + (address >> 8) + (address & 0xFF);
            image += (ihex ? ":10" : "S113") + pair(address >> 8) + pair(address) +
                     (ihex ? "00" : "") + std::string(32, '0') +
                     pair(ihex ? 0x100 - (sum & 0xFF) : ~sum) + "\n";
        }
        const Outcome outcome = runTarnwick({"-o", "/dev/full", "-"}, image);
        EXPECT_EQ(outcome.err, writeError) << (ihex ? "Intel HEX8" : "S-Record");
        EXPECT_EQ(outcome.status, 1) << (ihex ? "Intel HEX8" : "S-Record");
    }
}

TEST(FullDevice, BadInputAndLostListingBothReported) {
    const Outcome outcome = runTarnwick({"-o", "/dev/full", "-"}, "000000:0000\n000001:94\n");
    EXPECT_EQ(outcome.err, "Invalid Atmel Generic formatted file!\n" + writeError);
    EXPECT_EQ(outcome.status, 1);
}

// Like any filter, the program ends quietly on SIGPIPE when its reader has gone.
TEST(BrokenPipe, EndsTheProcessBySigpipe) {
    const Outcome outcome = runTarnwick({examples + "blink.hex"}, {}, OutputTo::brokenPipe);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 128 + SIGPIPE);
}

} // namespace
} // namespace tarnwick::testing
