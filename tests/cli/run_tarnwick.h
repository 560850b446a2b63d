// Runs the built tarnwick the way a user does and collects everything it says.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

struct Outcome {
    std::string out;
    std::string err;
    int status; // the exit status, or 128 + the number of the signal that ended the process
};

// Where the program's standard output goes.
enum class OutputTo {
    capture,    // collected into Outcome::out
    deviceFull, // /dev/full: every write fails with ENOSPC
    brokenPipe, // a pipe whose reading end is already closed
};

// Runs the program with `arguments` (argv[0] is "tarnwick"), `input` as its standard input.
Outcome runTarnwick(const std::vector<std::string> &arguments, std::string_view input = {},
                    OutputTo outputTo = OutputTo::capture);

// The whole content of a file, or "<missing>" when it cannot be read.
std::string readFile(const std::string &path);

// A fresh directory for the files of one test, removed with everything in it at the end.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    const std::string &path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

} // namespace tarnwick::testing
