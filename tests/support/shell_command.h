// A command line run through the shell, for tests that run the project's
// scripts or a public tool: what it printed on its standard output and how
// it ended.
#pragma once

#include <string>

struct CommandRun {
    int status = -1;  // the exit status; -1 when it could not run or did not exit
    std::string out;
};

CommandRun RunCommand(const std::string& line);
