// The software facts that come from the registry of the local machine, on
// simulated machines whose registry holds the keys as the system keeps
// them: the firewall's EnableFirewall a REG_DWORD under the standard
// profile's policy, NT 4's SP6a told from SP6 by its hotfix key Q246009
// (the reissue's own number), and the browser engine's user agent from the
// values of its User Agent key.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/internet.h"
#include "sdk/software/software_interface.h"
#include "tests/support/sim_machine.h"

namespace {

const char* const kPolicy =
    R"(SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile)";

TEST(SoftwareRegistryFacts, FirewallStateFromThePolicyValue) {
    struct Case {
        const char* what;
        std::string registry;
        int firewall;
    };
    const Case kCases[] = {
        {"on", std::string("\"") + kPolicy + R"(": {"EnableFirewall": 1})", 1},
        {"off", std::string("\"") + kPolicy + R"(": {"EnableFirewall": 0})", 0},
        {"the value's name in another case", std::string("\"") + kPolicy + R"(": {"enablefirewall": 1})", 1},
        {"a text is no state", std::string("\"") + kPolicy + R"(": {"EnableFirewall": "1"})", -1},
        {"no value", std::string("\"") + kPolicy + R"(": {"DisableNotifications": 0})", -1},
        {"no key", "", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(R"({"environment": {"registry": {)" + c.registry + "}}}");
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        CSoftwareInterface software;
        EXPECT_EQ(software.Scan(), 1);
        EXPECT_EQ(software.firewall, c.firewall);
    }
}

TEST(SoftwareRegistryFacts, NT4ServicePack6aByItsHotfixKey) {
    struct Case {
        const char* what;
        const char* servicePack;
        const char* registry;
        const char* build;
        // Before SP6 the system answers no extended version record, so
        // the product type (and "Workstation") is unknown.
        const char* name = "Microsoft Windows NT Workstation 4.0 ";
    };
    const char* hotfix = R"("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009": {"Installed": 1})";
    const Case kCases[] = {
        {"SP6 with the hotfix is 6a", "Service Pack 6", hotfix, "Service Pack 6a (Build 1381) "},
        {"the service pack's text in another case", "service pack 6", hotfix, "Service Pack 6a (Build 1381) "},
        {"SP6 without it", "Service Pack 6", "", "Service Pack 6 (Build 1381) "},
        {"SP5 with the key stays SP5", "Service Pack 5", hotfix, "Service Pack 5 (Build 1381) ",
         "Microsoft Windows NT "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(std::string(R"({"environment": {"major": 4, "minor": 0, "build": 1381, "arch": "x86",
            "service_pack": ")") + c.servicePack + R"(", "registry": {)" + c.registry + "}}}");
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        CSoftwareInterface software;
        EXPECT_EQ(software.Scan(), 1);
        EXPECT_STREQ(software.GetOSName(), c.name);
        EXPECT_STREQ(software.GetBuildText(), c.build);
    }
}

// On Windows 2000 and later the hotfix key means nothing: the service
// pack's own text stands.
TEST(SoftwareRegistryFacts, HotfixKeyIgnoredAfterNT4) {
    simtest::SimMachine sim(R"({"environment": {"major": 5, "minor": 0, "build": 2195, "arch": "x86",
        "service_pack": "Service Pack 6", "registry": {
        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009": {"Installed": 1}}}})");
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    CSoftwareInterface software;
    software.Scan();
    EXPECT_STREQ(software.GetBuildText(), "Service Pack 6 (Build 2195) ");
}

const char* const kUserAgentKey =
    R"(SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\\User Agent)";

TEST(SoftwareRegistryFacts, UserAgentFromTheBrowserEnginesKey) {
    struct Case {
        const char* what;
        std::string values;  // of the key, where there is one
        bool key;
        std::string userAgent;
    };
    const std::string longPlatform(300, 'x');
    const Case kCases[] = {
        {"every value", R"("": "Mozilla/4.0", "Compatible": "compatible", "Version": "MSIE 8.0",
            "Platform": "Windows NT 6.1")", true, "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)"},
        {"no product and no compatible token", R"("Version": "MSIE 6.0", "Platform": "Windows NT 5.1")", true,
         "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
        {"a product of its own", R"("": "Mozilla/5.0", "Compatible": "compatible", "Platform": "Windows NT 10.0")",
         true, "Mozilla/5.0 (compatible; Windows NT 10.0)"},
        {"a number is no text", R"("Version": 8)", true, "Mozilla/4.0 (compatible)"},
        // Longer than the 259 bytes the scan offers: nothing is kept.
        {"too long for the scan's buffer", R"("Platform": ")" + longPlatform + "\"", true, ""},
        {"no engine", "", false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string registry = c.key ? std::string("\"") + kUserAgentKey + "\": {" + c.values + "}" : "";
        simtest::SimMachine sim(R"({"environment": {"registry": {)" + registry + "}}}");
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        CSoftwareInterface software;
        EXPECT_EQ(software.Scan(), 1);
        EXPECT_EQ(std::string(software.userAgent), c.userAgent);
    }
}

// The engine's size rules: a short buffer learns the size it needs.
TEST(SoftwareRegistryFacts, UserAgentBufferTooShortAnswersItsSize) {
    simtest::SimMachine sim(std::string(R"({"environment": {"registry": {")") + kUserAgentKey +
                            R"(": {"Version": "MSIE 7.0"}}}})");
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    const std::string expected = "Mozilla/4.0 (compatible; MSIE 7.0)";
    char text[64] = {};
    DWORD size = 4;
    EXPECT_EQ(ObtainUserAgentString(0, text, &size), E_OUTOFMEMORY);
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_STREQ(text, "");
    size = static_cast<DWORD>(expected.size());  // one short: no room for the zero
    EXPECT_EQ(ObtainUserAgentString(0, text, &size), E_OUTOFMEMORY);
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(ObtainUserAgentString(0, text, &size), S_OK);
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(std::string(text), expected);
    EXPECT_EQ(ObtainUserAgentString(0, nullptr, &size), E_INVALIDARG);
}

}  // namespace
