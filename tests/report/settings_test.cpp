// Report settings: the built-in defaults, the environment overrides, and the
// overrides that are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/report.h"
#include "app/settings.h"

namespace {

// The environment belongs to the whole process, so the four variables are cleared before each
// test, against values exported by the calling shell, and again after it, so that no override
// reaches a later test.
class SettingsEnv : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : kNames) unsetenv(n);
    }
    void TearDown() override {
        for (const char* n : kNames) unsetenv(n);
    }
    // Both loops walk this list. A variable that a test sets but that is missing here would keep
    // its value into the next test.
    static constexpr const char* kNames[] = {"KELO_UPLOAD_HOST", "KELO_UPLOAD_PORT", "KELO_RESULTS_HOST",
                                             "KELO_REPORT_KEY"};
};

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value; after a failure the caller still gets s and goes on.
kelo::ReportSettings Read() {
    kelo::ReportSettings s;
    std::string problem;
    EXPECT_TRUE(kelo::ReadReportSettings(s, problem)) << problem;
    return s;
}

TEST_F(SettingsEnv, DefaultsAndOverrides) {
    kelo::ReportSettings d = Read();
    EXPECT_EQ(d.uploadHost, kelo::kDefaultUploadHost);
    EXPECT_EQ(d.uploadPort, 80);
    EXPECT_EQ(d.resultsHost, kelo::kDefaultResultsHost);
    EXPECT_STREQ(d.key, kelo::kDefaultReportKey);
    EXPECT_TRUE(kelo::IsValidReportKey(kelo::kDefaultReportKey));

    setenv("KELO_UPLOAD_HOST", "upload.example.org", 1);
    setenv("KELO_UPLOAD_PORT", "18080", 1);
    // An IPv6 literal keeps its brackets, since the host is put into the page's address as it
    // stands.
    setenv("KELO_RESULTS_HOST", "[::1]", 1);
    // The key is text, not a number: its leading zeros must survive.
    setenv("KELO_REPORT_KEY", "0000111122223333", 1);
    kelo::ReportSettings s = Read();
    EXPECT_EQ(s.uploadHost, "upload.example.org");
    EXPECT_EQ(s.uploadPort, 18080);
    EXPECT_EQ(s.resultsHost, "[::1]");
    EXPECT_STREQ(s.key, "0000111122223333");
}

// A malformed override is an error naming the variable and its rule, never
// the value, and never quietly replaced by the default.
TEST_F(SettingsEnv, MalformedOverridesAreErrors) {
    struct Case {
        const char* variable;
        const char* value;
        const char* rule;
    };
    // The port rows include forms that strtol alone would let through: a sign, a leading blank,
    // trailing letters. 080080 fails by its value, 80080, not by its leading zero. The key rows
    // have 15 digits, 17 digits, and 16 characters with one letter.
    const Case cases[] = {
        // variable           value                     part of the rule
        {"KELO_UPLOAD_HOST", "", "host name"},
        {"KELO_UPLOAD_HOST", "evil.example/x?", "host name"},
        {"KELO_UPLOAD_HOST", "a b", "host name"},
        {"KELO_UPLOAD_HOST", "-oProxyCommand", "host name"},
        {"KELO_UPLOAD_PORT", "", "1 to 65535"},
        {"KELO_UPLOAD_PORT", "abc", "1 to 65535"},
        {"KELO_UPLOAD_PORT", "0", "1 to 65535"},
        {"KELO_UPLOAD_PORT", "65536", "1 to 65535"},
        {"KELO_UPLOAD_PORT", "99999", "1 to 65535"},
        {"KELO_UPLOAD_PORT", "080080", "1 to 65535"},
        {"KELO_UPLOAD_PORT", "80x", "1 to 65535"},
        {"KELO_UPLOAD_PORT", "-1", "1 to 65535"},
        {"KELO_UPLOAD_PORT", "+80", "1 to 65535"},
        {"KELO_UPLOAD_PORT", " 80", "1 to 65535"},
        {"KELO_RESULTS_HOST", "results.example/../x", "host name"},
        {"KELO_REPORT_KEY", "123456789012345", "16 decimal digits"},
        {"KELO_REPORT_KEY", "12345678901234567", "16 decimal digits"},
        {"KELO_REPORT_KEY", "12345678901234a6", "16 decimal digits"},
        {"KELO_REPORT_KEY", "", "16 decimal digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        setenv(c.variable, c.value, 1);
        kelo::ReportSettings s;
        std::string problem;
        EXPECT_FALSE(kelo::ReadReportSettings(s, problem));
        // Cleared before the next row, whose message could otherwise name this row's variable.
        unsetenv(c.variable);
        EXPECT_EQ(problem.rfind(c.variable, 0), 0u) << problem;
        EXPECT_NE(problem.find(c.rule), std::string::npos) << problem;
        // An empty value is found in every string, and one or two characters could occur in the
        // message by chance, so only longer values are looked for.
        if (std::strlen(c.value) > 2) {
            EXPECT_EQ(problem.find(c.value), std::string::npos) << problem;
        }
    }
}

// The ports both programs take: the same rule in one place.
TEST(PortSetting, AcceptsOneTo65535Only) {
    int port = -1;
    EXPECT_TRUE(kelo::ParsePortSetting("1", port));
    EXPECT_EQ(port, 1);
    EXPECT_TRUE(kelo::ParsePortSetting("65535", port));
    EXPECT_EQ(port, 65535);
    // A leading zero does not make the number octal.
    EXPECT_TRUE(kelo::ParsePortSetting("08080", port));
    EXPECT_EQ(port, 8080);
    for (const char* bad : {"0", "00000", "65536", "", "1e3", "0x50"}) {
        EXPECT_FALSE(kelo::ParsePortSetting(bad, port)) << bad;
    }
}

}  // namespace

namespace {

// Every host the settings accept gives the whole fallback page, never one
// cut off before its scan id.
TEST_F(SettingsEnv, LongestResultsHostGivesTheWholeFallbackPage) {
    // Each round adds ten characters, so the loop ends at 250 after 25 labels; "org" makes 253,
    // the longest host name DNS allows in text form.
    std::string host;
    while (host.size() < 250) host += "abcdefghi.";
    host += "org";
    ASSERT_TRUE(kelo::IsValidHostName(host.c_str()));
    setenv("KELO_RESULTS_HOST", host.c_str(), 1);
    const kelo::ReportSettings s = Read();
    ASSERT_EQ(s.resultsHost, host);
    const std::string expected = "https://" + host + "/keloreporter.odb?scanid=-1";
    EXPECT_EQ(kelo::FallbackResultsPage(s, -1), expected);
    // A non-zero status, here 3, leads to the fallback page, so both paths must give the same
    // uncut address.
    EXPECT_EQ(kelo::ResultsPageForAnswer("3 a b", s), expected);
}

}  // namespace
