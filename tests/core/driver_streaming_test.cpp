// A listing on a terminal grows record by record while the input arrives.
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

// Input handed out one line per read; each read notes how much listing had arrived by then.
struct Conversation {
    std::vector<std::string> lines;
    std::size_t nextLine = 0;
    std::string listing;
    std::vector<std::size_t> listedAtRead;
};

FILE *openInput(Conversation &c) {
    cookie_io_functions_t io{};
    io.read = [](void *cookie, char *buffer, std::size_t size) -> ssize_t {
        auto &c = *static_cast<Conversation *>(cookie);
        c.listedAtRead.push_back(c.listing.size());
        if (c.nextLine == c.lines.size()) {
            return 0;
        }
        const std::string &line = c.lines[c.nextLine++];
        const std::size_t taken = line.size() < size ? line.size() : size;
        line.copy(buffer, taken);
        return static_cast<ssize_t>(taken);
    };
    return fopencookie(&c, "r", io);
}

FILE *openOutput(Conversation &c, int mode) {
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *data, std::size_t size) -> ssize_t {
        static_cast<Conversation *>(cookie)->listing.append(data, size);
        return static_cast<ssize_t>(size);
    };
    FILE *out = fopencookie(&c, "w", io);
    setvbuf(out, nullptr, mode, mode == _IONBF ? 0 : 4096);
    return out;
}

class InteractiveOutput : public ::testing::TestWithParam<int> {};

TEST_P(InteractiveOutput, ShowsEachRecordBeforeTheNextIsRead) {
    Conversation c;
    c.lines = {":020000000C945E\n", ":020002000808EC\n", ":020004000000FA\n"};
    FILE *in = openInput(c);
    FILE *out = openOutput(c, GetParam());
    resetDecoderState();
    resetSinkState();
    const int result = disassembleIHexFile(out, in, testing::makeOptions(testing::defaultOptions));
    std::fclose(out);
    std::fclose(in);
    ASSERT_EQ(result, resultOk);
    EXPECT_EQ(c.listing, "   0:\tjmp 0x1010\n   4:\tnop \n");
    // The reads for the second and third lines, and the read that finds the end.
    ASSERT_EQ(c.listedAtRead.size(), 4U);
    EXPECT_EQ(c.listedAtRead[1], 0U); // jmp waits for its second word
    EXPECT_EQ(c.listedAtRead[2], std::string("   0:\tjmp 0x1010\n").size());
    EXPECT_EQ(c.listedAtRead[3], c.listing.size());
}

INSTANTIATE_TEST_SUITE_P(Buffering, InteractiveOutput, ::testing::Values(_IOLBF, _IONBF));

// A device that breaks part-way through a line: what came before it is listed, the part of the
// line is no line, and the message names the error.
TEST(BrokenInput, PartOfALineIsAReadError) {
    struct Source {
        std::string part = "000000:0000\n000001:95";
        bool handedOver = false;
    } source;
    cookie_io_functions_t io{};
    io.read = [](void *cookie, char *buffer, std::size_t size) -> ssize_t {
        auto &s = *static_cast<Source *>(cookie);
        if (s.handedOver) {
            errno = EIO;
            return -1;
        }
        s.handedOver = true;
        const std::size_t taken = s.part.size() < size ? s.part.size() : size;
        s.part.copy(buffer, taken);
        return static_cast<ssize_t>(taken);
    };
    FILE *in = fopencookie(&source, "r", io);
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    resetDecoderState();
    resetSinkState();
    ::testing::internal::CaptureStderr();
    const int result =
        disassembleGenericFile(out, in, testing::makeOptions(testing::defaultOptions));
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::fclose(out);
    std::fclose(in);
    EXPECT_EQ(result, resultBadInput);
    EXPECT_EQ(std::string(text, size), "   0:\tnop \n");
    EXPECT_EQ(err, "Error reading Atmel Generic formatted file: Input/output error\n");
    std::free(text);
}

} // namespace
} // namespace tarnwick
