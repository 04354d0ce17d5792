// The signals that end the job: SIGINT (Ctrl-C), SIGTERM and SIGHUP. None of
// them kills the process where it stands. They are blocked in every thread
// from the start of main, and one thread of their own waits for them: the
// first that comes asks the job to end as it normally ends (the window
// closes, the worker skips what is left of its job, the library is released
// and the driver stopped and removed), and the process then exits with
// 128 + the signal's number.
#pragma once

namespace kelo {

// Blocks the three signals in the calling thread; called first in main, so
// that every thread started later inherits the mask.
void BlockEndSignals();

// Starts the thread that waits for them. `onEnd` runs on that thread, once,
// for the first signal.
void WatchEndSignals(void (*onEnd)(int signal));

// The signal that asked the job to end, 0 while none has.
int EndSignal();

// The exit status for an end on `signal`: 130, 143 or 129.
inline int ExitStatusForSignal(int signal) { return 128 + signal; }

}  // namespace kelo
