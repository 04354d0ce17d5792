// A command line run through the shell, for tests that run the project's
// scripts or a public tool: what it printed on its standard output and how
// it ended. A wrapper of RunBounded (tests/support/bounded_command.h) for
// the callers that want only the status and the text.
#pragma once

#include <chrono>
#include <string>

struct CommandRun {
    int status = -1;  // the exit status (128 + a signal); -1 when it could not run or ran past its bound
    std::string out;  // past the bound, ends with what the command was doing when it was killed
};

// Runs `line` with /bin/sh within `bound`; one that has not ended by then is
// killed with everything it started, and the running test fails.
CommandRun RunCommand(const std::string& line, std::chrono::seconds bound = std::chrono::seconds(120));
