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
    return text[0] != '-' && text[0] != '.';
}

ReportSettings::~ReportSettings() {
    volatile char* p = key;
    for (size_t i = 0; i < sizeof(key); ++i) p[i] = 0;
}

namespace {

void Refuse(const char* variable) {
    std::fprintf(stderr, "kelo: ignoring malformed %s, using the built-in default\n", variable);
}

}  // namespace

ReportSettings LoadReportSettings() {
    ReportSettings s;
    s.uploadHost = kDefaultUploadHost;
    s.uploadPort = kDefaultUploadPort;
    s.resultsHost = kDefaultResultsHost;
    std::memcpy(s.key, kDefaultReportKey, kReportKeyLength);
    s.key[kReportKeyLength] = '\0';

    if (const char* v = std::getenv("KELO_UPLOAD_HOST"); v != nullptr) {
        if (IsValidHostName(v)) s.uploadHost = v;
        else Refuse("KELO_UPLOAD_HOST");
    }
    if (const char* v = std::getenv("KELO_UPLOAD_PORT"); v != nullptr) {
        char* end = nullptr;
        const long port = std::strtol(v, &end, 10);
        if (v[0] >= '0' && v[0] <= '9' && end != nullptr && *end == '\0' && port >= 1 && port <= 65535) {
            s.uploadPort = static_cast<int>(port);
        } else {
            Refuse("KELO_UPLOAD_PORT");
        }
    }
    if (const char* v = std::getenv("KELO_RESULTS_HOST"); v != nullptr) {
        if (IsValidHostName(v)) s.resultsHost = v;
        else Refuse("KELO_RESULTS_HOST");
    }
    if (const char* v = std::getenv("KELO_REPORT_KEY"); v != nullptr) {
        if (IsValidReportKey(v)) std::memcpy(s.key, v, kReportKeyLength);
        else Refuse("KELO_REPORT_KEY");
    }
    return s;
}

}  // namespace kelo
