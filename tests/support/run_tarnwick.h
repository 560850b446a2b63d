// Runs the built tarnwick the way a user does, as a child process on standard streams that the
// test chooses, and collects everything it says.
#pragma once

#include <sys/types.h>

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

// For standard streams that runTarnwick cannot give: a closed standard output, or a pipe that
// the test feeds while the program runs.
constexpr int closedDescriptor = -1;

// Starts the program with `arguments` (argv[0] is "tarnwick") on the given descriptors, which
// the child takes as its standard input, output and error; closedDescriptor leaves that one
// closed. The caller keeps its own descriptors.
pid_t startTarnwick(const std::vector<std::string> &arguments, int in, int out, int err);

// A memory file holding `content`, read from its start: a standard stream that nothing can
// block on while the program runs.
int memoryFile(const char *name, std::string_view content = {});

// Everything in the file `fd` from its start; the descriptor is closed.
std::string contentOf(int fd);

// Waits for the program: its exit status, or 128 + the number of the signal that ended it.
int waitForTarnwick(pid_t child);

// The number after `field` (such as "VmHWM:") in a file of /proc, or -1 when there is none.
long procField(const std::string &path, std::string_view field);

// The peak resident memory of a running process in KiB (VmHWM), or -1 when it has gone.
long peakResidentKiB(pid_t process);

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
