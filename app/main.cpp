// kelo-reporter: takes the hardware inventory of this PC, uploads it and opens the results page.
#include "app/app.h"

// The one application object of the process.
CKeloReporterApp theApp;

int main() { return AfxWinMain(); }
