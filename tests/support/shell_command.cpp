/*
 * Copies the result of a bounded run into a CommandRun, folding any run error into the text.
 */
#include "tests/support/shell_command.h"

#include "tests/support/bounded_command.h"

CommandRun RunCommand(const std::string& line, std::chrono::seconds bound) {
    const testsupport::BoundedRun run = testsupport::RunBounded(line, bound);
    CommandRun out;
    out.status = run.status;
    out.out = run.error.empty() ? run.out : run.out + "\n[" + run.error + "]";
    return out;
}
