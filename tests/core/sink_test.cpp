// The sink on a FILE *, one word a call: the listing, messages and results that a driver gives
// for the same words, with the run of ".org" lines carried from call to call, and each call's
// line in the stream when it returns.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "avr_disasm.h"
#include "file.h"
#include "listing_support.h"

namespace tarnwick {
namespace {

using testing::Word;

constexpr std::size_t never = testing::unlimitedRoom;

// The words as an Atmel Generic image, one record a word at its word address, so that the
// driver hands over exactly these words.
std::string genericImage(const std::vector<Word> &words) {
    std::string image;
    for (const Word &word : words) {
        char record[16];
        std::snprintf(record, sizeof record, "%06X:%04X\n", word.address / 2, word.opcode);
        image += record;
    }
    return image;
}

struct Listed {
    std::string listing;
    std::string messages;
    int result;
};

Listed throughDriver(const std::vector<Word> &words, const _formattingOptions &fOptions,
                     std::size_t room) {
    const std::string image = genericImage(words);
    FILE *in = fmemopen(const_cast<char *>(image.data()), image.size(), "r");
    testing::CapturedOutput output{{}, room};
    FILE *out = testing::openCapturedOutput(output);
    resetDecoderState();
    resetSinkState();
    ::testing::internal::CaptureStderr();
    const int result = disassembleGenericFile(out, in, fOptions);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    std::fclose(out);
    std::fclose(in);
    return {output.text, messages, result};
}

// Each word through disassembleAndPrint, until the first failure, as a driver stops there.
Listed throughSink(const std::vector<Word> &words, const _formattingOptions &fOptions,
                   std::size_t room) {
    testing::CapturedOutput output{{}, room};
    FILE *out = testing::openCapturedOutput(output);
    resetDecoderState();
    resetSinkState();
    ::testing::internal::CaptureStderr();
    int result = resultOk;
    for (const Word &word : words) {
        const std::size_t before = output.text.size();
        result = disassembleAndPrint(out, {word.address, word.opcode}, fOptions);
        if (result != resultOk) {
            break;
        }
        // Nothing is held back for a later call: a word's line is in the stream, whole, unless
        // it waits for its second word; then at most its ".org" line is.
        const std::string written = output.text.substr(before);
        if (awaitsSecondWord()) {
            EXPECT_TRUE(written.empty() || written.starts_with("\n.org ")) << written;
        } else {
            EXPECT_TRUE(written.ends_with('\n')) << written;
        }
    }
    const std::string messages = ::testing::internal::GetCapturedStderr();
    std::fclose(out);
    return {output.text, messages, result};
}

struct SinkCase {
    const char *name;
    std::vector<Word> words;
};

// None ends with the first word of a two-word instruction, which the drivers list as data at
// the end of the input and the sink holds.
const SinkCase sinkCases[] = {
    {"OneWordInstructionsAndAGap",
     {{0x0, 0x0000}, {0x2, 0x9508}, {0x4, 0xE081}, {0x100, 0x0000}, {0x102, 0x9508}}},
    // jmp, call, lds and sts, each twice: the drivers' second meeting comes from a kept text.
    {"TwoWordInstructions",
     {{0x0, 0x940C},
      {0x2, 0x0034},
      {0x4, 0x940E},
      {0x6, 0x1234},
      {0x8, 0x9100},
      {0xA, 0x0100},
      {0xC, 0x9300},
      {0xE, 0x0060},
      {0x10, 0x940C},
      {0x12, 0x0034},
      {0x14, 0x9300},
      {0x16, 0x0060}}},
    // In label mode the second word's ".org" line comes before the instruction's line.
    {"SecondWordStartsARun", {{0x10, 0x940C}, {0x40, 0x0034}, {0x42, 0x0000}}},
    // Forward and backward branches, relative calls and jumps: labels and comments.
    {"Branches",
     {{0x20, 0xF011},
      {0x22, 0xF7F1},
      {0x24, 0xCFFF},
      {0x26, 0xDFFE},
      {0x28, 0xC000},
      {0x2A, 0xF011}}},
    {"HighAddresses", {{0x1FFFE, 0xE0F0}, {0x20000, 0x0000}, {0x1FFFFFC, 0x9508}}},
};

const int32_t optionSets[] = {
    testing::defaultOptions,
    formatAddressLabel | formatDestinationComment | formatDataHex,
    formatAddress | formatOriginalOpcode | formatDataBinary | formatDestinationComment,
    formatDataDecimal,
};

TEST(Sink, ListsWhatTheDriversListForTheSameWords) {
    for (const SinkCase &c : sinkCases) {
        for (const int32_t options : optionSets) {
            SCOPED_TRACE(::testing::Message() << c.name << ", options 0x" << std::hex << options);
            const _formattingOptions fOptions = testing::makeOptions(options);
            const Listed expected = throughDriver(c.words, fOptions, never);
            ASSERT_EQ(expected.result, resultOk);
            const Listed actual = throughSink(c.words, fOptions, never);
            EXPECT_EQ(actual.result, resultOk);
            EXPECT_EQ(actual.listing, expected.listing);
            EXPECT_EQ(actual.messages, "");
        }
    }
}

struct FailureCase {
    const char *name;
    std::vector<Word> words;
    int32_t options;
    int32_t addressFieldWidth;
    std::size_t room; // of the output
    int result;
};

const FailureCase failureCases[] = {
    {"NoRoomAtAll", {{0x0, 0x0000}}, testing::defaultOptions, 3, 0, resultWriteError},
    // The first word of a jmp writes nothing, so it cannot fail; the second one does.
    {"NoRoomForATwoWordLine",
     {{0x0, 0x940C}, {0x2, 0x0034}},
     testing::defaultOptions,
     3,
     0,
     resultWriteError},
    {"RoomForTwoLines",
     {{0x0, 0x0000}, {0x2, 0x9508}, {0x4, 0xE081}, {0x6, 0x0000}},
     testing::defaultOptions,
     3,
     24,
     resultWriteError},
    // A failed ".org" line goes unnoticed; the line after it does not.
    {"RoomForTheOrgLineAlone",
     {{0x0, 0x0000}},
     formatAddressLabel | formatDataHex,
     3,
     11,
     resultWriteError},
};

TEST(Sink, FailsAsTheDriversFail) {
    for (const FailureCase &c : failureCases) {
        SCOPED_TRACE(c.name);
        _formattingOptions fOptions = testing::makeOptions(c.options);
        fOptions.addressFieldWidth = c.addressFieldWidth;
        const Listed expected = throughDriver(c.words, fOptions, c.room);
        ASSERT_EQ(expected.result, c.result);
        const Listed actual = throughSink(c.words, fOptions, c.room);
        EXPECT_EQ(actual.result, expected.result);
        EXPECT_EQ(actual.listing, expected.listing);
        EXPECT_EQ(actual.messages, expected.messages);
    }
}

} // namespace
} // namespace tarnwick
