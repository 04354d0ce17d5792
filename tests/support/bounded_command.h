// A shell command line or a public tool run beside a test, within a bound:
// the child only execs (the shell), so it may start from a process with
// threads, and a tool that hangs is killed at the bound, the run saying
// what it was doing instead of holding the test until its limit.
#pragma once

#include <chrono>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

struct BoundedRun {
    int status = -1;    // the exit code (128 + a signal); -1 when it could not run or was killed at the bound
    std::string out;    // what it printed on its standard output, also when killed
    std::string error;  // why status is -1: what the child was doing when killed
};

// Runs `line` with /bin/sh -c; its standard input is /dev/null. A command
// that cannot start or is killed at the bound also fails the running test,
// with `error` as the message.
BoundedRun RunBounded(const std::string& line, std::chrono::milliseconds bound = kChildBound);

}  // namespace testsupport
