// A case run anew in a process of its own. A test binary run whole keeps
// the helper threads that its earlier cases started (the library's clock
// thread lives on once started), while a case that forks a child to run
// code needs a process of one thread. Such a case is run again as the test
// binary itself with only this case selected and a mark in its environment,
// the way a thread-safe death test runs itself again; the re-run starts with
// one thread, and its result is the case's.
#pragma once

#include <string>

namespace testsupport {

// Makes sure that the rest of the running case has a process of one thread:
// true when it has (a thread that is ending is waited for, up to 5 s). When
// other threads live on, the case is left here: an exception unwinds it,
// whatever it reports from now on is dropped, and once its fixture is gone
// it is run anew, the re-run's failures, skip or pass becoming its own. False,
// the threads named in *why, where it cannot be run anew: in its re-run,
// outside a case's own thread, in a child of the case.
bool OneThreadForTheCase(std::string* why);

// True in the process that runs the current case anew.
bool InCaseRerun();

}  // namespace testsupport
