/*
 * Child input and output travel through in-memory files rather than pipes, so the parent can write
 * the input beforehand and read the results after the child has ended, with no draining in
 * between. runTarnwick ties the steps together: prepare descriptors, fork and exec, wait, then
 * collect. Parent and child share each file's offset, which is why the helpers rewind around every
 * handover. Failures in the harness itself abort the test process.
 */
#include "run_tarnwick.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>

namespace tarnwick::testing {
namespace {

// The harness itself could not run the program: nothing to test, stop here.
[[noreturn]] void fail(const char *what) {
    // Reads errno, so call this directly after the failing call.
    std::perror(what);
    std::abort();
}

// In the child, after fork: put `from` at `to`, or leave `to` closed.
void placeDescriptor(int from, int to) {
    if (from == closedDescriptor) {
        close(to);
    } else if (from != to && dup2(from, to) != to) {
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent,
        // which would otherwise act twice.
        _exit(126);
    }
}

} // namespace

int memoryFile(const char *name, std::string_view content) {
    const int fd = memfd_create(name, 0);
    if (fd < 0) {
        fail("memfd_create");
    }
    // A write may take only part of the data, so the loop continues from what was accepted; empty
    // content skips it.
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n <= 0) {
            fail("write");
        }
        written += static_cast<std::size_t>(n);
    }
    // The writes left the offset at the end, where a child would see immediate end of file.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contentOf(int fd) {
    std::string content;
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return content;
}

pid_t startTarnwick(const std::vector<std::string> &arguments, int in, int out, int err) {
    // In a cross build the emulator comes first; it takes the program's argv[0], then the program.
    std::vector<char *> argv;
    // The macro may expand to nothing or to several comma-separated words; naming the list type
    // keeps the empty case valid.
    for (const char *word : std::initializer_list<const char *>{TARNWICK_LAUNCHER}) {
        argv.push_back(const_cast<char *>(word));
    }
    // Must be taken before the next push, after which argv is never empty.
    const bool emulated = !argv.empty();
    argv.push_back(const_cast<char *>("tarnwick"));
    if (emulated) {
        argv.push_back(const_cast<char *>(TARNWICK_BINARY));
    }
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        placeDescriptor(in, STDIN_FILENO);
        placeDescriptor(out, STDOUT_FILENO);
        placeDescriptor(err, STDERR_FILENO);
        // As from a shell, whatever the test chose for itself.
        signal(SIGPIPE, SIG_DFL);
        // Returns only on failure, so reaching the next line means the program never started.
        execv(emulated ? argv[0] : TARNWICK_BINARY, argv.data());
        _exit(127);
    }
    return child;
}

int waitForTarnwick(pid_t child) {
    int waitStatus = 0;
    if (waitpid(child, &waitStatus, 0) != child) {
        fail("waitpid");
    }
    // An exit with 3 gives 3; death by SIGPIPE, signal 13 on Linux, gives 141.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

Outcome runTarnwick(const std::vector<std::string> &arguments, std::string_view input,
                    OutputTo outputTo) {
    const int in = memoryFile("stdin", input);
    const int err = memoryFile("stderr");
    int out = -1;
    switch (outputTo) {
    case OutputTo::capture:
        out = memoryFile("stdout");
        break;
    case OutputTo::deviceFull:
        out = open("/dev/full", O_WRONLY);
        break;
    case OutputTo::brokenPipe: {
        int ends[2];
        if (pipe(ends) != 0) {
            fail("pipe");
        }
        // Closed before the fork, so the child inherits no reading end that would keep the pipe
        // alive.
        close(ends[0]);
        out = ends[1];
        break;
    }
    }
    if (out < 0) {
        fail("stdout");
    }

    const pid_t child = startTarnwick(arguments, in, out, err);
    close(in);
    Outcome outcome;
    // Collecting must follow this wait, or the output could be incomplete.
    outcome.status = waitForTarnwick(child);
    if (outputTo == OutputTo::capture) {
        outcome.out = contentOf(out);
    } else {
        close(out);
    }
    outcome.err = contentOf(err);
    return outcome;
}

long procField(const std::string &path, std::string_view field) {
    std::ifstream file(path);
    // Matches whole whitespace-separated words, so the field needs its colon: "VmHWM: 5120 kB"
    // yields 5120.
    for (std::string word; file >> word;) {
        if (word == field) {
            long value = -1;
            file >> value;
            return value;
        }
    }
    return -1;
}

long peakResidentKiB(pid_t process) {
    return procField("/proc/" + std::to_string(process) + "/status", "VmHWM:");
}

std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "<missing>";
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

ScratchDirectory::ScratchDirectory() {
    // mkdtemp overwrites the X characters in place, hence a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace tarnwick::testing
