// Streams for the record tests: temporary files with given contents, and streams whose reads
// or writes fail.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include <gtest/gtest.h>

namespace records_test {

struct StreamCloser {
    void operator()(std::FILE *stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// A read-write temporary file holding `contents` (NUL bytes included), positioned at its start.
inline Stream streamWith(std::string_view contents) {
    Stream stream{std::tmpfile()};
    if (stream == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return stream;
    }
    std::fwrite(contents.data(), 1, contents.size(), stream.get());
    std::rewind(stream.get());
    return stream;
}

// Everything the stream holds, read from its start.
inline std::string contentsOf(std::FILE *stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string contents;
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
        contents.push_back(static_cast<char>(c));
    }
    return contents;
}

// A stream opened for writing only: every read from it fails without reaching its end.
inline Stream writeOnlyStream() {
    char path[] = "/tmp/tarnwick-records-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "no temporary file";
        return nullptr;
    }
    unlink(path);
    return Stream{fdopen(fd, "w")};
}

// A stream whose reads fail as a broken device's do.
inline Stream failingReadStream() {
    cookie_io_functions_t functions{};
    functions.read = [](void *, char *, size_t) -> ssize_t { return -1; };
    return Stream{fopencookie(nullptr, "r", functions)};
}

// An unbuffered output stream that takes the first `acceptedWrites` writes into `written` and
// fails every write after them, counting all attempts.
struct FailingSink {
    int acceptedWrites = 0;
    int attempts = 0;
    std::string written{};
};

inline Stream failingWriteStream(FailingSink &sink) {
    cookie_io_functions_t functions{};
    functions.write = [](void *cookie, const char *bytes, size_t size) -> ssize_t {
        auto &target = *static_cast<FailingSink *>(cookie);
        if (target.attempts++ >= target.acceptedWrites) {
            return -1;
        }
        target.written.append(bytes, size);
        return static_cast<ssize_t>(size);
    };
    Stream stream{fopencookie(&sink, "w", functions)};
    std::setvbuf(stream.get(), nullptr, _IONBF, 0);
    return stream;
}

// How many times one failing formatted write calls the stream's write function (the C library
// may retry), so that a test can tell that a writer stopped at its first failure.
inline int attemptsOfOneFailingWrite() {
    FailingSink sink;
    const Stream out = failingWriteStream(sink);
    std::fprintf(out.get(), "%2.2X", 0xA5U);
    return sink.attempts;
}

// What `print` writes to standard output.
template<typename Print>
std::string capturedStdout(Print print) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace records_test
