// The process's terminal output. A window without a display shows its texts
// and progress as one status line on standard error that is rewritten in
// place; every other line the process prints goes through WriteConsoleLine,
// which ends an open status line first, so nothing is ever printed glued to
// the end of the bar.
#pragma once

#include <cstdio>
#include <string>

namespace win32 {

// Rewrites the status line on standard error ("\r" TEXT, rest of the line
// cleared).
void ShowStatusLine(const std::string& text);

// Ends an open status line with a line feed; nothing when none is open.
void EndStatusLine();

// Prints one line (a line feed is added) on stream, ending an open status
// line first.
void WriteConsoleLine(std::FILE* stream, const std::string& text);

}  // namespace win32
