// The reporter's reading of the server's answer ("STATUS ADDRESS SCANID")
// into the page it opens, and the split of that page's command line into the
// argument vector the browser gets. The first byte picks which one the rest
// of the input feeds.
#include "app/report.h"
#include "platform/win32/shell.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool PlainScanId(const std::string& id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    const uint8_t which = in.Byte();
    // Both take C strings: the text ends at its first zero byte.
    const std::string rest = in.RestText().c_str();
    if (which & 1) {
        const std::vector<std::string> args = win32::SplitCommandLine(rest);
        for (const auto& a : args)
            if (a.find('\0') != std::string::npos) fuzz::FuzzFail("an argument holds a zero byte");
        return 0;
    }
    static const kelo::ReportSettings settings = [] {
        kelo::ReportSettings s;
        s.uploadHost = "upload.example";
        s.resultsHost = "results.example";
        std::memcpy(s.key, "0123456789012345", 16);
        return s;
    }();
    const std::string fallback = kelo::FallbackResultsPage(settings, -1);
    const std::string page = kelo::ResultsPageForAnswer(rest.c_str(), settings);
    if (page.empty() || page == fallback) return 0;
    // Anything else opened is an http(s) address with a plain scan id.
    // Schemes are case-insensitive.
    std::string scheme = page.substr(0, page.find("://"));
    for (char& c : scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") fuzz::FuzzFail("opened a non-web address");
    const size_t q = page.rfind("?scanid=");
    if (q == std::string::npos || !PlainScanId(page.substr(q + 8))) fuzz::FuzzFail("opened an address with an odd scan id");
    for (char c : page)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            fuzz::FuzzFail("opened an address with a space or control byte");
    return 0;
}
