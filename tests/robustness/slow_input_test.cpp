// Input that arrives slowly: the listing of what has arrived is out before the rest comes, and a
// non-blocking standard input whose writer is behind is a read error, not a line.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run_tarnwick.h"

namespace tarnwick::testing {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;

    Pipe() {
        int ends[2];
        // Close-on-exec, so that the program holds no writing end of its own input.
        if (pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    void closeRead() {
        if (read >= 0) {
            close(read);
            read = -1;
        }
    }
    void closeWrite() {
        if (write >= 0) {
            close(write);
            write = -1;
        }
    }
};

void writeAll(int fd, const std::string &text) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        ASSERT_GT(n, 0);
        written += static_cast<std::size_t>(n);
    }
}

// What the program has written to `fd` until `expected` is all there or it ends; the wait is a
// guard against a hang, not a measure.
std::string readUntil(int fd, std::size_t expected) {
    std::string text;
    char buffer[4096];
    while (text.size() < expected) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 30000) <= 0) {
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

struct SlowCase {
    const char *name;
    std::vector<std::string> arguments;
    std::string first; // written before the program starts: complete lines, then part of one
    std::string rest;  // written once the listing of the complete lines is out
    std::string listedFirst;
    std::string listing;
};

void PrintTo(const SlowCase &c, std::ostream *os) {
    *os << c.name;
}

const SlowCase slowCases[] = {
    {"IHexWriterPausesMidLine",
     {"-"},
     ":02000000089561\n:0200020008",
     "955F\n",
     "   0:\tret \n",
     "   0:\tret \n   2:\tret \n"},
    {"GenericWriterPausesMidLine",
     {"-t", "generic", "-"},
     "000000:0000\n000001:95",
     "08\n",
     "   0:\tnop \n",
     "   0:\tnop \n   2:\tret \n"},
};

class SlowWriter : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowWriter, ListsWhatHasArrivedBeforeTheRestComes) {
    const SlowCase &c = GetParam();
    Pipe input;
    Pipe output;
    ASSERT_GE(input.read, 0);
    ASSERT_GE(output.read, 0);
    const int err = memoryFile("stderr");
    writeAll(input.write, c.first);
    const pid_t child = startTarnwick(c.arguments, input.read, output.write, err);
    input.closeRead();
    output.closeWrite();

    // The complete lines are listed while the writer still holds the rest back.
    EXPECT_EQ(readUntil(output.read, c.listedFirst.size()), c.listedFirst);
    writeAll(input.write, c.rest);
    input.closeWrite();
    EXPECT_EQ(c.listedFirst + readUntil(output.read, c.listing.size() - c.listedFirst.size() + 1),
              c.listing);
    EXPECT_EQ(waitForTarnwick(child), 0);
    EXPECT_EQ(lseek(err, 0, SEEK_END), 0);
    close(err);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowWriter, ::testing::ValuesIn(slowCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct BehindCase {
    const char *name;
    std::vector<std::string> arguments;
    std::string arrived; // all the writer has written when the program reads
    std::string out;
    std::string err;
};

void PrintTo(const BehindCase &c, std::ostream *os) {
    *os << c.name;
}

const BehindCase behindCases[] = {
    {"GenericPartOfALine",
     {"-t", "generic", "-"},
     "000000:0000\n000001:95",
     "   0:\tnop \n",
     "Error reading Atmel Generic formatted file: Resource temporarily unavailable\n"},
    {"GenericPartOfTheFirstLine",
     {"-t", "generic", "-"},
     "000000:0000",
     "",
     "Error reading Atmel Generic formatted file: Resource temporarily unavailable\n"},
    {"IHexPartOfALine",
     {"-"},
     ":02000000089561\n:0200",
     "   0:\tret \n",
     "Error reading Intel HEX formatted file: Resource temporarily unavailable\n"},
    {"SRecordNothingYet",
     {"-t", "srecord", "-"},
     "",
     "",
     "Error reading Motorola S-Record formatted file: Resource temporarily unavailable\n"},
    // Recognition's read fails the same way: nothing says which format it is.
    {"NothingYetToRecognize",
     {"-"},
     "",
     "",
     "Error: Cannot open program file for disassembly: Resource temporarily unavailable\n"},
};

class WriterBehind : public ::testing::TestWithParam<BehindCase> {};

// A non-blocking standard input has nothing more for now: the line it was part-way through is
// not taken as a line, and the listing before it stays.
TEST_P(WriterBehind, NonBlockingInputIsAReadError) {
    const BehindCase &c = GetParam();
    Pipe input;
    ASSERT_GE(input.read, 0);
    ASSERT_EQ(fcntl(input.read, F_SETFL, fcntl(input.read, F_GETFL) | O_NONBLOCK), 0);
    writeAll(input.write, c.arrived);
    const int out = memoryFile("stdout");
    const int err = memoryFile("stderr");
    const pid_t child = startTarnwick(c.arguments, input.read, out, err);
    const int status = waitForTarnwick(child); // the writer stays open all the while
    EXPECT_EQ(contentOf(out), c.out);
    EXPECT_EQ(contentOf(err), c.err);
    EXPECT_EQ(status, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterBehind, ::testing::ValuesIn(behindCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tarnwick::testing
