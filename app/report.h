// The report the reporter uploads: a text of KEY-equal-VALUE-amp- pairs built
// from the query object's answers, zero-padded to whole cipher blocks and
// encrypted before it is posted; and the page that the service's answer opens.
#pragma once

#include <cstddef>
#include <string>

#include "app/settings.h"

class CInfoParser;

#define REPORT_BUFFER_SIZE 8192
#define REPORT_KEY_SIZE 128
#define REPORT_VALUE_SIZE 512
#define REPORT_ANSWER_SIZE 256
// One read of the service's answer takes at most this many bytes.
#define REPORT_ANSWER_READ 128

namespace kelo {

// Writes every pair of the report, in order, into report (capacity bytes,
// zero-terminated; the caller zeroes it).
void BuildReportText(CInfoParser& query, char* report, int capacity);

// The number of bytes that are encrypted and sent for a text of textLength
// characters: the next multiple of 16 above it (a whole zero block more when
// the length already is a multiple of 16).
unsigned PaddedReportLength(size_t textLength);

// The page to open for the service's answer text, or an empty string when
// none is opened: "ADDRESS?scanid=SCANID" for status 0 with a plain http(s)
// address and scan id, else the fallback page with -1.
std::string ResultsPageForAnswer(const char* answer, const ReportSettings& settings);

// The job's one line when its scan did not run, from the error of the
// driver's start (Init), that of the scan, and whether this job may load
// drivers (has root); a lock's open that failed is named as the layer said
// it (win32::LastNamedObjectProblem).
std::string ScanFailureLine(int initError, int scanError, bool mayLoadDrivers);

// "https://RESULTSHOST/keloreporter.odb?scanid=ID".
std::string FallbackResultsPage(const ReportSettings& settings, int scanId);

}  // namespace kelo
