// Program images as the AVR toolchain's own tools write them (tests/fixtures/make-fixtures.sh):
// every form of a program gives one listing, and the large program's listing shows its code
// at the addresses that the linker gave it, above 64 KiB.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "run_tarnwick.h"

namespace tarnwick::testing {
namespace {

const std::string fixtures = TARNWICK_SOURCE_DIR "/tests/fixtures/";
const std::string examples = TARNWICK_SOURCE_DIR "/examples/";

struct Form {
    const char *name;
    std::string file;
    std::string sameAs; // another form of the same program, whose listing it must give
};

// Each form is compared with the S2 records and those with Atmel Generic, so that all five must
// list alike and a failure names the form at fault.
const Form largeProgramForms[] = {
    {"IHexSegmentAddresses", fixtures + "high-segment.hex", fixtures + "high-s2.srec"},
    {"IHexLinearAddresses", fixtures + "high-linear.hex", fixtures + "high-s2.srec"},
    {"S2", fixtures + "high-s2.srec", fixtures + "high.generic"},
    {"S3Of250Bytes", fixtures + "high-s3.srec", fixtures + "high-s2.srec"},
    {"Generic", fixtures + "high.generic", fixtures + "high-s2.srec"},
};

const Form smallProgramForms[] = {
    {"HeaderOf40Bytes", fixtures + "blink-long-header.srec", examples + "blink.hex"},
    {"SRecordsOf64Bytes", fixtures + "blink-64.srec", examples + "blink.hex"},
};

const std::vector<std::string> labelMode{"-l", "L_"};

// Test names and failure reports show the form by its name.
void PrintTo(const Form &form, std::ostream *os) {
    *os << form.name;
}

// The listing of `file`, which must be read without a complaint.
std::string listingOf(std::vector<std::string> arguments, const std::string &file) {
    arguments.push_back(file);
    const Outcome outcome = runTarnwick(arguments);
    EXPECT_EQ(outcome.err, "") << file;
    EXPECT_EQ(outcome.status, 0) << file;
    return outcome.out;
}

class FixtureForm : public ::testing::TestWithParam<Form> {};

TEST_P(FixtureForm, ListsAsTheOtherForm) {
    EXPECT_EQ(listingOf({}, GetParam().file), listingOf({}, GetParam().sameAs));
}

TEST_P(FixtureForm, ListsAsTheOtherFormInLabelMode) {
    EXPECT_EQ(listingOf(labelMode, GetParam().file), listingOf(labelMode, GetParam().sameAs));
}

const auto formName = [](const auto &info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(LargeProgram, FixtureForm, ::testing::ValuesIn(largeProgramForms),
                         formName);
INSTANTIATE_TEST_SUITE_P(SmallProgram, FixtureForm, ::testing::ValuesIn(smallProgramForms),
                         formName);

struct Symbol {
    std::uint32_t address;
    std::string name;
};

// avr-nm's lines, "0001e12c T main".
std::vector<Symbol> symbolsOf(const std::string &file) {
    std::vector<Symbol> symbols;
    std::istringstream lines(readFile(file));
    Symbol symbol;
    std::string type;
    while (lines >> std::hex >> symbol.address >> type >> symbol.name) {
        symbols.push_back(symbol);
    }
    return symbols;
}

std::string formatted(const char *format, std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, format, address);
    return text;
}

bool hasLineStartingWith(const std::string &listing, const std::string &start) {
    return ("\n" + listing).find("\n" + start) != std::string::npos;
}

class LargeProgramForm : public ::testing::TestWithParam<Form> {};

TEST_P(LargeProgramForm, HasALineAtEachSymbol) {
    const std::vector<Symbol> symbols = symbolsOf(fixtures + "high.symbols");
    ASSERT_EQ(symbols.size(), 3u);
    const std::string plain = listingOf({}, GetParam().file);
    const std::string labelled = listingOf(labelMode, GetParam().file);
    for (const Symbol &symbol : symbols) {
        // The address as the listing writes it: right-aligned in four columns, and in a label.
        const std::string plainStart = formatted("%4X:\t", symbol.address);
        const std::string labelStart = formatted("L_%03X: ", symbol.address);
        EXPECT_TRUE(hasLineStartingWith(plain, plainStart))
            << symbol.name << ": no line starts " << ::testing::PrintToString(plainStart);
        EXPECT_TRUE(hasLineStartingWith(labelled, labelStart))
            << symbol.name << ": no line starts " << ::testing::PrintToString(labelStart);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LargeProgramForm, ::testing::ValuesIn(largeProgramForms),
                         formName);

} // namespace
} // namespace tarnwick::testing
