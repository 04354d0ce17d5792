// The report parser of the stand-in service (KEY-equal-VALUE-amp- pairs) and
// the results page it renders from the pairs: every text of the page is
// escaped, so no byte of a report opens markup.
#include "platform/upload/upload_service.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kelo::upload;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ReportField> fields;
    const bool parsed = ParseReport(text, fields);
    const std::string escaped = HtmlEscape(text);
    if (escaped.find_first_of("<>\"'") != std::string::npos) fuzz::FuzzFail("escaped text still holds markup");
    if (!parsed) return 0;
    size_t inPairs = 0;
    for (const auto& [key, value] : fields) inPairs += key.size() + value.size();
    if (inPairs > text.size()) fuzz::FuzzFail("the pairs hold more than the text");
    const std::string page = RenderResultsPage("scan-1", fields);
    // The page's own markup, counted on a report without a byte of its own.
    std::vector<ReportField> blank(fields.size(), ReportField{"k", "v"});
    const std::string frame = RenderResultsPage("scan-1", blank);
    auto count = [](const std::string& s, char c) { return std::count(s.begin(), s.end(), c); };
    if (count(page, '<') != count(frame, '<')) fuzz::FuzzFail("a report byte opened markup on the page");
    return 0;
}
