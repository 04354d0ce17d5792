/*
 * Builds the report settings from defaults and then lets environment variables override them one
 * by one. ReadReportSettings walks kSettingRows in order and hands each variable that is set to
 * its row's function, which checks the value before it is taken. The first refused value ends the
 * walk with a message in problem. CheckRawHardwareSetting stands apart: it checks one more
 * variable and stores nothing.
 */
#include "app/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelo {

bool IsValidHostName(const char* text) {
    if (text == nullptr || text[0] == '\0' || std::strlen(text) > 253) return false;
    if (text[0] == '[') {
        // An IPv6 literal: hex digits, ':' and '.' between the brackets.
        const size_t n = std::strlen(text);
        if (n < 3 || text[n - 1] != ']') return false;
        // Stops before the closing bracket: "[::1]" has n = 5, so indexes 1 to 3 are checked.
        for (size_t i = 1; i + 1 < n; ++i) {
            const char c = text[i];
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                            c == ':' || c == '.';
            if (!ok) return false;
        }
        return true;
    }
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                        c == '-';
        if (!ok) return false;
    }
    // The loop accepts '-' and '.' at every position; only a leading one is refused.
    return text[0] != '-' && text[0] != '.';
}

ReportSettings::~ReportSettings() {
    // Writes through volatile must be kept, though the object is about to end.
    volatile char* p = key;
    for (size_t i = 0; i < sizeof(key); ++i) p[i] = 0;
}

namespace {

bool TakeUploadHost(const char* v, ReportSettings& s) {
    if (!IsValidHostName(v)) return false;
    s.uploadHost = v;
    return true;
}

bool TakeUploadPort(const char* v, ReportSettings& s) { return ParsePortSetting(v, s.uploadPort); }

bool TakeResultsHost(const char* v, ReportSettings& s) {
    if (!IsValidHostName(v)) return false;
    s.resultsHost = v;
    return true;
}

bool TakeReportKey(const char* v, ReportSettings& s) {
    if (!IsValidReportKey(v)) return false;
    // Copies the digits alone; the terminator set by ReadReportSettings stays behind them.
    std::memcpy(s.key, v, kReportKeyLength);
    return true;
}

constexpr const char* kHostRule =
    "must be a host name or address (letters, digits, '.', '-', or an IPv6 address in brackets)";

// One overridable setting: its variable, how a value is checked and taken,
// and the rule a value must follow (said to the user, so never the value).
struct SettingRow {
    const char* variable;
    bool (*take)(const char* value, ReportSettings& s);
    const char* rule;
};

constexpr SettingRow kSettingRows[] = {
    // variable            take             rule
    {"KELO_UPLOAD_HOST", TakeUploadHost, kHostRule},
    {"KELO_UPLOAD_PORT", TakeUploadPort, "must be a decimal port number from 1 to 65535"},
    {"KELO_RESULTS_HOST", TakeResultsHost, kHostRule},
    {"KELO_REPORT_KEY", TakeReportKey, "must be exactly 16 decimal digits"},
};

}  // namespace

bool ReadReportSettings(ReportSettings& s, std::string& problem) {
    // Defaults come first, so an unset variable keeps its default. After a false return, s may
    // already hold overrides from earlier rows.
    s.uploadHost = kDefaultUploadHost;
    s.uploadPort = kDefaultUploadPort;
    s.resultsHost = kDefaultResultsHost;
    std::memcpy(s.key, kDefaultReportKey, kReportKeyLength);
    s.key[kReportKeyLength] = '\0';
    for (const auto& row : kSettingRows) {
        const char* v = std::getenv(row.variable);
        if (v != nullptr && !row.take(v, s)) {
            problem = std::string(row.variable) + " " + row.rule;
            return false;
        }
    }
    return true;
}

bool CheckRawHardwareSetting(std::string& problem) {
    const char* v = std::getenv("KELO_RAW_HARDWARE");
    // The match is exact: "01", "true" or an empty string is refused.
    if (v == nullptr || std::strcmp(v, "0") == 0 || std::strcmp(v, "1") == 0) return true;
    problem = "KELO_RAW_HARDWARE must be 1 (allow raw hardware writes) or 0 (refuse them, as when it is not set)";
    return false;
}

}  // namespace kelo
