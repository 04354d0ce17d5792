// A command line run through the shell, for tests that run the project's
// scripts or a public tool: what it printed on its standard output and how
// it ended.
#pragma once

#include <chrono>
#include <string>

struct CommandRun {
    int status = -1;  // the exit status; -1 when it could not run, did not exit, or ran past its bound
    std::string out;  // past the bound, ends with what the command was doing when it was killed
};

// Runs `line` with /bin/sh in a process group of its own; one that has not
// ended within `bound` is killed with everything it started.
CommandRun RunCommand(const std::string& line, std::chrono::seconds bound = std::chrono::seconds(120));
