// The job's one line when its scan did not run: what the driver's start
// said, whether the job has root, and what the layer said of a lock's open
// that failed. The hint to run it with sudo is given wherever it is true
// (a refusal of a job without root, also one the layer explained), and only
// there; a lock that could not be made is named as the layer said it, never
// as a lock that another program holds.
#include <gtest/gtest.h>

#include <string>

#include "app/report.h"
#include "platform/win32/lock_folder.h"
#include "platform/win32/windows.h"
#include "sdk/driver/kmdriver.h"

namespace {

const std::string kNeedsRoot =
    "the hardware scan needs root: only root may start the hardware driver; run it again with sudo";
const std::string kNotStarted = "the hardware scan failed: the hardware driver did not start";
const std::string kPlant =
    "/dev/shm/kelo-1000 is a named pipe of nobody that is not this program's, and it cannot be taken away: "
    "Operation not permitted";
const std::string kFull = "/dev/shm/kelo-0 cannot hold a new lock page: No space left on device";

TEST(ScanFailureLine, SaysWhatStoppedTheStart) {
    struct Case {
        const char* what;
        int initError;
        bool root;
        std::string problem;
        std::string line;
    };
    const int denied = static_cast<int>(ERROR_ACCESS_DENIED);
    const Case cases[] = {
        // what                                      init error          root   the layer's problem  line
        {"refused, without root", denied, false, "", kNeedsRoot},
        {"refused on a plant, without root", denied, false, kPlant, kNeedsRoot + " (" + kPlant + ")"},
        {"refused, with root", denied, true, "", kNotStarted + ", or another program holds the hardware lock"},
        {"refused on a plant, with root", denied, true, kPlant, kNotStarted + ": " + kPlant},
        {"no room for the lock, with root", DRIVER_ERROR_NO_MUTEX, true, kFull, kNotStarted + ": " + kFull},
        {"no room for the lock, without root", DRIVER_ERROR_NO_MUTEX, false, kFull, kNotStarted + ": " + kFull},
        {"no room for the scan's lock, the driver started", 0, true, kFull,
         "the hardware scan failed: the hardware lock could not be taken: " + kFull},
        {"the lock held past its wait", static_cast<int>(WAIT_TIMEOUT), true, "",
         kNotStarted + ", or another program holds the hardware lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        win32::NoteObjectProblem(c.problem);
        EXPECT_EQ(kelo::ScanFailureLine(c.initError, 0, c.root), c.line);
    }
    win32::NoteObjectProblem("");
}

}  // namespace
