/*
 * Forks and execs the program on descriptors the caller chose, then samples its memory through
 * /proc or reaps it. The pid is good for peakResidentKiB until waitForTarnwick, called once per
 * child, releases it.
 */
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tarnwick::testing {
namespace {

// In the child, after fork: put `from` at `to`, or leave `to` closed.
void placeDescriptor(int from, int to) {
    if (from == closedDescriptor) {
        close(to);
    } else if (from != to && dup2(from, to) != to) {
        // _exit keeps the child from flushing stdio buffers copied from the test.
        _exit(126);
    }
}

} // namespace

pid_t startTarnwick(const std::vector<std::string> &arguments, int in, int out, int err) {
    // Built before the fork, so the child allocates nothing; the pointers borrow from `arguments`.
    std::vector<char *> argv{const_cast<char *>("tarnwick")};
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::abort();
    }
    if (child == 0) {
        // dup2's copies drop close-on-exec, so descriptors opened with O_CLOEXEC still reach the
        // program.
        placeDescriptor(in, STDIN_FILENO);
        placeDescriptor(out, STDOUT_FILENO);
        placeDescriptor(err, STDERR_FILENO);
        // As from a shell, whatever the test chose for itself.
        signal(SIGPIPE, SIG_DFL);
        execv(TARNWICK_BINARY, argv.data());
        _exit(127);
    }
    return child;
}

int waitForTarnwick(pid_t child) {
    int waitStatus = 0;
    if (waitpid(child, &waitStatus, 0) != child) {
        std::perror("waitpid");
        std::abort();
    }
    // Exit status 1 gives 1; death by SIGSEGV (11) gives 139.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

long peakResidentKiB(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string field; status >> field;) {
        if (field == "VmHWM:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
    }
    // A zombie's status file has no VmHWM, so it ends here too.
    return -1;
}

} // namespace tarnwick::testing
