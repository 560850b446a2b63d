// A driver in storage that calls before it used lists what it lists in fresh storage: nothing of
// their kept texts, their buffer, a failed write or the place their block reader stood shows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "avr_disasm.h"
#include "file.h"
#include "listing_support.h"

namespace tarnwick {
namespace {

using StorageDriver = int (*)(DriverStorage &, FILE *, FILE *, _formattingOptions);

struct Listed {
    std::string listing;
    std::string messages;
    int result;
};

// The input as a stream: from memory, or from a file read through its descriptor, in blocks,
// as the program reads its own input.
enum class Input { memory, descriptor };

Listed listIn(DriverStorage &storage, StorageDriver driver, const std::string &image,
              const _formattingOptions &fOptions, Input input,
              std::size_t room = std::string::npos) {
    FILE *in = nullptr;
    if (input == Input::memory) {
        in = fmemopen(const_cast<char *>(image.data()), image.size(), "r");
    } else {
        in = std::tmpfile();
        std::fwrite(image.data(), 1, image.size(), in);
        std::rewind(in);
        setvbuf(in, nullptr, _IONBF, 0);
    }
    testing::CapturedOutput output{{}, room};
    FILE *out = testing::openCapturedOutput(output);
    resetDecoderState();
    resetSinkState();
    ::testing::internal::CaptureStderr();
    const int result = driver(storage, out, in, fOptions);
    std::fclose(out);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    std::fclose(in);
    return {output.text, messages, result};
}

Listed listInFreshStorage(StorageDriver driver, const std::string &image,
                          const _formattingOptions &fOptions, Input input) {
    const DriverStorageHandle storage = newDriverStorage();
    return listIn(*storage, driver, image, fOptions, input);
}

void expectSame(const Listed &actual, const Listed &expected) {
    EXPECT_EQ(actual.listing, expected.listing);
    EXPECT_EQ(actual.messages, expected.messages);
    EXPECT_EQ(actual.result, expected.result);
}

struct Format {
    const char *name;
    StorageDriver driver;
    std::string image;
    std::string follower; // words right after the image's last one
};

// The same words in each format: a jmp, a branch, repeated words and a gap in the addresses.
const Format formats[] = {
    {"generic", disassembleGenericFileWith,
     "000000:940C\n000001:0034\n000002:F011\n000003:0000\n000004:0000\n000040:E081\n",
     "000041:0000\n000042:F011\n"},
    {"ihex", disassembleIHexFileWith,
     ":0A0000000C94340011F00000000021\n:0200800081E01D\n:00000001FF\n", ":04008200000011F079\n"},
    {"srecord", disassembleSRecordFileWith,
     "S10D00000C94340011F0000000001D\nS105008081E019\nS9030000FC\n", "S1070082000011F075\n"},
};

const int32_t labels = formatAddressLabel | formatDestinationComment | formatDataBinary;
const int32_t original = formatAddress | formatOriginalOpcode | formatDataDecimal;

// Runs of other options and other words, the second one going on from the last address of the
// first.
TEST(DriverStorage, KeptTextsAndAddressesOfAnotherRunDoNotShow) {
    const auto first = testing::makeOptions(labels, "A_");
    const auto second = testing::makeOptions(original);
    for (const Format &format : formats) {
        for (const Input input : {Input::memory, Input::descriptor}) {
            SCOPED_TRACE(::testing::Message() << format.name << ", input " << int(input));
            const DriverStorageHandle storage = newDriverStorage();
            expectSame(listIn(*storage, format.driver, format.image, first, input),
                       listInFreshStorage(format.driver, format.image, first, input));
            expectSame(listIn(*storage, format.driver, format.follower, second, input),
                       listInFreshStorage(format.driver, format.follower, second, input));
            expectSame(listIn(*storage, format.driver, format.image, second, input),
                       listInFreshStorage(format.driver, format.image, second, input));
            expectSame(listIn(*storage, format.driver, format.follower, first, input),
                       listInFreshStorage(format.driver, format.follower, first, input));
        }
    }
}

TEST(DriverStorage, AFailedWriteOfAnotherRunDoesNotShow) {
    for (const Format &format : formats) {
        SCOPED_TRACE(format.name);
        const DriverStorageHandle storage = newDriverStorage();
        const auto fOptions = testing::makeOptions(testing::defaultOptions);
        const Listed failed =
            listIn(*storage, format.driver, format.image, fOptions, Input::memory, 5);
        ASSERT_EQ(failed.result, resultWriteError);
        expectSame(listIn(*storage, format.driver, format.image, fOptions, Input::memory),
                   listInFreshStorage(format.driver, format.image, fOptions, Input::memory));
    }
}

TEST(DriverStorage, WhereAnotherRunStoppedReadingDoesNotShow) {
    for (const Format &format : formats) {
        SCOPED_TRACE(format.name);
        const DriverStorageHandle storage = newDriverStorage();
        const auto fOptions = testing::makeOptions(testing::defaultOptions);
        // It stops at a bad line with the rest of the input in its block.
        const Listed stopped =
            listIn(*storage, format.driver, "zz\n" + format.image, fOptions, Input::descriptor);
        ASSERT_EQ(stopped.result, resultBadInput);
        expectSame(listIn(*storage, format.driver, format.image, fOptions, Input::descriptor),
                   listInFreshStorage(format.driver, format.image, fOptions, Input::descriptor));
        // An empty input finds nothing of the input before it.
        ASSERT_EQ(
            listIn(*storage, format.driver, "zz\n" + format.image, fOptions, Input::descriptor)
                .result,
            resultBadInput);
        expectSame(listIn(*storage, format.driver, "", fOptions, Input::descriptor),
                   listInFreshStorage(format.driver, "", fOptions, Input::descriptor));
    }
}

} // namespace
} // namespace tarnwick
