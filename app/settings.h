// Where the report goes and the key it is encrypted with. Each setting has
// one build-time default and can be overridden through the environment:
//   KELO_UPLOAD_HOST   host of the upload service
//   KELO_UPLOAD_PORT   its HTTP port (1..65535)
//   KELO_RESULTS_HOST  host of the fallback results page
//   KELO_REPORT_KEY    the 16 decimal digits the report is encrypted with
// The key is a secret shared with the upload service: it is never logged,
// printed or put in an error text.
#pragma once

#include <string>

namespace kelo {

// Build-time defaults. The stand-in upload service uses the same values, so
// the two meet out of the box.
#ifndef KELO_DEFAULT_UPLOAD_HOST
#define KELO_DEFAULT_UPLOAD_HOST "127.0.0.1"
#endif
#ifndef KELO_DEFAULT_UPLOAD_PORT
#define KELO_DEFAULT_UPLOAD_PORT 80
#endif
#ifndef KELO_DEFAULT_RESULTS_HOST
#define KELO_DEFAULT_RESULTS_HOST "127.0.0.1"
#endif
#ifndef KELO_DEFAULT_REPORT_KEY
#define KELO_DEFAULT_REPORT_KEY "5203817746290315"
#endif

inline constexpr const char* kDefaultUploadHost = KELO_DEFAULT_UPLOAD_HOST;
inline constexpr int kDefaultUploadPort = KELO_DEFAULT_UPLOAD_PORT;
inline constexpr const char* kDefaultResultsHost = KELO_DEFAULT_RESULTS_HOST;
inline constexpr const char* kDefaultReportKey = KELO_DEFAULT_REPORT_KEY;
inline constexpr int kReportKeyLength = 16;

// True when text is exactly 16 ASCII decimal digits. Inline: the stand-in
// upload service checks its key with it as well.
inline bool IsValidReportKey(const char* text) {
    if (text == nullptr) return false;
    int n = 0;
    for (; text[n] != '\0'; ++n) {
        if (n >= kReportKeyLength || text[n] < '0' || text[n] > '9') return false;
    }
    return n == kReportKeyLength;
}

// Reads a port setting: 1 to 5 decimal digits naming a port from 1 to 65535,
// nothing else (no sign, blank or suffix). The reporter and the stand-in
// service both read their port with it, so they agree on what is valid.
inline bool ParsePortSetting(const char* text, int& port) {
    if (text == nullptr || text[0] == '\0') return false;
    long value = 0;
    int digits = 0;
    for (; text[digits] != '\0'; ++digits) {
        if (digits >= 5 || text[digits] < '0' || text[digits] > '9') return false;
        value = value * 10 + (text[digits] - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

// True when text is a host name or address literal that is safe to put into
// a URL: letters, digits, '.', '-', ':' (IPv6 in brackets) and nothing else.
bool IsValidHostName(const char* text);

struct ReportSettings {
    std::string uploadHost;
    int uploadPort = kDefaultUploadPort;
    std::string resultsHost;
    char key[kReportKeyLength + 1] = {};  // zero-terminated, 16 digits

    ReportSettings() = default;
    ReportSettings(const ReportSettings&) = default;
    ReportSettings& operator=(const ReportSettings&) = default;
    ~ReportSettings();
};

// Reads the settings from the environment over the defaults. An override
// that is malformed (an empty or odd host, a port out of range, a key that
// is not 16 digits) is not replaced by the default: the answer is false and
// problem names the variable and the rule it breaks, never its value.
bool ReadReportSettings(ReportSettings& settings, std::string& problem);

// KELO_RAW_HARDWARE, which the reporter alone reads: "1" allows raw port,
// register and configuration writes on this PC, "0" or no variable refuses
// them. Any other value (an empty one included) answers false with the rule
// in problem.
bool CheckRawHardwareSetting(std::string& problem);

}  // namespace kelo
