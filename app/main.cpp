// kelo-reporter: takes the hardware inventory of this PC, uploads it and opens the results page.
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/settings.h"

// The one application object of the process.
CKeloReporterApp theApp;

int main() {
    // A setting or a machine that cannot be used stops the program before
    // its window opens: one line with the reason, status 2.
    kelo::ReportSettings settings;
    std::string problem;
    if (!kelo::ReadReportSettings(settings, problem) || !win32::OpenMachine(problem)) {
        std::fprintf(stderr, "kelo-reporter: %s\n", problem.c_str());
        return 2;
    }
    return AfxWinMain();
}
