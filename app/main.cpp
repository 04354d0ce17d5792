// kelo-reporter: takes the hardware inventory of this PC, uploads it and opens the results page.
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/app.h"
#include "app/end_signals.h"
#include "app/settings.h"

// The one application object of the process.
CKeloReporterApp theApp;

namespace {

void PrintHelp() {
    std::printf(
        "Usage: kelo-reporter\n"
        "\n"
        "Takes the hardware inventory of this PC (processors, chipset and memory controller,\n"
        "memory modules, mainboard and firmware, drives, graphics, sensors, batteries and the\n"
        "operating system), writes it as a report of named fields, encrypts it with the report\n"
        "key, uploads it and opens its results page in the browser (or prints the address).\n"
        "The hardware access needs root; it loads the kernel modules its reads go through\n"
        "(msr, i2c-dev, the SMBus controller's driver, ec_sys read-only) when they are not\n"
        "loaded and unloads them at its end. The driver's file goes to a private folder of\n"
        "the temporary folder ($XDG_RUNTIME_DIR, else $TMPDIR/kelo-UID or /tmp/kelo-UID),\n"
        "removed at the end. It takes no arguments but --help.\n"
        "\n"
        "Settings, read from the environment:\n"
        "  KELO_UPLOAD_HOST   host of the upload service (default %s)\n"
        "  KELO_UPLOAD_PORT   its port, 1 to 65535 (default %d)\n"
        "  KELO_RESULTS_HOST  host of the fallback results page (default %s)\n"
        "  KELO_REPORT_KEY    the 16 digits the report is encrypted with (built in; never shown)\n"
        "  KELO_MACHINE=DIR   scan the simulated machine of the dumps in DIR instead of this PC\n"
        "  KELO_RAW_HARDWARE  1 allows raw port, register and configuration writes on this PC;\n"
        "                     0 (or not set) refuses them\n"
        "A malformed setting stops the reporter with one line and exit status 2.\n"
        "\n"
        "The report goes to http://KELO_UPLOAD_HOST:KELO_UPLOAD_PORT/zarvo//reportergen.php\n"
        "(with the defaults http://%s:%d/zarvo//reportergen.php); the results page is the\n"
        "address the service answers with. Exit status 0 when the report was uploaded, 1 when\n"
        "the scan or the upload failed, 130, 143 or 129 when SIGINT, SIGTERM or SIGHUP ended it.\n",
        kelo::kDefaultUploadHost, kelo::kDefaultUploadPort, kelo::kDefaultResultsHost, kelo::kDefaultUploadHost,
        kelo::kDefaultUploadPort);
}

}  // namespace

int main(int argc, char** argv) {
    // From here on the end signals reach only the thread that waits for
    // them: every thread made later inherits the mask.
    kelo::BlockEndSignals();
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            PrintHelp();
            return 0;
        }
        // The argument is not echoed: whatever was typed there (a key, say)
        // is not put on the screen.
        std::fprintf(stderr, "kelo-reporter: takes no arguments but --help (which says what it does)\n");
        return 2;
    }
    // A setting or a machine that cannot be used stops the program before
    // its window opens: one line with the reason, status 2.
    kelo::ReportSettings settings;
    std::string problem;
    if (!kelo::ReadReportSettings(settings, problem) || !kelo::CheckRawHardwareSetting(problem) ||
        !win32::OpenMachine(problem)) {
        std::fprintf(stderr, "kelo-reporter: %s\n", problem.c_str());
        return 2;
    }
    kelo::WatchEndSignals(&EndJobOnSignal);
    const int status = AfxWinMain();
    const int exitStatus = kelo::EndSignal() != 0 ? kelo::ExitStatusForSignal(kelo::EndSignal()) : status;
    // A worker left inside a call must not see the process's objects torn
    // down under it: no destructor runs.
    if (theApp.m_bWorkerLeft) {
        std::fflush(nullptr);
        _exit(exitStatus);
    }
    return exitStatus;
}
