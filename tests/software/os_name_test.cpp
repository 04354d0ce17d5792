// The operating system's name, edition and build text over emulated
// Windows versions, and on the host the host's own names.
#include <gtest/gtest.h>

#include <string>

#include "app/local_info_parser.h"
#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "sdk/software/software_interface.h"
#include "tests/support/sim_machine.h"

namespace {

// Checks the name and the build text that a scan reports for the operating system. Table rows
// carry fragments of a machine description; the first test turns each into a simulated machine,
// starts the driver where the row asks for it, scans and compares both texts. The other tests look
// at the edition lookup, the numeric version fields and host names given in the description. The
// last one makes the real host the current machine, which is shared state, so it drops the old
// root object first and resets both at the end.
struct OsCase {
    const char* what;
    // Only the members, without the braces around them, because the test adds those. The rows that
    // leave out "arch" expect the 64-bit wording where the name states a width.
    const char* environment;  // machine.json "environment" members
    // Decides the expected text where the kernel's numbers differ from the system's: the same 6.2
    // description gives 8.1 (6.3) build 9600 with the driver and 8 (6.2) build 9200 without it.
    bool driver;
    // Compared to the last character, so the closing space counts. The plain Windows 95 row has
    // the one non-empty name without it.
    const char* name;
    // The service pack's text comes before the parenthesis, so a build without a service pack
    // starts with a space. The 9x rows expect no text even where a build is given, as 950 for
    // Windows 95.
    const char* build;  // "" for none
};

// The same input can read differently by version: suite_mask 2 on a server is Enterprise Edition
// in NT 4 and Advanced Server in 2000. Editions are decimal here, so 48 is the 0x30 of the edition
// lookup, and 58 is 0x3A, which has no text there and appears as the number itself.
constexpr OsCase kOsCases[] = {
    {"NT 3.51", R"("major": 3, "minor": 51, "build": 1057, "arch": "x86")", false, "Microsoft Windows NT ",
     " (Build 1057) "},
    {"Windows 95", R"("platform": "9x", "major": 4, "minor": 0, "build": 950, "arch": "x86")", false,
     "Microsoft Windows 95", ""},
    {"Windows 95 OSR2", R"("platform": "9x", "major": 4, "minor": 0, "service_pack": " B", "arch": "x86")", false,
     "Microsoft Windows 95 OSR2 ", ""},
    {"Windows 98 SE", R"("platform": "9x", "major": 4, "minor": 10, "service_pack": " A", "arch": "x86")", false,
     "Microsoft Windows 98 SE ", ""},
    {"Windows Me", R"("platform": "9x", "major": 4, "minor": 90, "arch": "x86")", false,
     "Microsoft Windows Millennium Edition ", ""},
    {"Windows 9x of another minor", R"("platform": "9x", "major": 4, "minor": 20, "arch": "x86")", false, "", ""},
    {"NT 4 SP6 without the 6a hotfix",
     R"("major": 4, "minor": 0, "build": 1381, "service_pack": "Service Pack 6", "arch": "x86")", false,
     "Microsoft Windows NT Workstation 4.0 ", "Service Pack 6 (Build 1381) "},
    {"NT 4 server", R"("major": 4, "minor": 0, "build": 1381, "service_pack": "Service Pack 6", "product_type": 3,
       "suite_mask": 2, "arch": "x86")", false, "Microsoft Windows NT Server 4.0, Enterprise Edition ",
     "Service Pack 6 (Build 1381) "},
    {"2000 Advanced Server", R"("major": 5, "minor": 0, "build": 2195, "product_type": 3, "suite_mask": 2,
       "arch": "x86")", false, "Microsoft Windows 2000 Advanced Server ", " (Build 2195) "},
    {"XP Professional SP3", R"("major": 5, "minor": 1, "build": 2600, "service_pack": "Service Pack 3", "arch": "x86")",
     false, "Microsoft Windows XP Professional ", "Service Pack 3 (Build 2600) "},
    {"XP Home Media Center", R"("major": 5, "minor": 1, "build": 2600, "suite_mask": 512, "media_center": true,
       "arch": "x86")", false, "Microsoft Windows XP Media Center Edition Home Edition ", " (Build 2600) "},
    {"XP x64", R"("major": 5, "minor": 2, "build": 3790)", false, "Microsoft Windows XP x64 Professional ",
     " (Build 3790) "},
    {"XP IA64", R"("major": 5, "minor": 2, "build": 3790, "arch": "ia64", "wow64": false)", false,
     "Microsoft Windows XP IA64 Professional ", " (Build 3790) "},
    {"Server 2003 Web", R"("major": 5, "minor": 2, "build": 3790, "product_type": 3, "suite_mask": 1024,
       "arch": "x86")", false, "Microsoft Windows Server 2003 Web Edition ", " (Build 3790) "},
    {"Server 2003 Small Business", R"("major": 5, "minor": 2, "build": 3790, "product_type": 2, "suite_mask": 1,
       "arch": "x86")", false, "Microsoft Windows Server 2003 Small Business Edition ", " (Build 3790) "},
    {"NT 5.3", R"("major": 5, "minor": 3, "build": 1, "arch": "x86")", false, "Microsoft Windows NT5.3 Professional ",
     " (Build 1) "},
    {"Windows 7 Ultimate x86", R"("major": 6, "minor": 1, "build": 7601, "service_pack": "Service Pack 1",
       "edition": 1, "arch": "x86")", true, "Microsoft Windows 7 (6.1) Ultimate Edition 32-bit ",
     "Service Pack 1 (Build 7601) "},
    {"8.1 told 6.2 by the system, 6.3 by the kernel", R"("major": 6, "minor": 2, "build": 9200, "kernel_minor": 3,
       "kernel_build": 9600, "edition": 48)", true, "Microsoft Windows 8.1 (6.3) Professional 64-bit ",
     " (Build 9600) "},
    {"without the driver the system's own numbers", R"("major": 6, "minor": 2, "build": 9200, "kernel_minor": 3,
       "kernel_build": 9600, "edition": 48)", false, "Microsoft Windows 8 (6.2) Professional 64-bit ",
     " (Build 9200) "},
    {"Server 2008", R"("major": 6, "minor": 0, "build": 6001, "product_type": 3, "edition": 7)", true,
     "Microsoft Windows Server 2008 Server Standard 64-bit ", " (Build 6001) "},
    {"NT 6.5 keeps the NT text", R"("major": 6, "minor": 5, "build": 1)", true, "Microsoft Windows NT6.5 64-bit ",
     " (Build 1) "},
    {"Windows 10, an edition outside the table", R"("major": 10, "minor": 0, "build": 19045, "edition": 58)", false,
     "Microsoft Windows 10 (10.0) (0x3A) 64-bit ", " (Build 19045) "},
    {"Windows 10 without GetProductInfo's answer", R"("major": 10, "minor": 0, "build": 22631)", false,
     "Microsoft Windows 10 (10.0) 64-bit ", " (Build 22631) "},
    {"Server 2019 Datacenter evaluation", R"("major": 10, "minor": 0, "build": 17763, "product_type": 3,
       "edition": 80)", false, "Microsoft Windows Server (10.0) Server Datacenter (evaluation) 64-bit ",
     " (Build 17763) "},
    {"NT 11", R"("major": 11, "minor": 0, "build": 1)", false, "Microsoft Windows NT11.0 ", " (Build 1) "},
};

