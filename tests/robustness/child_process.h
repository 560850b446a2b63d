// Starts the built tarnwick with standard streams that runTarnwick cannot give it: a closed
// standard output, or a pipe that the test feeds while the program runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarnwick::testing {

constexpr int closedDescriptor = -1;

// Starts the program with `arguments` (argv[0] is "tarnwick") on the given descriptors, which
// the child takes as its standard input, output and error; closedDescriptor leaves that one
// closed. The caller keeps its own descriptors.
pid_t startTarnwick(const std::vector<std::string> &arguments, int in, int out, int err);

// Waits for the program: its exit status, or 128 + the number of the signal that ended it.
int waitForTarnwick(pid_t child);

// The peak resident memory of a running process in KiB (VmHWM), or -1 when it has gone.
long peakResidentKiB(pid_t process);

} // namespace tarnwick::testing
