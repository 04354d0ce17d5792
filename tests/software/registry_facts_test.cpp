// The software facts that come from the registry of the local machine, on
// simulated machines whose registry holds the keys as the system keeps
// them: the firewall's EnableFirewall a REG_DWORD under the standard
// profile's policy, and NT 4's SP6a told from SP6 by its hotfix key
// Q246009 (the reissue's own number).
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
