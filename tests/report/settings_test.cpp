// Report settings: the built-in defaults, the environment overrides, and the
// overrides that are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/report.h"
#include "app/settings.h"

namespace {

class SettingsEnv : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : kNames) unsetenv(n);
    }
    void TearDown() override {
        for (const char* n : kNames) unsetenv(n);
    }
    static constexpr const char* kNames[] = {"KELO_UPLOAD_HOST", "KELO_UPLOAD_PORT", "KELO_RESULTS_HOST",
                                             "KELO_REPORT_KEY"};
};

TEST_F(SettingsEnv, DefaultsAndOverrides) {
    kelo::ReportSettings d = kelo::LoadReportSettings();
    EXPECT_EQ(d.uploadHost, kelo::kDefaultUploadHost);
    EXPECT_EQ(d.uploadPort, 80);
    EXPECT_EQ(d.resultsHost, kelo::kDefaultResultsHost);
    EXPECT_STREQ(d.key, kelo::kDefaultReportKey);
    EXPECT_TRUE(kelo::IsValidReportKey(kelo::kDefaultReportKey));

    setenv("KELO_UPLOAD_HOST", "upload.example.org", 1);
    setenv("KELO_UPLOAD_PORT", "18080", 1);
    setenv("KELO_RESULTS_HOST", "[::1]", 1);
    setenv("KELO_REPORT_KEY", "0000111122223333", 1);
    kelo::ReportSettings s = kelo::LoadReportSettings();
    EXPECT_EQ(s.uploadHost, "upload.example.org");
    EXPECT_EQ(s.uploadPort, 18080);
    EXPECT_EQ(s.resultsHost, "[::1]");
    EXPECT_STREQ(s.key, "0000111122223333");
}

TEST_F(SettingsEnv, MalformedOverridesKeepTheDefault) {
    struct Case {
        const char* variable;
        const char* value;
    };
    const Case cases[] = {
        {"KELO_UPLOAD_HOST", ""},
        {"KELO_UPLOAD_HOST", "evil.example/x?"},
        {"KELO_UPLOAD_HOST", "a b"},
        {"KELO_UPLOAD_HOST", "-oProxyCommand"},
        {"KELO_UPLOAD_PORT", "0"},
        {"KELO_UPLOAD_PORT", "65536"},
        {"KELO_UPLOAD_PORT", "80x"},
        {"KELO_UPLOAD_PORT", "-1"},
        {"KELO_RESULTS_HOST", "results.example/../x"},
        {"KELO_REPORT_KEY", "123456789012345"},
        {"KELO_REPORT_KEY", "12345678901234567"},
        {"KELO_REPORT_KEY", "12345678901234a6"},
        {"KELO_REPORT_KEY", ""},
    };
    const kelo::ReportSettings d = kelo::LoadReportSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        setenv(c.variable, c.value, 1);
        testing::internal::CaptureStderr();
        const kelo::ReportSettings s = kelo::LoadReportSettings();
        const std::string warning = testing::internal::GetCapturedStderr();
        unsetenv(c.variable);
        EXPECT_EQ(s.uploadHost, d.uploadHost);
        EXPECT_EQ(s.uploadPort, d.uploadPort);
        EXPECT_EQ(s.resultsHost, d.resultsHost);
        EXPECT_STREQ(s.key, d.key);
        EXPECT_NE(warning.find(c.variable), std::string::npos);
        // The refused key is not repeated in the message.
        if (std::strlen(c.value) > 0) {
            EXPECT_EQ(warning.find(c.value), std::string::npos);
        }
    }
}

}  // namespace

namespace {

// Every host the settings accept gives the whole fallback page, never one
// cut off before its scan id.
TEST_F(SettingsEnv, LongestResultsHostGivesTheWholeFallbackPage) {
    std::string host;
    while (host.size() < 250) host += "abcdefghi.";
    host += "org";
    ASSERT_TRUE(kelo::IsValidHostName(host.c_str()));
    setenv("KELO_RESULTS_HOST", host.c_str(), 1);
    const kelo::ReportSettings s = kelo::LoadReportSettings();
    ASSERT_EQ(s.resultsHost, host);
    const std::string expected = "https://" + host + "/keloreporter.odb?scanid=-1";
    EXPECT_EQ(kelo::FallbackResultsPage(s, -1), expected);
    EXPECT_EQ(kelo::ResultsPageForAnswer("3 a b", s), expected);
}

}  // namespace
