// Failures from outside the program: an output that cannot take the listing, an input that
// cannot be opened or read. Each is reported once, in words, and ends the run with status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "run_tarnwick.h"

namespace tarnwick::testing {
namespace {

const std::string examples = TARNWICK_SOURCE_DIR "/examples/";
const std::string writeError = "Error writing formatted disassembly to file!\n";

// A listing far longer than any stream buffer, so that writing fails while the sink works.
std::string longGenericImage() {
    std::string image;
    for (int word = 0; word < 20000; ++word) {
        image += "000000:0000\n";
    }
    return image;
}

// An extended address record, which lists nothing, data records whose listing is more than two
// stdio buffers but less than the program's, then a line that is no record: the listing after
// the first data record is first written when the read fails.
std::string listingThenAReadError() {
    std::string image = ":020000040000FA\n";
    for (int record = 0; record < 300; ++record) {
        image += ":10000000000102030405060708090A0B0C0D0E0F78\n";
    }
    return image + "not a record\n";
}

struct ClosedOutputCase {
    const char *name;
    std::vector<std::string> arguments;
    std::string input; // standard input
};

// With descriptor 1 closed, an input file that is opened takes its number: the listing then
// goes to a descriptor open only for reading, which fails just as well.
const ClosedOutputCase closedOutputCases[] = {
    {"SmallListingOfAFile", {examples + "blink.hex"}, ""},
    {"SmallListingOfStandardInput", {"-"}, "000000:9508\n"},
    {"LabelledListingOfAFile", {"-l", "L_", examples + "blink.srec"}, ""},
    {"LongListingOfStandardInput", {"-"}, longGenericImage()},
};

void PrintTo(const ClosedOutputCase &testCase, std::ostream *os) {
    *os << testCase.name;
}

class ClosedStandardOutput : public ::testing::TestWithParam<ClosedOutputCase> {};

TEST_P(ClosedStandardOutput, ReportsTheLostListingOnce) {
    const int in = memoryFile("stdin", GetParam().input);
    const int err = memoryFile("stderr");
    const pid_t child = startTarnwick(GetParam().arguments, in, closedDescriptor, err);
    const int status = waitForTarnwick(child);
    EXPECT_EQ(contentOf(err), writeError);
    EXPECT_EQ(status, 1);
    close(in);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedStandardOutput, ::testing::ValuesIn(closedOutputCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct FailureCase {
    const char *name;
    std::vector<std::string> arguments;
    std::string input; // standard input
    OutputTo outputTo;
    std::string err;
};

const std::string recognitionFailure = "Unable to auto-recognize file type by first character.\n"
                                       "Please specify file type with -t,--file-type option.\n";
const std::string notOpened = "Error: Cannot open program file for disassembly: ";
const std::string throughAFile = examples + "blink.hex/blink.hex";

const FailureCase failureCases[] = {
    // Every format's listing into a full device, whether the file or standard output is full.
    {"FullStandardOutputIHex", {examples + "blink.hex"}, "", OutputTo::deviceFull, writeError},
    {"FullStandardOutputGeneric", {"-"}, longGenericImage(), OutputTo::deviceFull, writeError},
    // The listing's write fails where the driver reports the read failure alone: the close of
    // the output reports the write's.
    {"FullStandardOutputAtAReadError",
     {"-"},
     listingThenAReadError(),
     OutputTo::deviceFull,
     "Invalid Intel HEX formatted file!\n" + writeError},
    {"FullOutputFileSRecord",
     {"-o", "/dev/full", "-l", "L_", examples + "blink.srec"},
     "",
     OutputTo::capture,
     writeError},

    // A directory opens for reading, but reading it fails: a read error, whether the driver
    // or recognition reads first.
    {"DirectoryAsGeneric",
     {"-t", "generic", examples},
     "",
     OutputTo::capture,
     "Error reading Atmel Generic formatted file: Is a directory\n"},
    {"DirectoryAsIHex",
     {"-t", "ihex", examples},
     "",
     OutputTo::capture,
     "Error reading Intel HEX formatted file: Is a directory\n"},
    {"DirectoryAsSRecord",
     {"--file-type", "srecord", examples},
     "",
     OutputTo::capture,
     "Error reading Motorola S-Record formatted file: Is a directory\n"},
    {"DirectoryRecognized", {examples}, "", OutputTo::capture, notOpened + "Is a directory\n"},

    // Inputs that cannot be opened at all, named type or not.
    {"MissingFile",
     {examples + "missing.hex"},
     "",
     OutputTo::capture,
     notOpened + "No such file or directory\n"},
    {"MissingFileOfANamedType",
     {"-t", "ihex", examples + "missing.hex"},
     "",
     OutputTo::capture,
     notOpened + "No such file or directory\n"},
    {"PathThroughARegularFile",
     {throughAFile},
     "",
     OutputTo::capture,
     notOpened + "Not a directory\n"},
    {"NameTooLong",
     {std::string(4096, 'x')},
     "",
     OutputTo::capture,
     notOpened + "File name too long\n"},
};

void PrintTo(const FailureCase &testCase, std::ostream *os) {
    *os << testCase.name;
}

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, IsReportedOnceWithStatusOne) {
    const FailureCase &failure = GetParam();
    const Outcome outcome = runTarnwick(failure.arguments, failure.input, failure.outputTo);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, failure.err);
    EXPECT_EQ(outcome.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Failure, ::testing::ValuesIn(failureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Standard input that is a directory fails its first read as a named one does.
TEST(DirectoryAsStandardInput, IsAReadErrorWhetherRecognizedOrNamed) {
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"-"}, notOpened + "Is a directory\n"},
        {{"-t", "ihex", "-"}, "Error reading Intel HEX formatted file: Is a directory\n"},
    };
    for (const auto &c : cases) {
        const int in = open(examples.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(in, 0);
        const int out = memoryFile("stdout");
        const int err = memoryFile("stderr");
        const pid_t child = startTarnwick(c.arguments, in, out, err);
        EXPECT_EQ(waitForTarnwick(child), 1);
        EXPECT_EQ(contentOf(out), "");
        EXPECT_EQ(contentOf(err), c.err);
        close(in);
    }
}

} // namespace
} // namespace tarnwick::testing