TEST(OperatingSystemName, NamesOfEmulatedVersions) {
    for (const auto& c : kOsCases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(std::string(R"({"environment": {)") + c.environment + "}}");
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        // The driver has to run before the scan for the kernel's numbers to count. A failed ASSERT
        // leaves the whole test and skips the later rows, while a failed EXPECT goes on to the
        // next row.
        if (c.driver) {
            ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        }
        CSoftwareInterface software;
        // The answer is 1 in every row, also for the 9x version whose name stays empty: an
        // unrecognised version is no failure of the scan.
        EXPECT_EQ(software.Scan(), 1);
        EXPECT_STREQ(software.GetOSName(), c.name);
        EXPECT_STREQ(software.GetBuildText(), c.build);
    }
}

TEST(OperatingSystemName, EditionTable) {
    EXPECT_STREQ(CSoftwareInterface::EditionText(0x30), "Professional ");
    EXPECT_STREQ(CSoftwareInterface::EditionText(28), "Ultimate Edition ");
    EXPECT_STREQ(CSoftwareInterface::EditionText(162), "Pro for Workstations N ");
    // An unlisted edition answers null, not an empty text, so a caller must test the pointer
    // before using it.
    EXPECT_EQ(CSoftwareInterface::EditionText(0x3A), nullptr);
}

// The fields keep their unknown values where the system tells nothing.
TEST(OperatingSystemName, VersionFieldsOfTheRecord) {
    simtest::SimMachine sim(R"({"environment": {"major": 5, "minor": 1, "build": 2600,
                                "service_pack": "Service Pack 2", "arch": "x86"}})");
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    CSoftwareInterface software;
    software.Scan();
    // 2 is the Windows API's VER_PLATFORM_WIN32_NT; the description names no platform, so it
    // counts as the NT line.
    EXPECT_EQ(software.platformId, 2);
    EXPECT_EQ(software.osMajorVersion, 5);
    EXPECT_EQ(software.osMinorVersion, 1);
    // The description holds the service pack only as text, so this 2 has to come out of "Service
    // Pack 2".
    EXPECT_EQ(software.servicePackMajor, 2);
    EXPECT_EQ(software.servicePackMinor, 0);
}

// A simulated machine that names its host reports that name the way the
// Linux host does.
TEST(OperatingSystemName, HostNamesReplaceTheWindowsNames) {
    // The raw string needs its own delimiter because the name ends in a parenthesis followed by a
    // quote, which would close a plain raw string early.
    simtest::SimMachine sim(R"j({"environment": {"os_name": "Debian GNU/Linux 12 (bookworm)",
                                "os_version": "6.1.0-18-amd64"}})j");
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    CSoftwareInterface software;
    software.Scan();
    EXPECT_STREQ(software.GetOSName(), "Debian GNU/Linux 12 (bookworm) ");
    EXPECT_STREQ(software.GetBuildText(), "6.1.0-18-amd64 ");
}

// On this machine the report's operating system is the host's, as
// /etc/os-release and the kernel name it.
TEST(OperatingSystemName, OnTheHostTheReportCarriesTheHostsName) {
    machine::SetCurrent(machine::MakeHost());
    // Drops a root object left by an earlier test, so that the one used below is made while the
    // host is the current machine.
    ZARVOSDK::DeleteInstance();
    const machine::Environment& env = machine::Current().env;
    // An empty name would reduce the expected text below to a single space, so the test stops here
    // instead.
    ASSERT_FALSE(env.osName.empty());
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_TRUE(root->CreateSoftwareInterface());
    CSoftwareInterface* software = root->GetSoftwareInterface();
    ASSERT_NE(software, nullptr);
    EXPECT_EQ(std::string(software->GetOSName()), env.osName + " ");
    EXPECT_EQ(std::string(software->GetBuildText()), env.osVersion + " ");
    // The root goes while the host is still current, and the machine is reset after it. Neither
    // software nor env may be used from here on.
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
}

}  // namespace
