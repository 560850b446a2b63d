// A gigabyte of Intel HEX on standard input, made while the program reads it: the listing
// completes, and the program's memory stays what it was after the first megabyte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "run_tarnwick.h"

namespace tarnwick::testing {
namespace {

// Data records of 16 bytes over the whole 64 KiB address space, with bytes that vary from
// record to record, so that the decoder meets many different words.
std::string addressSpaceOfRecords() {
    std::string lines;
    for (unsigned address = 0; address < 0x10000; address += 16) {
        uint8_t record[20] = {16, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                              0};
        for (unsigned i = 0; i < 16; ++i) {
            record[4 + i] = static_cast<uint8_t>((address >> 4) + 37 * i);
        }
        unsigned sum = 0;
        char line[48];
        char *end = line + std::sprintf(line, ":");
        for (uint8_t byte : record) {
            end += std::sprintf(end, "%02X", byte);
            sum += byte;
        }
        std::sprintf(end, "%02X\n", (0x100 - sum % 0x100) % 0x100);
        lines += line;
    }
    return lines;
}

// Writes all of `text`; false when the reader has gone.
bool writeAll(int fd, const std::string &text) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

TEST(LargeStream, AGigabyteOnStandardInputInConstantMemory) {
    constexpr std::size_t gigabyte = std::size_t{1} << 30;
    constexpr std::size_t megabyte = std::size_t{1} << 20;
    // A reader that has gone must fail the test, not end it.
    signal(SIGPIPE, SIG_IGN);

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int listing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int err = memfd_create("stderr", MFD_CLOEXEC);
    ASSERT_GE(listing, 0);
    ASSERT_GE(err, 0);
    const pid_t child = startTarnwick({"-"}, ends[0], listing, err);
    close(ends[0]);

    // The process cannot end before its input does, so its peak is read while it runs: once
    // it has taken a megabyte, and again when all but the pipe's buffer is through.
    const std::string block = addressSpaceOfRecords();
    std::size_t written = 0;
    long peakAfterAMegabyte = -1;
    bool reading = true;
    while (reading && written < gigabyte) {
        reading = writeAll(ends[1], block);
        written += block.size();
        if (peakAfterAMegabyte < 0 && written >= megabyte) {
            peakAfterAMegabyte = peakResidentKiB(child);
        }
    }
    const long peakAfterAGigabyte = peakResidentKiB(child);
    close(ends[1]);
    const int status = waitForTarnwick(child);

    RecordProperty("peakKiBAfterAMegabyte", std::to_string(peakAfterAMegabyte));
    RecordProperty("peakKiBAfterAGigabyte", std::to_string(peakAfterAGigabyte));
    EXPECT_TRUE(reading) << "the program stopped reading after " << written << " bytes";
    EXPECT_EQ(status, 0);
    char message[256] = {};
    EXPECT_EQ(pread(err, message, sizeof message - 1, 0), 0) << message;
    ASSERT_GT(peakAfterAMegabyte, 0);
    // Pages of the stream buffers and the decoder's table may still be touched for the first
    // time; a listing or an input kept in memory would be a gigabyte.
    EXPECT_LE(peakAfterAGigabyte, peakAfterAMegabyte + 1024)
        << "peak KiB after 1 MiB: " << peakAfterAMegabyte
        << ", after 1 GiB: " << peakAfterAGigabyte;
    close(listing);
    close(err);
}

} // namespace
} // namespace tarnwick::testing
